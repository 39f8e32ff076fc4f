#pragma once
// The one way the hub talks to SQLite: a connection per operation, bound parameters only,
// one commit after the last write, closed on every path, failures turned into neutral
// results by run_guarded. Every store operation (and the login record) is built on this.
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/log.h"

struct sqlite3;
struct sqlite3_stmt;

namespace quillet {

/// A database failure or a failed argument conversion; what() is the text of the error line.
class DbError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// A value in one of SQLite's storage classes: NULL, integer, real or text.
using DbValue = std::variant<std::monostate, std::int64_t, double, std::string>;

/// One result row: the values in column order, looked up by column name.
class Row {
 public:
  Row(std::shared_ptr<const std::vector<std::string>> columns, std::vector<DbValue> values);
  /// The value of `column`; throws DbError when the row has no such column.
  const DbValue& at(std::string_view column) const;
  /// The value of `column` as an integer; throws DbError when it is stored in another class.
  std::int64_t integer(std::string_view column) const;
  /// The value of `column` as a real (an integer widens); throws DbError for NULL or text.
  double real(std::string_view column) const;
  /// The value of `column` as text; throws DbError when it is stored in another class.
  std::string text(std::string_view column) const;
  /// Text, or nullopt for NULL; throws DbError for integers and reals.
  std::optional<std::string> optional_text(std::string_view column) const;
  /// The column names in the table's order.
  const std::vector<std::string>& columns() const { return *columns_; }
  /// The values in column order.
  const std::vector<DbValue>& values() const { return values_; }

 private:
  std::shared_ptr<const std::vector<std::string>> columns_;
  std::vector<DbValue> values_;
};

/// One open connection. The destructor closes it on every path; a transaction that was
/// begun and not committed is discarded then.
class Database {
 public:
  /// Opens `path` read-write, creating an empty file when it is missing (its folder must
  /// exist), with a 5-second busy wait; use it only on the thread that opened it. Throws
  /// DbError with SQLite's message.
  explicit Database(const std::filesystem::path& path);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  /// Runs one statement with positional parameters and returns every row it gives.
  /// Throws DbError with SQLite's message on any failure.
  std::vector<Row> query(std::string_view sql, const std::vector<DbValue>& params = {});
  /// Runs one statement with positional parameters, ignoring rows; returns the rows changed.
  int execute(std::string_view sql, const std::vector<DbValue>& params = {});
  /// Starts the operation's one write transaction (taking the write lock now, waiting up
  /// to 5 seconds for it). Throws DbError.
  void begin();
  /// Commits the transaction begun by begin(). Throws DbError; the transaction then stays
  /// open and is discarded when the connection closes.
  void commit();
  /// The raw handle, for what this class does not offer.
  sqlite3* handle() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
  std::chrono::steady_clock::time_point busy_since_;  // when the current wait for a lock began
  static int on_busy(void* self, int attempts);
};

/// Writes the error line "{prefix}: {error text}" (used by run_guarded, and by operations
/// that report a failure without an exception).
void log_store_error(std::string_view prefix, std::string_view error_text);

/// Runs `work()`; when it throws, writes "{prefix}: {what}" as an error line and returns
/// `neutral` instead. Never throws.
template <class Result, class Work>
Result run_guarded(std::string_view prefix, Result neutral, Work&& work) noexcept {
  try {
    return std::forward<Work>(work)();
  } catch (const std::exception& e) {
    log_store_error(prefix, e.what());
  } catch (...) {
    log_store_error(prefix, "unknown error");
  }
  return neutral;
}

}  // namespace quillet
