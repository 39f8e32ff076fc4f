#include "console/calendar_date.h"

#include <gtest/gtest.h>

namespace quillet {
namespace {

TEST(CalendarDate, OnlyRealDaysWrittenYearMonthDay) {
  struct Case {
    const char* text;
    bool ok;
  };
  for (const auto& c :
       {Case{"2024-02-29", true}, Case{"2023-02-28", true}, Case{"0001-01-01", true},
        Case{"9999-12-31", true}, Case{"2023-02-29", false}, Case{"2024-04-31", false},
        Case{"2024-13-01", false}, Case{"2024-00-10", false}, Case{"2024-01-00", false},
        Case{"0000-01-01", false}, Case{"2024-1-01", false}, Case{"2024/01/01", false},
        Case{" 2024-01-01", false}, Case{"2024-01-01T00", false}, Case{"2024-0a-01", false},
        Case{"+024-01-01", false}, Case{"", false}}) {
    EXPECT_EQ(is_calendar_date(c.text), c.ok) << c.text;
  }
}

}  // namespace
}  // namespace quillet
