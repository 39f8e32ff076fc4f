#pragma once
// A change signal for a few named files in one folder, given by the system's file change
// notifications where it has them.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/change_signal.h"

namespace quillet::platform {

/// Watches the files `names` in `folder`: writes to them, changes of their attributes, and
/// names in the folder appearing, disappearing or being renamed (a journal beside a
/// database, a file replaced). Null where the system cannot give such a watch (no folder,
/// no notifications, Windows): callers then look at the files themselves.
std::unique_ptr<ChangeSignal> watch_folder(const std::filesystem::path& folder,
                                           std::vector<std::string> names);

}  // namespace quillet::platform
