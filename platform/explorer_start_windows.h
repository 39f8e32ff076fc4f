#pragma once
// A program started from Windows Explorer rather than from a Command Prompt. "Run as
// administrator" starts it in the system folder (System32), whatever folder it is in; the
// hub and quillet-setup keep their files in the folder they work in, so from there they move
// to their own. Windows only.
#include <filesystem>
#include <vector>

namespace quillet::platform {

/// `program_folder` when `started_in` is one of `system_folders`, else `started_in`. Folders
/// compare as Windows compares file names: without regard to letter case, to a trailing
/// separator or to '/' for '\'.
std::filesystem::path working_folder(const std::filesystem::path& started_in,
                                     const std::filesystem::path& program_folder,
                                     const std::vector<std::filesystem::path>& system_folders);

/// Windows' system folder and, on 64-bit Windows, its 32-bit twin (SysWOW64).
std::vector<std::filesystem::path> system_folders();

}  // namespace quillet::platform
