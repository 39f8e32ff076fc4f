// The trade list text as the sender EA posts it: parsing never fails outside its rules,
// the three readers agree, and what the hub writes back reads as the same records.
#include <algorithm>
#include <cmath>

#include "core/text.h"
#include "fuzz/fuzz_check.h"
#include "store/database.h"
#include "store/trade_list_text.h"

using namespace quillet;
using fuzz::require;

namespace {

bool same_records(const std::vector<TradeRecord>& a, const std::vector<TradeRecord>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const TradeRecord& x, const TradeRecord& y) {
                      return x == y && std::signbit(*x.lot_size) == std::signbit(*y.lot_size);
                    });
}

void check_record(const TradeRecord& r) {
  require(r.ticket && r.symbol && r.lot_size && r.order_type, "a parsed entry has every field");
  require(std::isfinite(*r.lot_size), "parsed lot size is finite");
  require(*r.symbol == upper_ascii(*r.symbol), "symbol is upper case");
  require(*r.order_type == lower_ascii(*r.order_type), "order type is lower case");
  for (const std::string* field : {&*r.symbol, &*r.order_type})
    require(field->find_first_of(",|") == std::string::npos, "no separator inside a field");
}

void check_round_trip(const std::vector<TradeRecord>& records) {
  if (records.empty()) return;  // the empty text is not a list of entries
  const std::string written = format_trade_list(records);
  require(written != "-1", "records are written");
  auto again = parse_trade_list(written);
  require(!again.failed_entry, "written text parses");
  require(same_records(again.records, records), "written text reads back as the same records");
  require(format_trade_list(again.records) == written, "writing is stable");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);

  const TradeListParse parse = parse_trade_list(text);
  require(parse.failed_entry.has_value() != parse.error.empty(), "error text iff failure");
  require(!parse.failed_entry || *parse.failed_entry == parse.records.size(),
          "failure index is the count of good entries");
  for (const auto& r : parse.records) check_record(r);
  require(!is_null_word(text) || parse.failed_entry, "null is no entry");
  check_round_trip(parse.records);
  return 0;
}
