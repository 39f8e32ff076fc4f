#include "store/trade_list_text.h"

#include <algorithm>

#include "core/text.h"
#include "store/database.h"

namespace quillet {
namespace {

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    auto end = text.find(separator, start);
    if (end == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

// The error-line prefix keeps the writer's earlier name: the logs are read by it.
constexpr std::string_view format_prefix = "list_of_dict_to_string";

std::string quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

std::int64_t ticket_of(std::string_view field) {
  if (auto ticket = parse_whole_number(field)) return *ticket;
  throw DbError("ticket " + quoted(field) + " is not a 64-bit integer");
}

TradeRecord parse_entry(std::string_view entry) {
  auto fields = split(entry, ',');
  if (fields.size() != 4) {
    throw DbError("entry " + quoted(entry) + " has " + std::to_string(fields.size()) +
                  " fields, expected 4");
  }
  auto lot_size = parse_decimal_number(fields[2]);
  if (!lot_size) throw DbError("lot size " + quoted(fields[2]) + " is not a finite number");
  return TradeRecord{ticket_of(fields[0]), upper_ascii(fields[1]), *lot_size,
                     lower_ascii(fields[3])};
}

}  // namespace

bool is_null_word(std::string_view text) { return lower_ascii(text) == "null"; }

std::size_t trade_list_entries(std::string_view text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '|')) + 1;
}

TradeListParse parse_trade_list(std::string_view text) {
  TradeListParse parse;
  auto entries = split(text, '|');
  for (std::size_t i = 0; i < entries.size(); ++i) {
    try {
      parse.records.push_back(parse_entry(entries[i]));
    } catch (const DbError& e) {
      parse.failed_entry = i;
      parse.error = e.what();
      break;
    }
  }
  return parse;
}

std::string format_trade_list(const std::vector<TradeRecord>& trades) {
  return run_guarded(format_prefix, std::string("-1"), [&] {
    std::string text;
    for (const auto& t : trades) {
      if (!t.ticket || !t.symbol || !t.lot_size || !t.order_type)
        throw DbError("a position lacks its ticket, symbol, lot size or order type");
      if (&t != &trades.front()) text += '|';
      text.append(std::to_string(*t.ticket)).append(",").append(*t.symbol).append(",");
      text.append(shortest_real_text(*t.lot_size)).append(",").append(*t.order_type);
    }
    return text;
  });
}

}  // namespace quillet
