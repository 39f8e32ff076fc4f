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
//
// Given a change signal for the file, a kept result also carries the signal's number from
// before the fingerprint that last confirmed it; while the number stands still nothing can
// have changed since that fingerprint, so the result is given without taking another.
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "core/change_signal.h"
#include "store/file_fingerprint.h"

namespace quillet {

template <typename T>
class ValidatedRead {
 public:
  /// Reads the file afresh for `key`; nullopt is a failed read (never kept).
  using Read = std::function<std::optional<T>(const std::string& key)>;

  /// `changes`, when given, must move whenever the file may have changed; it outlives this.
  ValidatedRead(std::filesystem::path file, Read read, ChangeSignal* changes = nullptr)
      : fingerprints_(std::move(file)), read_(std::move(read)), changes_(changes) {}

  struct Result {
    std::shared_ptr<const T> value;  // null when the read failed
    bool kept = false;  // kept under a fingerprint: only a change of the file makes it stale
  };

  /// The file's contents as `read` would give them now for `key`: the kept result when the
  /// file is provably unchanged since it was read, else a fresh read (null when it failed).
  /// Thread-safe; fresh reads of several callers may run at once.
  Result get(const std::string& key = {}) {
    const auto seen = generation();
    if (auto kept = kept_since(seen, key)) return {kept, true};
    const std::optional<FileFingerprint> before = fingerprints_.take();
    if (auto kept = kept_if_same(before, seen, key)) return {kept, true};
    auto read = read_(key);
    if (!read) return {};
    auto value = std::make_shared<const T>(std::move(*read));
    return {value, before && keep(*before, seen, key, value)};
  }

  /// The kept result when the file is provably unchanged since it was read, else null;
  /// never reads the file itself.
  std::shared_ptr<const T> if_unchanged(const std::string& key = {}) {
    const auto seen = generation();
    if (auto kept = kept_since(seen, key)) return kept;
    return kept_if_same(fingerprints_.take(), seen, key);
  }

 private:
  struct Kept {
    FileFingerprint fingerprint;
    std::optional<std::uint64_t> confirmed_at;  // the signal's number before the fingerprint
    std::string key;
    std::shared_ptr<const T> value;
  };

  std::optional<std::uint64_t> generation() {
    if (!changes_) return std::nullopt;
    return changes_->generation();
  }

  std::shared_ptr<const T> kept_since(const std::optional<std::uint64_t>& seen,
                                      const std::string& key) {
    if (!seen) return nullptr;
    std::lock_guard lock(mutex_);
    if (kept_ && kept_->confirmed_at == seen && kept_->key == key) return kept_->value;
    return nullptr;
  }

  std::shared_ptr<const T> kept_if_same(const std::optional<FileFingerprint>& now,
                                        const std::optional<std::uint64_t>& seen,
                                        const std::string& key) {
    if (!now) return nullptr;
    std::lock_guard lock(mutex_);
    if (!kept_ || kept_->fingerprint != *now || kept_->key != key) return nullptr;
    kept_->confirmed_at = seen;
    return kept_->value;
  }

  bool keep(const FileFingerprint& fingerprint, const std::optional<std::uint64_t>& seen,
            const std::string& key, std::shared_ptr<const T> value) {
    std::lock_guard lock(mutex_);
    // Another caller may have moved on to a newer file meanwhile and let this one go.
    if (!fingerprints_.still_unique(fingerprint)) return false;
    kept_ = Kept{fingerprint, seen, key, std::move(value)};
    fingerprints_.release_deleted(&kept_->fingerprint);
    return true;
  }

  FingerprintTaker fingerprints_;
  Read read_;
  ChangeSignal* changes_;
  std::mutex mutex_;
  std::optional<Kept> kept_;
};

}  // namespace quillet
