#include "store/database.h"

#include <sqlite3.h>

#include <algorithm>
#include <string>
#include <thread>

#include "core/utf8_path.h"

namespace quillet {
namespace {

constexpr auto busy_wait = std::chrono::seconds(5);

[[noreturn]] void fail(sqlite3* db) { throw DbError(db ? sqlite3_errmsg(db) : "out of memory"); }

// Owns one prepared statement so that it is finalized on every path.
class Statement {
 public:
  Statement(sqlite3* db, std::string_view sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr) !=
        SQLITE_OK) {
      fail(db);
    }
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  void bind(const std::vector<DbValue>& params) {
    if (static_cast<int>(params.size()) != sqlite3_bind_parameter_count(stmt_)) {
      throw DbError("Incorrect number of bindings supplied. The statement uses " +
                    std::to_string(sqlite3_bind_parameter_count(stmt_)) + ", and there are " +
                    std::to_string(params.size()) + " supplied.");
    }
    for (int i = 0; i < static_cast<int>(params.size()); ++i) {
      if (std::visit([&](const auto& v) { return bind_one(i + 1, v); }, params[i]) != SQLITE_OK) {
        fail(db_);
      }
    }
  }

  // True while a row is ready; throws on failure.
  bool step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    fail(db_);
  }

  std::shared_ptr<const std::vector<std::string>> column_names() const {
    auto names = std::make_shared<std::vector<std::string>>();
    for (int i = 0; i < sqlite3_column_count(stmt_); ++i) {
      names->emplace_back(sqlite3_column_name(stmt_, i));
    }
    return names;
  }

  std::vector<DbValue> row_values() const {
    std::vector<DbValue> values;
    int n = sqlite3_column_count(stmt_);
    values.reserve(n);
    for (int i = 0; i < n; ++i) values.push_back(column(i));
    return values;
  }

 private:
  int bind_one(int index, std::monostate) { return sqlite3_bind_null(stmt_, index); }
  int bind_one(int index, std::int64_t v) { return sqlite3_bind_int64(stmt_, index, v); }
  int bind_one(int index, double v) { return sqlite3_bind_double(stmt_, index, v); }
  int bind_one(int index, const std::string& v) {
    return sqlite3_bind_text(stmt_, index, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
  }

  DbValue column(int i) const {
    switch (sqlite3_column_type(stmt_, i)) {
      case SQLITE_INTEGER:
        return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, i));
      case SQLITE_FLOAT:
        return sqlite3_column_double(stmt_, i);
      case SQLITE_NULL:
        return std::monostate{};
      default: {  // text, and blobs taken as their bytes
        auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
        return std::string(bytes ? bytes : "", sqlite3_column_bytes(stmt_, i));
      }
    }
  }

  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

const char* class_name(const DbValue& v) {
  static constexpr const char* names[] = {"NULL", "integer", "real", "text"};
  return names[v.index()];
}

[[noreturn]] void wrong_class(std::string_view column, const DbValue& v, std::string_view want) {
  throw DbError("column " + std::string(column) + " holds " + class_name(v) + ", expected " +
                std::string(want));
}

}  // namespace

Row::Row(std::shared_ptr<const std::vector<std::string>> columns, std::vector<DbValue> values)
    : columns_(std::move(columns)), values_(std::move(values)) {}

const DbValue& Row::at(std::string_view column) const {
  auto it = std::find(columns_->begin(), columns_->end(), column);
  if (it == columns_->end()) throw DbError("no such column: " + std::string(column));
  return values_[it - columns_->begin()];
}

std::int64_t Row::integer(std::string_view column) const {
  const DbValue& v = at(column);
  if (auto* i = std::get_if<std::int64_t>(&v)) return *i;
  wrong_class(column, v, "integer");
}

double Row::real(std::string_view column) const {
  const DbValue& v = at(column);
  if (auto* d = std::get_if<double>(&v)) return *d;
  if (auto* i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
  wrong_class(column, v, "real");
}

std::string Row::text(std::string_view column) const {
  const DbValue& v = at(column);
  if (auto* s = std::get_if<std::string>(&v)) return *s;
  wrong_class(column, v, "text");
}

std::optional<std::string> Row::optional_text(std::string_view column) const {
  const DbValue& v = at(column);
  if (std::holds_alternative<std::monostate>(v)) return std::nullopt;
  return text(column);
}

Database::Database(const std::filesystem::path& path) {
  // A connection never leaves the thread that opened it, so SQLite's own mutex is not needed.
  int rc =
      sqlite3_open_v2(utf8_name(path).c_str(), &db_,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close_v2(db_);
    throw DbError(message);
  }
  sqlite3_busy_handler(db_, &Database::on_busy, this);
}

// The 5-second wait for a lock, polled in short steps: SQLite's own busy wait sleeps 1, 2,
// 5, 10 ms and longer, so a reader that meets a commit of one millisecond would wait many
// times that, and hold up whoever waits for its read (a receiver, the sender's answer).
int Database::on_busy(void* self, int attempts) {
  auto& db = *static_cast<Database*>(self);
  const auto now = std::chrono::steady_clock::now();
  if (attempts == 0) db.busy_since_ = now;
  const auto waited = now - db.busy_since_;
  if (waited >= busy_wait) return 0;
  using std::chrono::microseconds;
  std::this_thread::sleep_for(waited < std::chrono::milliseconds(5) ? microseconds(100)
                                                                    : microseconds(1000));
  return 1;
}

Database::~Database() {
  // Closing with an open transaction rolls it back, which is what an uncommitted operation wants.
  sqlite3_close_v2(db_);
}

std::vector<Row> Database::query(std::string_view sql, const std::vector<DbValue>& params) {
  Statement stmt(db_, sql);
  stmt.bind(params);
  std::vector<Row> rows;
  auto names = stmt.column_names();
  while (stmt.step()) rows.emplace_back(names, stmt.row_values());
  return rows;
}

int Database::execute(std::string_view sql, const std::vector<DbValue>& params) {
  Statement stmt(db_, sql);
  stmt.bind(params);
  while (stmt.step()) {
  }
  return sqlite3_changes(db_);
}

void Database::begin() { execute("BEGIN IMMEDIATE"); }

void Database::commit() { execute("COMMIT"); }

void log_store_error(std::string_view prefix, std::string_view error_text) {
  std::string line;
  line.reserve(prefix.size() + error_text.size() + 2);
  line.append(prefix).append(": ").append(error_text);
  log_error(line);
}

}  // namespace quillet
