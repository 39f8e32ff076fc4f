#pragma once
// Whether a Windows test runs under Wine, for the few facts Wine does not reproduce (socket
// owners, file access lists); always false on Linux.
#ifdef _WIN32
#include <windows.h>
#endif

namespace quillet::testing {

inline bool running_under_wine() {
#ifdef _WIN32
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
#else
  return false;
#endif
}

}  // namespace quillet::testing
