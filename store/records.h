#pragma once
// The rows of the hub's tables as plain records. Their JSON keys are the column names in
// column order, which is how a record leaves the hub whole (console JSON, page data).
#include <cstdint>
#include <optional>
#include <string>

#include "core/json.h"
#include "store/database.h"

namespace quillet {

/// One row of account_details.
struct SlaveAccount {
  std::int64_t id = 0;
  std::string name;
  std::int64_t account_number = 0;
  bool enabled = false;
  std::optional<std::string> start_date;  // YYYY-MM-DD as supplied; nullopt: no lower bound
  std::optional<std::string> end_date;    // nullopt: no upper bound
  bool operator==(const SlaveAccount&) const = default;
};

/// The one row of master_details; "no master stored" is std::nullopt where it is read.
struct MasterAccount {
  std::string name;
  /// nullopt: the stored value does not read as a whole number (another program wrote it).
  std::optional<std::int64_t> account_number = 0;
  std::string password;  // exactly as entered: leading zeros and blanks survive
  bool operator==(const MasterAccount&) const = default;
};

/// One row of trade_details: an open position of the master.
struct TradeRecord {
  std::int64_t ticket = 0;
  std::string symbol;  // upper case
  double lot_size = 0;
  std::string order_type;  // lower case
  bool operator==(const TradeRecord&) const = default;
};

/// {"id","name","account_number","enabled" (boolean),"start_date","end_date" (null when absent)}.
Json to_json(const SlaveAccount& account);
/// {"name","account_number","password"}.
Json to_json(const MasterAccount& master);
/// {"ticket","symbol","lot_size" (always a JSON real),"order_type"}.
Json to_json(const TradeRecord& trade);

// nlohmann's hook, so that `Json j = records;` works for lists too.
inline void to_json(Json& j, const SlaveAccount& v) { j = to_json(v); }
inline void to_json(Json& j, const MasterAccount& v) { j = to_json(v); }
inline void to_json(Json& j, const TradeRecord& v) { j = to_json(v); }

/// Maps a row of account_details; enabled: 0, 0.0, empty text and NULL are off, the rest on.
/// Throws DbError when a column is missing or holds the wrong class.
SlaveAccount slave_account_from_row(const Row& row);
/// Maps a row of master_details: an account number stored as text or a real still counts
/// when it reads as a whole number. Throws DbError like slave_account_from_row.
MasterAccount master_account_from_row(const Row& row);
/// Maps a row of trade_details. Throws DbError like slave_account_from_row.
TradeRecord trade_record_from_row(const Row& row);

}  // namespace quillet
