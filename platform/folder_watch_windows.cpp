#include "platform/folder_watch.h"

namespace quillet::platform {

// Windows reports a file's last write to a directory watch only once its cache is flushed,
// so a watch could miss a commit that readers must see at once: the callers look at the
// files themselves instead.
std::unique_ptr<ChangeSignal> watch_folder(const std::filesystem::path&, std::vector<std::string>) {
  return nullptr;
}

}  // namespace quillet::platform
