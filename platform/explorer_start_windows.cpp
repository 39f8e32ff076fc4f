#include "platform/explorer_start_windows.h"

#include <windows.h>

#include <iostream>
#include <string>

#include "core/utf8_path.h"
#include "platform/platform.h"

namespace quillet::platform {
namespace {

// Without a trailing separator (unless it is a drive's root) and with '\' throughout.
std::wstring comparable(const std::filesystem::path& folder) {
  std::filesystem::path normal = folder.lexically_normal();
  if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
  return normal.wstring();
}

bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b) {
  const std::wstring x = comparable(a), y = comparable(b);
  // Ordinal with case ignored: the comparison Windows makes between file names.
  return CompareStringOrdinal(x.c_str(), static_cast<int>(x.size()), y.c_str(),
                              static_cast<int>(y.size()), TRUE) == CSTR_EQUAL;
}

using DirectoryQuery = UINT(WINAPI*)(LPWSTR, UINT);

// Empty when the system has no such folder (SysWOW64 on 32-bit Windows).
std::wstring system_directory(DirectoryQuery query) {
  std::wstring buffer(query(nullptr, 0), L'\0');  // the size the name needs, its null included
  if (buffer.empty()) return {};
  buffer.resize(query(buffer.data(), static_cast<UINT>(buffer.size())));
  return buffer;
}

bool console_is_own() {
  DWORD processes[2];
  return GetConsoleProcessList(processes, 2) == 1;
}

}  // namespace

std::filesystem::path working_folder(const std::filesystem::path& started_in,
                                     const std::filesystem::path& program_folder,
                                     const std::vector<std::filesystem::path>& system_folders) {
  for (const auto& system : system_folders)
    if (same_folder(started_in, system)) return program_folder;
  return started_in;
}

std::vector<std::filesystem::path> system_folders() {
  std::vector<std::filesystem::path> folders;
  for (DirectoryQuery query : {GetSystemDirectoryW, GetSystemWow64DirectoryW})
    if (std::wstring folder = system_directory(query); !folder.empty()) folders.push_back(folder);
  return folders;
}

void leave_system_folder() {
  const std::filesystem::path started_in = std::filesystem::current_path();
  const std::filesystem::path folder =
      working_folder(started_in, executable_dir(), system_folders());
  if (folder == started_in) return;
  std::filesystem::current_path(folder);
  std::cout << "Started in the Windows system folder " << utf8_name(started_in)
            << ": working in the program's folder " << utf8_name(folder) << " instead."
            << std::endl;
}

void hold_own_console_window() {
  // A console made for this process alone (Explorer's) closes as it ends; a Command
  // Prompt's is shared with it and stays.
  if (!console_is_own()) return;
  std::cout << "Press Enter to close this window." << std::endl;
  std::string ignored;
  std::getline(std::cin, ignored);
}

}  // namespace quillet::platform
