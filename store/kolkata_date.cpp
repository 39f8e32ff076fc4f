#include "store/kolkata_date.h"

#include <cstdio>

namespace quillet {

namespace {

// Kolkata has kept UTC+05:30 all year, without daylight saving, since 1945: one fixed offset
// gives its calendar day exactly for every instant the hub meets, with no time-zone database
// and the same result on every system.
constexpr std::chrono::minutes kolkata_offset{5 * 60 + 30};

}  // namespace

std::string kolkata_date(std::chrono::system_clock::time_point now) {
  std::chrono::year_month_day day{std::chrono::floor<std::chrono::days>(now + kolkata_offset)};
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(day.year()),
                static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()));
  return text;
}

std::chrono::milliseconds kolkata_day_left(std::chrono::system_clock::time_point now) {
  const auto local = now + kolkata_offset;
  const auto next_day = std::chrono::floor<std::chrono::days>(local) + std::chrono::days(1);
  return std::chrono::ceil<std::chrono::milliseconds>(next_day - local);
}

}  // namespace quillet
