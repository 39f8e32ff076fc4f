#include "store/master_store.h"

#include "store/database.h"

namespace quillet {

bool add_master_account(const DataDir& dir, const std::string& name, std::int64_t account_number,
                        const std::string& password) {
  return run_guarded(add_master_account_log_prefix, false, [&] {
    Database db(dir.master_account());
    // Delete and insert commit together, so a reader never sees the table without a master.
    db.begin();
    db.execute("DELETE FROM master_details");
    db.execute("INSERT INTO master_details (name, account_number, password) VALUES (?, ?, ?)",
               {name, account_number, password});
    db.commit();
    log_info("Successfully added account: " + name + ", " + std::to_string(account_number));
    return true;
  });
}

std::optional<StoredMaster> get_master_details(const DataDir& dir) {
  return run_guarded("Error fetching master details", std::optional<StoredMaster>{},
                     [&]() -> std::optional<StoredMaster> {
                       Database db(dir.master_account());
                       auto rows = db.query("SELECT * FROM master_details");
                       if (rows.empty()) return StoredMaster{};
                       return StoredMaster{master_account_from_row(rows.front())};
                     });
}

}  // namespace quillet
