#pragma once
// The trade list text the terminals exchange: "null", or entries
// "ticket,symbol,lot_size,order_type" joined by "|".
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/records.h"

namespace quillet {

/// Where parsing a trade list text got to.
struct TradeListParse {
  std::vector<TradeRecord> records;         // the entries before the first bad one
  std::optional<std::size_t> failed_entry;  // index of the first bad entry; nullopt: all good
  std::string error;                        // why that entry failed (empty when none did)
};

/// The most entries a posted trade list may hold; no terminal has more positions open, and
/// a longer list would keep the store busy for minutes.
inline constexpr std::size_t max_trade_list_entries = 10'000;

/// How many entries `text` holds: one more than its "|" separators.
std::size_t trade_list_entries(std::string_view text);

/// True when `text` is the word null in any letter case (nothing around it).
bool is_null_word(std::string_view text);

/// Parses every entry up to the first bad one (not four fields, or a ticket or lot size
/// that does not convert); symbols are upper-cased and types lower-cased. Logs nothing.
TradeListParse parse_trade_list(std::string_view text);

/// The written form of `trades` ("501,EURUSD,0.01,buy|502,XAUUSD,1.0,sell"; empty list:
/// empty text). On failure (a position lacking a field, NULL in the file) writes
/// "list_of_dict_to_string: {e}" (the function's earlier name) and gives "-1".
std::string format_trade_list(const std::vector<TradeRecord>& trades);

}  // namespace quillet
