#include "store/trade_store.h"

#include <sqlite3.h>

#include <algorithm>
#include <exception>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "core/text.h"
#include "store/database.h"
#include "store/trade_list_text.h"

namespace quillet {
namespace {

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

// True when the stored row holds exactly the listed values; a value of another class (a
// row some other program wrote) counts as different, so the list overwrites it.
bool same_values(const Row& stored, const TradeRecord& listed) {
  const auto* symbol = std::get_if<std::string>(&stored.at("symbol"));
  const auto* lot_size = std::get_if<double>(&stored.at("lot_size"));
  const auto* order_type = std::get_if<std::string>(&stored.at("order_type"));
  return symbol && *symbol == listed.symbol && lot_size && *lot_size == listed.lot_size &&
         order_type && *order_type == listed.order_type;
}

// The deletion pass: the stored tickets that `listed` no longer names.
std::size_t delete_missing_orders(Database& db, const std::unordered_map<std::int64_t, Row>& stored,
                                  const std::vector<TradeRecord>& listed) {
  std::unordered_set<std::int64_t> keep;
  for (const auto& t : listed) keep.insert(*t.ticket);
  std::vector<std::int64_t> unlisted;
  for (const auto& [ticket, row] : stored)
    if (!keep.contains(ticket)) unlisted.push_back(ticket);
  if (unlisted.empty()) return 0;
  delete_tickets(db, unlisted);
  return unlisted.size();
}

// Parsed entries have every field.
void insert_or_replace(Database& db, const std::unordered_map<std::int64_t, Row>& stored,
                       const std::vector<TradeRecord>& listed, SyncOutcome& outcome) {
  std::unordered_set<std::int64_t> seen;
  for (const auto& t : listed) {
    const std::int64_t ticket = *t.ticket;
    const auto row = stored.find(ticket);
    // A ticket listed twice keeps its first entry; one stored as listed stays as it is.
    if (!seen.insert(ticket).second || (row != stored.end() && same_values(row->second, t)))
      continue;
    if (row != stored.end()) {
      db.execute(
          "UPDATE trade_details SET symbol = ?, lot_size = ?, order_type = ? WHERE ticket = ?",
          {*t.symbol, *t.lot_size, *t.order_type, ticket});
      ++outcome.replaced;
    } else {
      db.execute(
          "INSERT INTO trade_details (ticket, symbol, lot_size, order_type) VALUES (?, ?, ?, ?)",
          {ticket, *t.symbol, *t.lot_size, *t.order_type});
      ++outcome.inserted;
    }
  }
}

// The post as a whole is logged once, by the endpoint, and only when it changed the table:
// the sender repeats an unchanged list every few seconds.
SyncOutcome synchronise(Database& db, std::string_view trade_str,
                        const std::vector<TradeRecord>& listed) {
  SyncOutcome outcome;
  db.begin();  // the write lock first: the rows compared below cannot change meanwhile
  if (is_null_word(trade_str)) {
    outcome.deleted = db.execute("DELETE FROM trade_details");
  } else {
    std::unordered_map<std::int64_t, Row> stored;
    bool ticketless = false;
    for (auto& row : db.query("SELECT * FROM trade_details")) {
      // A row without a ticket (NULL, left by another program) is named by no list.
      if (std::holds_alternative<std::monostate>(row.at("ticket")))
        ticketless = true;
      else
        stored.emplace(row.integer("ticket"), std::move(row));
    }
    outcome.deleted = delete_missing_orders(db, stored, listed);
    if (ticketless) outcome.deleted += db.execute("DELETE FROM trade_details WHERE ticket IS NULL");
    insert_or_replace(db, stored, listed, outcome);
  }
  db.commit();
  outcome.committed = true;
  return outcome;
}

std::vector<TradeRecord> all_orders(Database& db) {
  std::vector<TradeRecord> trades;
  for (const auto& row : db.query("SELECT * FROM trade_details"))
    trades.push_back(trade_record_from_row(row));
  return trades;
}

std::optional<std::vector<TradeRecord>> guarded_orders(Database& db) {
  return run_guarded("get_all_orders", std::optional<std::vector<TradeRecord>>{},
                     [&] { return all_orders(db); });
}

}  // namespace

SyncOutcome add_order_details(const DataDir& dir, std::string_view trade_str,
                              const AfterCommit& after_commit) {
  std::vector<TradeRecord> listed;
  if (!is_null_word(trade_str)) {
    auto parse = parse_trade_list(trade_str);
    if (parse.failed_entry) {
      log_store_error("string_to_list_of_dict", parse.error);
      return {};
    }
    listed = std::move(parse.records);
  }
  std::exception_ptr after_commit_failure;
  const SyncOutcome outcome = run_guarded("add_order_details", SyncOutcome{}, [&] {
    Database db(dir.open_trades());
    const SyncOutcome done = synchronise(db, trade_str, listed);
    // What fails after the commit is not the synchronisation's failure: the commit stands.
    try {
      if (after_commit) after_commit([&db] { return guarded_orders(db); });
    } catch (...) {
      after_commit_failure = std::current_exception();
    }
    return done;
  });
  if (after_commit_failure) std::rethrow_exception(after_commit_failure);
  return outcome;
}

std::optional<std::vector<TradeRecord>> get_all_orders(const DataDir& dir) {
  return run_guarded("get_all_orders", std::optional<std::vector<TradeRecord>>{}, [&] {
    Database db(dir.open_trades());
    return all_orders(db);
  });
}

}  // namespace quillet
