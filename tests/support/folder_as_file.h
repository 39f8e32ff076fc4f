#pragma once
// The reason the C library gives when a folder is opened as a file: Linux says EISDIR,
// Windows refuses the open with EACCES.
#include <cerrno>
#include <cstring>
#include <string>

namespace quillet::testing {

inline std::string folder_as_file_reason() {
#ifdef _WIN32
  return std::strerror(EACCES);
#else
  return std::strerror(EISDIR);
#endif
}

}  // namespace quillet::testing
