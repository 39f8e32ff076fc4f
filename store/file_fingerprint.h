#pragma once
// Fingerprints of a SQLite database file, taken without opening it as a database: equal
// fingerprints taken at two moments prove that no transaction committed to the file in
// between, so a read made after the first one still holds at the second.
#include <filesystem>
#include <optional>

#include "platform/file_probe.h"

namespace quillet {

/// The file as it stood: identity, size, times and the 100-byte database header, whose
/// change counter (bytes 24-27) every commit in rollback-journal mode moves.
struct FileFingerprint {
  platform::FileStamp stamp;
  bool operator==(const FileFingerprint&) const = default;
};

/// Takes fingerprints of one database file. Thread-safe.
class FingerprintTaker {
 public:
  explicit FingerprintTaker(std::filesystem::path db_file);

  /// The file's fingerprint now, or nullopt when an unchanged fingerprint would prove
  /// nothing: the file missing, unreadable or not a database; a journal beside it that is
  /// not empty (a writer at work, or a hot journal that a killed writer left for the next
  /// reader to roll back); a -wal file beside it, or a header in WAL mode (there commits do
  /// not move the change counter).
  std::optional<FileFingerprint> take();

  /// True while `fingerprint`'s file cannot be mistaken for a newcomer at the path (the
  /// probe holds it open).
  bool still_unique(const FileFingerprint& fingerprint) const;
  /// Lets go of the deleted files it still holds open, except `keep`'s.
  void release_deleted(const FileFingerprint* keep);

 private:
  std::filesystem::path journal_;
  std::filesystem::path wal_;
  platform::FileProbe probe_;
};

}  // namespace quillet
