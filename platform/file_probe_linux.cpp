#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "platform/file_probe.h"

namespace quillet::platform {
namespace {

std::int64_t nanoseconds(const timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

struct FileProbe::Impl {
  struct Held {
    struct stat identity;
    int fd;
  };
  std::filesystem::path file;
  // Shared while a descriptor is in use, exclusive while one is added or closed.
  mutable std::shared_mutex mutex;
  std::vector<Held> held;  // one per file seen at the path and not yet released

  int find(const struct stat& st) const {
    for (const Held& h : held)
      if (same_file(h.identity, st)) return h.fd;
    return -1;
  }

  // Opens the file now at the path and holds its descriptor; `st` becomes what that
  // descriptor shows (the path may name another file by now). -1 when it cannot be opened.
  int open_and_hold(struct stat& st) {
    // O_NONBLOCK: should a fifo take the file's place meanwhile, the open must not hang.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return -1;
    struct stat opened;
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
      ::close(fd);
      return -1;
    }
    st = opened;
    if (const int older = find(opened); older >= 0) {
      ::close(fd);  // never held, so closing it drops no lock of ours that matters
      return older;
    }
    held.push_back({opened, fd});
    return fd;
  }

  // Reads the first bytes of the file `st` describes through a held descriptor, opening
  // and holding one for a file not seen before (`st` then becomes what that one shows).
  bool read_head(struct stat& st, FileStamp& stamp) {
    {
      std::shared_lock lock(mutex);
      if (const int fd = find(st); fd >= 0) return pread_head(fd, stamp);
    }
    std::unique_lock lock(mutex);
    const int fd = open_and_hold(st);
    return fd >= 0 && pread_head(fd, stamp);
  }

  static bool pread_head(int fd, FileStamp& stamp) {
    return ::pread(fd, stamp.head.data(), stamp.head.size(), 0) >= 0;
  }
};

FileProbe::FileProbe(std::filesystem::path file) : impl_(std::make_unique<Impl>()) {
  impl_->file = std::move(file);
}

FileProbe::~FileProbe() {
  for (const auto& h : impl_->held) ::close(h.fd);
}

std::optional<FileStamp> FileProbe::stamp() {
  struct stat st;
  if (::stat(impl_->file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  FileStamp stamp;
  if (!impl_->read_head(st, stamp)) return std::nullopt;
  stamp.device = st.st_dev;
  stamp.file_id = st.st_ino;
  stamp.size = static_cast<std::uint64_t>(st.st_size);
  stamp.modified_ns = nanoseconds(st.st_mtim);
  stamp.changed_ns = nanoseconds(st.st_ctim);
  return stamp;
}

bool FileProbe::holds(const FileStamp& stamp) const {
  std::shared_lock lock(impl_->mutex);
  return std::any_of(impl_->held.begin(), impl_->held.end(), [&](const Impl::Held& h) {
    return h.identity.st_dev == stamp.device && h.identity.st_ino == stamp.file_id;
  });
}

void FileProbe::release_deleted(const FileStamp* keep) {
  std::unique_lock lock(impl_->mutex);
  auto& held = impl_->held;
  held.erase(std::remove_if(held.begin(), held.end(),
                            [&](const Impl::Held& h) {
                              if (keep && h.identity.st_dev == keep->device &&
                                  h.identity.st_ino == keep->file_id)
                                return false;
                              struct stat now;
                              if (::fstat(h.fd, &now) != 0 || now.st_nlink > 0) return false;
                              ::close(h.fd);
                              return true;
                            }),
             held.end());
}

}  // namespace quillet::platform
