#pragma once
// A store read that answers from its last result while the file is provably unchanged, so
// that reading an idle file costs a few system calls instead of a database connection.
//
// Why a kept result is never stale. A fingerprint is taken before every fresh read, and a
// result is kept together with the fingerprint taken before it was read. A later request
// takes a new fingerprint first and reuses the result only when the two are equal:
//  - A commit in rollback-journal mode rewrites the header's change counter before it
//    completes, and the counter never goes back (a rollback restores it only for a
//    transaction that never completed). So any commit that completed after the first
//    fingerprint leaves the second one different, and equal fingerprints mean that nothing
//    committed between the two.
//  - The read began after the first fingerprint, inside one statement's consistent view,
//    and so saw every commit that completed before it. Whatever it saw beyond the state of
//    the first fingerprint was a commit that changed the counter again, so the second
//    fingerprint differs. Hence, when they are equal, the kept result is exactly the file as
//    it stands at the second fingerprint, which comes after the request arrived.
//  - What the counter cannot show is left to a fresh read: a journal beside the file (a
//    writer in the middle of a transaction, or a hot journal whose rollback the next reader
//    owes), WAL mode, a file that is not a database. Another program that replaces or
//    rewrites the file changes its identity, size, times or header; a rename changes the
//    status-change time. The probe keeps the file of the kept fingerprint open, so its
//    file id cannot be handed to a new file while it is kept.
//  - A failed read is never kept, and a different key (the day of the active list) reads
//    afresh.
// While another program holds the file locked without writing (no journal), requests get
// the last committed state instead of waiting for the lock, as readers in WAL mode would.
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "store/file_fingerprint.h"

namespace quillet {

template <typename T>
class ValidatedRead {
 public:
  /// Reads the file afresh for `key`; nullopt is a failed read (never kept).
  using Read = std::function<std::optional<T>(const std::string& key)>;

  ValidatedRead(std::filesystem::path file, Read read)
      : fingerprints_(std::move(file)), read_(std::move(read)) {}

  /// The file's contents as `read` would give them now for `key`: the kept result when the
  /// file is provably unchanged since it was read, else a fresh read (null when it failed).
  /// Thread-safe; fresh reads of several callers may run at once.
  std::shared_ptr<const T> get(const std::string& key = {}) {
    const std::optional<FileFingerprint> before = fingerprints_.take();
    if (auto kept = kept_if_same(before, key)) return kept;
    auto read = read_(key);
    if (!read) return nullptr;
    auto value = std::make_shared<const T>(std::move(*read));
    if (before) keep(*before, key, value);
    return value;
  }

  /// The kept result when the file is provably unchanged since it was read, else null;
  /// never reads the file itself.
  std::shared_ptr<const T> if_unchanged(const std::string& key = {}) {
    return kept_if_same(fingerprints_.take(), key);
  }

 private:
  struct Kept {
    FileFingerprint fingerprint;
    std::string key;
    std::shared_ptr<const T> value;
  };

  std::shared_ptr<const T> kept_if_same(const std::optional<FileFingerprint>& now,
                                        const std::string& key) {
    if (!now) return nullptr;
    std::lock_guard lock(mutex_);
    if (kept_ && kept_->fingerprint == *now && kept_->key == key) return kept_->value;
    return nullptr;
  }

  void keep(const FileFingerprint& fingerprint, const std::string& key,
            std::shared_ptr<const T> value) {
    std::lock_guard lock(mutex_);
    // Another caller may have moved on to a newer file meanwhile and let this one go.
    if (!fingerprints_.still_unique(fingerprint)) return;
    kept_ = Kept{fingerprint, key, std::move(value)};
    fingerprints_.release_deleted(&kept_->fingerprint);
  }

  FingerprintTaker fingerprints_;
  Read read_;
  std::mutex mutex_;
  std::optional<Kept> kept_;
};

}  // namespace quillet
