#pragma once
// The one way the console accepts a validity day: a real calendar date as YYYY-MM-DD.
#include <string_view>

namespace quillet {

/// True for a real date written exactly YYYY-MM-DD ("2024-02-29"); false for "2023-02-29",
/// "0000-01-01", "2024-2-9", "2024-02-29 " and anything else.
bool is_calendar_date(std::string_view text);

}  // namespace quillet
