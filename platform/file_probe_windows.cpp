#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "platform/file_probe.h"

// Windows locks belong to the handle that took them, so closing a handle of our own leaves
// SQLite's locks alone: each stamp opens the file, reads and closes it again. Holding no
// handle between stamps also lets others delete or replace the file at any time. NTFS file
// indexes carry a sequence number that changes when a record is reused, so a new file does
// not take an old one's identity.
namespace quillet::platform {
namespace {

std::int64_t nanoseconds(FILETIME t) {
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(t.dwHighDateTime) << 32) |
                                   t.dwLowDateTime) *
         100;
}

std::int64_t nanoseconds(LARGE_INTEGER t) { return static_cast<std::int64_t>(t.QuadPart) * 100; }

}  // namespace

struct FileProbe::Impl {
  std::filesystem::path file;
};

FileProbe::FileProbe(std::filesystem::path file) : impl_(std::make_unique<Impl>()) {
  impl_->file = std::move(file);
}

FileProbe::~FileProbe() = default;

std::optional<FileStamp> FileProbe::stamp() {
  HANDLE h = CreateFileW(impl_->file.c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  std::optional<FileStamp> result;
  BY_HANDLE_FILE_INFORMATION info;
  FILE_BASIC_INFO basic;
  FileStamp stamp;
  OVERLAPPED at_start{};
  DWORD n = 0;
  if (GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info) &&
      !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
      GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic) &&
      (ReadFile(h, stamp.head.data(), static_cast<DWORD>(stamp.head.size()), &n, &at_start) ||
       GetLastError() == ERROR_HANDLE_EOF)) {
    stamp.device = info.dwVolumeSerialNumber;
    stamp.file_id = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    stamp.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    stamp.modified_ns = nanoseconds(info.ftLastWriteTime);
    stamp.changed_ns = nanoseconds(basic.ChangeTime);
    result = stamp;
  }
  CloseHandle(h);
  return result;
}

bool FileProbe::holds(const FileStamp&) const { return true; }

void FileProbe::release_deleted(const FileStamp*) {}

}  // namespace quillet::platform
