#include "store/records.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <string_view>

#include "core/text.h"

namespace quillet {
namespace {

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
// that parses as one; nullopt for NULL and anything else.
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

// A real, or an integer widened to one; nullopt for NULL. Throws DbError for text.
std::optional<double> optional_real(const Row& row, std::string_view column) {
  if (std::holds_alternative<std::monostate>(row.at(column))) return std::nullopt;
  return row.real(column);
}

// Every column of `row` but `known`, in the table's order.
ExtraColumns extra_columns(const Row& row, std::initializer_list<std::string_view> known) {
  ExtraColumns extra;
  for (std::size_t i = 0; i < row.columns().size(); ++i) {
    const std::string& name = row.columns()[i];
    if (std::find(known.begin(), known.end(), name) == known.end())
      extra.emplace_back(name, row.values()[i]);
  }
  return extra;
}

Json with_extra(Json record, const ExtraColumns& extra) {
  for (const auto& [name, value] : extra) record[name] = to_json(value);
  return record;
}

}  // namespace

Json to_json(const DbValue& value) {
  struct {
    Json operator()(std::monostate) const { return nullptr; }
    Json operator()(std::int64_t v) const { return v; }
    Json operator()(double v) const { return v; }
    Json operator()(const std::string& v) const { return v; }
  } as_json;
  return std::visit(as_json, value);
}

Json to_json(const SlaveAccount& a) {
  return with_extra(Json{{"id", a.id},
                         {"name", optional_json(a.name)},
                         {"account_number", optional_json(a.account_number)},
                         {"enabled", a.enabled},
                         {"start_date", optional_json(a.start_date)},
                         {"end_date", optional_json(a.end_date)}},
                    a.extra);
}

Json to_json(const MasterAccount& m) {
  return with_extra(Json{{"name", optional_json(m.name)},
                         {"account_number", optional_json(m.account_number)},
                         {"password", optional_json(m.password)}},
                    m.extra);
}

Json to_json(const TradeRecord& t) {
  return with_extra(Json{{"ticket", optional_json(t.ticket)},
                         {"symbol", optional_json(t.symbol)},
                         {"lot_size", optional_json(t.lot_size)},
                         {"order_type", optional_json(t.order_type)}},
                    t.extra);
}

SlaveAccount slave_account_from_row(const Row& row) {
  return SlaveAccount{
      row.integer("id"),
      row.optional_text("name"),
      whole_number_of(row.at("account_number")),
      switch_is_on(row.at("enabled")),
      row.optional_text("start_date"),
      row.optional_text("end_date"),
      extra_columns(row, {"id", "name", "account_number", "enabled", "start_date", "end_date"})};
}

MasterAccount master_account_from_row(const Row& row) {
  return MasterAccount{row.optional_text("name"), whole_number_of(row.at("account_number")),
                       row.optional_text("password"),
                       extra_columns(row, {"name", "account_number", "password"})};
}

TradeRecord trade_record_from_row(const Row& row) {
  return TradeRecord{whole_number_of(row.at("ticket")), row.optional_text("symbol"),
                     optional_real(row, "lot_size"), row.optional_text("order_type"),
                     extra_columns(row, {"ticket", "symbol", "lot_size", "order_type"})};
}

}  // namespace quillet
