#include "store/trade_store.h"

#include <sqlite3.h>

#include <algorithm>
#include <string>
#include <unordered_set>

#include "core/text.h"
#include "store/database.h"
#include "store/trade_list_text.h"

namespace quillet {
namespace {

std::string braces_list(const std::vector<std::int64_t>& tickets) {
  std::string text = "{";
  for (std::size_t i = 0; i < tickets.size(); ++i) {
    if (i) text += ", ";
    text += std::to_string(tickets[i]);
  }
  return text + "}";
}

// One statement for the lot as long as SQLite's parameter limit allows; larger lots are
// split, still inside the caller's one transaction.
void delete_tickets(Database& db, const std::vector<std::int64_t>& tickets) {
  const std::size_t limit = sqlite3_limit(db.handle(), SQLITE_LIMIT_VARIABLE_NUMBER, -1);
  for (std::size_t start = 0; start < tickets.size(); start += limit) {
    std::size_t count = std::min(limit, tickets.size() - start);
    std::string sql = "DELETE FROM trade_details WHERE ticket IN (?";
    for (std::size_t i = 1; i < count; ++i) sql += ", ?";
    sql += ")";
    db.execute(sql, std::vector<DbValue>(tickets.begin() + start, tickets.begin() + start + count));
  }
}

void delete_every_order(const DataDir& dir) {
  Database db(dir.open_trades());
  db.begin();
  db.execute("DELETE FROM trade_details");
  db.commit();
  log_info("Deleted all tickets as trade_string was 'null'.");
}

void delete_unlisted_orders(const DataDir& dir, std::string_view trade_str) {
  auto listed = listed_tickets(trade_str);
  std::unordered_set<std::int64_t> keep(listed.begin(), listed.end());
  Database db(dir.open_trades());
  std::vector<std::int64_t> unlisted;
  for (const auto& row : db.query("SELECT ticket FROM trade_details")) {
    if (!keep.contains(row.integer("ticket"))) unlisted.push_back(row.integer("ticket"));
  }
  if (unlisted.empty()) {
    log_info("No tickets to delete.");
    return;
  }
  db.begin();
  delete_tickets(db, unlisted);
  db.commit();
  log_info("Deleted tickets: " + braces_list(unlisted));
}

enum class InsertResult { inserted, already_stored, failed };

InsertResult insert_order(const DataDir& dir, std::int64_t ticket, std::string_view symbol,
                          double lot_size, std::string_view order_type) {
  return run_guarded("add_order_data", InsertResult::failed, [&] {
    Database db(dir.open_trades());
    if (!db.query("SELECT ticket FROM trade_details WHERE ticket = ?", {ticket}).empty()) {
      log_info("Ticket " + std::to_string(ticket) + " already exists. Skipping insertion.");
      return InsertResult::already_stored;
    }
    // The UNIQUE ticket column turns the loser of two overlapping inserts into a failure.
    db.begin();
    db.execute(
        "INSERT INTO trade_details (ticket, symbol, lot_size, order_type) VALUES (?, ?, ?, ?)",
        {ticket, upper_ascii(symbol), lot_size, lower_ascii(order_type)});
    db.commit();
    return InsertResult::inserted;
  });
}

}  // namespace

bool delete_missing_orders(const DataDir& dir, std::string_view trade_str) {
  return run_guarded("delete_missing_orders", false, [&] {
    if (is_null_word(trade_str)) {
      delete_every_order(dir);
    } else {
      delete_unlisted_orders(dir, trade_str);
    }
    return true;
  });
}

bool add_order_data(const DataDir& dir, std::int64_t ticket, std::string_view symbol,
                    double lot_size, std::string_view order_type) {
  return insert_order(dir, ticket, symbol, lot_size, order_type) == InsertResult::inserted;
}

SyncOutcome add_order_details(const DataDir& dir, std::string_view trade_str) {
  SyncOutcome outcome;
  try {
    outcome.deletion_completed = delete_missing_orders(dir, trade_str);
    if (trade_str.empty() || is_null_word(trade_str)) return outcome;
    auto parse = parse_trade_list(trade_str);
    if (parse.failed_entry) {
      log_store_error("string_to_list_of_dict", parse.error);
      outcome.parse_stopped_at = parse.failed_entry;
    }
    for (const auto& t : parse.records) {
      auto result = insert_order(dir, t.ticket, t.symbol, t.lot_size, t.order_type);
      outcome.last_insert = result == InsertResult::inserted;
      outcome.inserted += outcome.last_insert;
      outcome.failed_inserts += result == InsertResult::failed;
    }
  } catch (const std::exception& e) {
    log_store_error("add_order_details", e.what());
  }
  return outcome;
}

std::optional<std::vector<TradeRecord>> get_all_orders(const DataDir& dir) {
  return run_guarded("get_all_orders", std::optional<std::vector<TradeRecord>>{}, [&] {
    Database db(dir.open_trades());
    std::vector<TradeRecord> trades;
    for (const auto& row : db.query("SELECT * FROM trade_details"))
      trades.push_back(trade_record_from_row(row));
    return trades;
  });
}

}  // namespace quillet
