#pragma once
// Looks at a file that other code of this process may hold locks on, without disturbing
// them. On POSIX, closing any descriptor of a file drops every fcntl lock the process holds
// on it, SQLite's included; so the probe keeps the descriptors it opens and closes one only
// when asked to, for a file that has been deleted.
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

namespace quillet::platform {

/// How many of a file's first bytes a stamp carries.
inline constexpr std::size_t stamp_head_bytes = 100;

/// What a file looked like at one moment: which file it is, its size and times, its first
/// bytes. Two stamps of one path compare equal only when all of these are the same.
struct FileStamp {
  std::uint64_t device = 0;      // st_dev; Windows: the volume serial number
  std::uint64_t file_id = 0;     // st_ino; Windows: the file index
  std::uint64_t size = 0;        // bytes
  std::int64_t modified_ns = 0;  // last write of the data
  std::int64_t changed_ns = 0;   // last change of the data or the metadata (a rename, too)
  std::array<unsigned char, stamp_head_bytes> head{};  // zeros past the end of a short file
  bool operator==(const FileStamp&) const = default;
  /// True when `other` names the same file (device and file id), whatever its contents.
  bool same_file(const FileStamp& other) const {
    return device == other.device && file_id == other.file_id;
  }
};

/// Stamps of the file at one path. Thread-safe.
class FileProbe {
 public:
  explicit FileProbe(std::filesystem::path file);
  /// Closes every descriptor it holds: destroy it only when no connection of this process
  /// holds a lock on the file (at shutdown).
  ~FileProbe();
  FileProbe(const FileProbe&) = delete;
  FileProbe& operator=(const FileProbe&) = delete;

  /// The file's stamp now, or nullopt when it is missing, not a regular file, or cannot be
  /// opened or read. Takes no lock and never waits for one.
  std::optional<FileStamp> stamp();
  /// True while the probe holds the file `stamp` names open. While it does, no other file on
  /// the device can be given the same file id, so a kept stamp cannot match a newcomer.
  bool holds(const FileStamp& stamp) const;
  /// Closes the descriptors of deleted files, except the one `keep` names (if any).
  void release_deleted(const FileStamp* keep);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quillet::platform
