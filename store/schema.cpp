#include "store/schema.h"

#include "store/database.h"

namespace quillet {
namespace {

struct TableSpec {
  std::filesystem::path (DataDir::*file)() const;
  const char* table;
  const char* columns;
};

// id without AUTOINCREMENT: a new account gets one more than the largest id present, so the
// numbering starts again at 1 after delete-all. lot_size is REAL so that 1.0 stays a real.
constexpr TableSpec table_specs[] = {
    {&DataDir::slave_accounts, "account_details",
     "id INTEGER PRIMARY KEY, name TEXT, account_number INTEGER, enabled INTEGER, "
     "start_date TEXT, end_date TEXT"},
    {&DataDir::master_account, "master_details",
     "name TEXT, account_number INTEGER, password TEXT"},
    {&DataDir::open_trades, "trade_details",
     "ticket INTEGER UNIQUE NOT NULL, symbol TEXT, lot_size REAL, order_type TEXT"},
    {&DataDir::totp_table, "login_data", "value TEXT, key TEXT, qr_code TEXT"},
};

bool has_table(Database& db, const char* table) {
  return !db.query("SELECT name FROM sqlite_master WHERE type = 'table' AND name = ?",
                   {std::string(table)})
              .empty();
}

}  // namespace

std::vector<CreatedTable> ensure_schema(const DataDir& dir) {
  std::filesystem::create_directories(dir.route());
  std::vector<CreatedTable> created;
  for (const auto& spec : table_specs) {
    auto path = (dir.*spec.file)();
    Database db(path);
    if (has_table(db, spec.table)) continue;
    db.execute(std::string("CREATE TABLE ") + spec.table + " (" + spec.columns + ")");
    created.push_back({path.lexically_relative(dir.root), spec.table});
  }
  return created;
}

}  // namespace quillet
