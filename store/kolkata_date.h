#pragma once
// Slave accounts' validity days are counted in India whatever the machine's own zone is.
#include <chrono>
#include <string>

namespace quillet {

/// The calendar day of `now` in "Asia/Kolkata" (UTC+05:30), written YYYY-MM-DD.
std::string kolkata_date(std::chrono::system_clock::time_point now);

/// The time from `now` until the next Kolkata day begins, rounded up to whole milliseconds.
std::chrono::milliseconds kolkata_day_left(std::chrono::system_clock::time_point now);

}  // namespace quillet
