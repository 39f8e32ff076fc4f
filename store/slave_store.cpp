#include "store/slave_store.h"

#include "store/database.h"
#include "store/kolkata_date.h"

namespace quillet {
namespace {

// Error-line prefixes. Some keep the operations' earlier names: the logs are read by them.
constexpr std::string_view read_prefix = "get_all_slave_accounts";
constexpr std::string_view delete_one_prefix = "account_delete";
constexpr std::string_view delete_all_prefix = "delete_all_slave_accounts";
constexpr std::string_view list_text_prefix = "list_to_simple_string";

DbValue filter_value(std::optional<bool> enabled) {
  if (!enabled) return std::monostate{};
  return std::int64_t{*enabled ? 1 : 0};
}

std::vector<SlaveAccount> query_accounts(const DataDir& dir, std::string_view sql,
                                         const std::vector<DbValue>& params) {
  Database db(dir.slave_accounts());
  std::vector<SlaveAccount> accounts;
  for (const auto& row : db.query(sql, params)) accounts.push_back(slave_account_from_row(row));
  return accounts;
}

// One write statement in its own transaction.
void write_once(const DataDir& dir, std::string_view sql, const std::vector<DbValue>& params) {
  Database db(dir.slave_accounts());
  db.begin();
  db.execute(sql, params);
  db.commit();
}

DbValue optional_text_value(const std::optional<std::string>& text) {
  if (!text) return std::monostate{};
  return *text;
}

}  // namespace

std::optional<std::vector<SlaveAccount>> get_all_slave_accounts(const DataDir& dir,
                                                                std::optional<bool> enabled) {
  return run_guarded(read_prefix, std::optional<std::vector<SlaveAccount>>{}, [&] {
    if (!enabled) return query_accounts(dir, "SELECT * FROM account_details", {});
    return query_accounts(dir, "SELECT * FROM account_details WHERE enabled = ?",
                          {filter_value(enabled)});
  });
}

std::optional<std::vector<SlaveAccount>> get_active_slave_accounts(const DataDir& dir,
                                                                   const Clock& clock,
                                                                   std::optional<bool> enabled) {
  return get_slave_accounts_active_on(dir, kolkata_date(clock()), enabled);
}

std::optional<std::vector<SlaveAccount>> get_slave_accounts_active_on(const DataDir& dir,
                                                                      const std::string& today,
                                                                      std::optional<bool> enabled) {
  return run_guarded(read_prefix, std::optional<std::vector<SlaveAccount>>{}, [&] {
    return query_accounts(dir,
                          "SELECT * FROM account_details WHERE (? IS NULL OR enabled = ?)"
                          " AND (start_date IS NULL OR start_date <= ?)"
                          " AND (end_date IS NULL OR end_date >= ?)",
                          {filter_value(enabled), filter_value(enabled), today, today});
  });
}

bool add_slave_account(const DataDir& dir, const std::string& name, std::int64_t account_number,
                       const std::optional<std::string>& start_date,
                       const std::optional<std::string>& end_date, bool enabled) {
  return run_guarded(add_slave_account_log_prefix, false, [&] {
    write_once(dir,
               "INSERT INTO account_details (name, account_number, enabled, start_date, end_date)"
               " VALUES (?, ?, ?, ?, ?)",
               {name, account_number, std::int64_t{enabled}, optional_text_value(start_date),
                optional_text_value(end_date)});
    log_info("Successfully added account: " + name + ", " + std::to_string(account_number));
    return true;
  });
}

bool update_slave_account(const DataDir& dir, std::int64_t account_id,
                          const SlaveAccountChanges& changes) {
  return run_guarded("update_slave_account", false, [&] {
    std::string set_list;
    std::vector<DbValue> params;
    auto piece = [&](std::string_view column_piece, DbValue value) {
      set_list.append(set_list.empty() ? "" : ", ").append(column_piece);
      params.push_back(std::move(value));
    };
    if (changes.name && !changes.name->empty()) piece("name = ?", *changes.name);
    if (changes.account_number && *changes.account_number != 0)
      piece("account_number = ?", *changes.account_number);
    if (changes.start_date && !changes.start_date->empty())
      piece("start_date = ?", *changes.start_date);
    if (changes.end_date && !changes.end_date->empty()) piece("end_date = ?", *changes.end_date);
    if (changes.enabled) piece("enabled = ?", std::int64_t{*changes.enabled});
    if (params.empty()) {
      log_error("No fields to update.");
      return false;
    }
    params.emplace_back(std::in_place_type<std::int64_t>, account_id);
    write_once(dir, "UPDATE account_details SET " + set_list + " WHERE id = ?", params);
    log_info("Successfully updated account with id " + std::to_string(account_id));
    return true;
  });
}

bool delete_slave_account(const DataDir& dir, std::int64_t account_id) {
  return run_guarded(delete_one_prefix, false, [&] {
    write_once(dir, "DELETE FROM account_details WHERE id = ?", {account_id});
    log_info("Successfully deleted account with id " + std::to_string(account_id));
    return true;
  });
}

DeleteAllResult delete_all_slave_accounts(const DataDir& dir) {
  return run_guarded(delete_all_prefix, DeleteAllResult::failed, [&] {
    Database db(dir.slave_accounts());
    db.begin();
    db.execute("DELETE FROM account_details");
    db.commit();
    // VACUUM cannot run inside a transaction, so the deletion is already final here; a
    // file left uncompacted only keeps its old size and ids.
    try {
      db.execute("VACUUM");
    } catch (const std::exception& e) {
      log_store_error(delete_all_prefix, e.what());
      return DeleteAllResult::not_compacted;
    }
    log_info("Successfully deleted all data and reset the id in account_details.");
    return DeleteAllResult::done;
  });
}

bool set_slave_enabled(const DataDir& dir, std::optional<std::int64_t> account_id, bool enabled) {
  return run_guarded(set_slave_enabled_log_prefix, false, [&] {
    const DbValue value = std::int64_t{enabled};
    if (!account_id) {
      write_once(dir, "UPDATE account_details SET enabled = ?", {value});
      log_info("Successfully updated enabled status for all accounts.");
    } else {
      write_once(dir, "UPDATE account_details SET enabled = ? WHERE id = ?", {value, *account_id});
      log_info("Successfully updated enabled status for account with id " +
               std::to_string(*account_id) + ".");
    }
    return true;
  });
}

std::string account_list_text(const std::vector<SlaveAccount>& accounts) {
  return run_guarded(list_text_prefix, std::string("-1"), [&] {
    std::string text;
    for (const auto& account : accounts) {
      // An account without a number (NULL in the file) cannot be admitted; leaving it out
      // keeps the list good for every other receiver.
      if (!account.account_number) continue;
      if (!text.empty()) text += ',';
      text += std::to_string(*account.account_number);
    }
    return text;
  });
}

}  // namespace quillet
