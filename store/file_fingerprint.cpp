#include "store/file_fingerprint.h"

#include <algorithm>
#include <string_view>
#include <system_error>

namespace quillet {
namespace {

constexpr std::string_view header_magic{"SQLite format 3\0", 16};
constexpr std::size_t write_version_at = 18, read_version_at = 19;  // 1: rollback, 2: WAL

bool rollback_journal_database(const platform::FileStamp& stamp) {
  const auto& head = stamp.head;
  return stamp.size >= head.size() &&
         std::equal(header_magic.begin(), header_magic.end(),
                    reinterpret_cast<const char*>(head.data())) &&
         head[write_version_at] == 1 && head[read_version_at] == 1;
}

// Absent, or an empty regular file: a journal that nobody can roll back.
bool no_journal(const std::filesystem::path& journal) {
  std::error_code ec;
  const auto status = std::filesystem::status(journal, ec);
  if (status.type() == std::filesystem::file_type::not_found) return true;
  if (ec || status.type() != std::filesystem::file_type::regular) return false;
  const auto size = std::filesystem::file_size(journal, ec);
  return !ec && size == 0;
}

bool absent(const std::filesystem::path& file) {
  std::error_code ec;
  return std::filesystem::status(file, ec).type() == std::filesystem::file_type::not_found;
}

}  // namespace

FingerprintTaker::FingerprintTaker(std::filesystem::path db_file)
    : journal_(std::filesystem::path(db_file) += "-journal"),
      wal_(std::filesystem::path(db_file) += "-wal"),
      probe_(std::move(db_file)) {}

std::optional<FileFingerprint> FingerprintTaker::take() {
  auto stamp = probe_.stamp();
  if (!stamp || !rollback_journal_database(*stamp)) return std::nullopt;
  if (!no_journal(journal_) || !absent(wal_)) return std::nullopt;
  return FileFingerprint{*stamp};
}

bool FingerprintTaker::still_unique(const FileFingerprint& fingerprint) const {
  return probe_.holds(fingerprint.stamp);
}

void FingerprintTaker::release_deleted(const FileFingerprint* keep) {
  probe_.release_deleted(keep ? &keep->stamp : nullptr);
}

}  // namespace quillet
