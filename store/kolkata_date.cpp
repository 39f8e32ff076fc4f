#include "store/kolkata_date.h"

#include <date/date.h>
#include <date/tz.h>

namespace quillet {

std::string kolkata_date(std::chrono::system_clock::time_point now) {
  static const date::time_zone* const zone = date::locate_zone("Asia/Kolkata");
  auto local = zone->to_local(date::floor<std::chrono::seconds>(now));
  return date::format("%F", date::year_month_day{date::floor<date::days>(local)});
}

}  // namespace quillet
