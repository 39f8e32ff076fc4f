#pragma once
// Slave accounts' validity days are counted in India whatever the machine's own zone is.
#include <chrono>
#include <string>

namespace quillet {

/// The calendar day of `now` in "Asia/Kolkata" (OS tz database), written YYYY-MM-DD.
/// Throws std::runtime_error when the zone cannot be found.
std::string kolkata_date(std::chrono::system_clock::time_point now);

}  // namespace quillet
