#include "store/records.h"

#include <cmath>

#include "core/text.h"

namespace quillet {
namespace {

Json optional_text_json(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

// The switch is stored as an integer but read the way a truth test reads any value.
bool switch_is_on(const DbValue& stored) {
  struct {
    bool operator()(std::monostate) const { return false; }
    bool operator()(std::int64_t v) const { return v != 0; }
    bool operator()(double v) const { return v != 0; }
    bool operator()(const std::string& v) const { return !v.empty(); }
  } truth;
  return std::visit(truth, stored);
}

// A stored value read as a whole number: an integer, a real without a fraction, or text
// that parses as one.
std::optional<std::int64_t> whole_number_of(const DbValue& stored) {
  if (const auto* i = std::get_if<std::int64_t>(&stored)) return *i;
  if (const auto* text = std::get_if<std::string>(&stored)) return parse_whole_number(*text);
  if (const auto* d = std::get_if<double>(&stored)) {
    // 2^63 is the first double beyond the range.
    if (std::trunc(*d) == *d && *d >= -9223372036854775808.0 && *d < 9223372036854775808.0)
      return static_cast<std::int64_t>(*d);
  }
  return std::nullopt;
}

}  // namespace

Json to_json(const SlaveAccount& a) {
  return Json{{"id", a.id},
              {"name", a.name},
              {"account_number", a.account_number},
              {"enabled", a.enabled},
              {"start_date", optional_text_json(a.start_date)},
              {"end_date", optional_text_json(a.end_date)}};
}

Json to_json(const MasterAccount& m) {
  return Json{{"name", m.name},
              {"account_number", m.account_number ? Json(*m.account_number) : Json(nullptr)},
              {"password", m.password}};
}

Json to_json(const TradeRecord& t) {
  return Json{{"ticket", t.ticket},
              {"symbol", t.symbol},
              {"lot_size", t.lot_size},
              {"order_type", t.order_type}};
}

SlaveAccount slave_account_from_row(const Row& row) {
  return SlaveAccount{row.integer("id"),
                      row.text("name"),
                      row.integer("account_number"),
                      switch_is_on(row.at("enabled")),
                      row.optional_text("start_date"),
                      row.optional_text("end_date")};
}

MasterAccount master_account_from_row(const Row& row) {
  return MasterAccount{row.text("name"), whole_number_of(row.at("account_number")),
                       row.text("password")};
}

TradeRecord trade_record_from_row(const Row& row) {
  return TradeRecord{row.integer("ticket"), row.text("symbol"), row.real("lot_size"),
                     row.text("order_type")};
}

}  // namespace quillet
