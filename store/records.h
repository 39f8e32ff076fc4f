#pragma once
// The rows of the hub's tables as plain records. A column that may hold NULL (another
// program may have written the row) is an optional; a column the hub does not know is kept
// as stored in `extra`. Their JSON keys are the column names, NULL becoming null: the
// hub's own columns first, then the others in the table's order. That is how a record
// leaves the hub whole (console JSON, page data).
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json.h"
#include "store/database.h"

namespace quillet {

/// The columns of a row beyond the ones a record names, in the table's order, as stored.
using ExtraColumns = std::vector<std::pair<std::string, DbValue>>;

/// One row of account_details.
struct SlaveAccount {
  std::int64_t id = 0;
  std::optional<std::string> name;
  std::optional<std::int64_t> account_number;  // nullopt: NULL, or not a whole number
  bool enabled = false;
  std::optional<std::string> start_date;  // YYYY-MM-DD as supplied; nullopt: no lower bound
  std::optional<std::string> end_date;    // nullopt: no upper bound
  ExtraColumns extra = {};
  bool operator==(const SlaveAccount&) const = default;
};

/// The one row of master_details; "no master stored" is std::nullopt where it is read.
struct MasterAccount {
  std::optional<std::string> name;
  /// nullopt: NULL, or a value that does not read as a whole number (another program wrote it).
  std::optional<std::int64_t> account_number = 0;
  std::optional<std::string> password;  // exactly as entered: leading zeros and blanks survive
  ExtraColumns extra = {};
  bool operator==(const MasterAccount&) const = default;
};

/// One row of trade_details: an open position of the master. An entry parsed from a trade
/// list text has every field.
struct TradeRecord {
  std::optional<std::int64_t> ticket;
  std::optional<std::string> symbol;  // upper case
  std::optional<double> lot_size;
  std::optional<std::string> order_type;  // lower case
  ExtraColumns extra = {};
  bool operator==(const TradeRecord&) const = default;
};

/// {"id","name","account_number","enabled" (boolean),"start_date","end_date", extra...}.
Json to_json(const SlaveAccount& account);
/// {"name","account_number","password", extra...}.
Json to_json(const MasterAccount& master);
/// {"ticket","symbol","lot_size" (a JSON real),"order_type", extra...}.
Json to_json(const TradeRecord& trade);
/// A stored value as JSON: NULL as null, a real always as a JSON real.
Json to_json(const DbValue& value);

// nlohmann's hook, so that `Json j = records;` works for lists too.
inline void to_json(Json& j, const SlaveAccount& v) { j = to_json(v); }
inline void to_json(Json& j, const MasterAccount& v) { j = to_json(v); }
inline void to_json(Json& j, const TradeRecord& v) { j = to_json(v); }

/// Maps a row of account_details; enabled: 0, 0.0, empty text and NULL are off, the rest on;
/// an account number stored as text or a real counts when it reads as a whole number.
/// Throws DbError when a column is missing or a value is of a class its column cannot
/// hold (a text column holding a number, say).
SlaveAccount slave_account_from_row(const Row& row);
/// Maps a row of master_details, the account number as for account_details. Throws DbError
/// like slave_account_from_row.
MasterAccount master_account_from_row(const Row& row);
/// Maps a row of trade_details. Throws DbError like slave_account_from_row.
TradeRecord trade_record_from_row(const Row& row);

}  // namespace quillet
