#include "store/kolkata_date.h"

#include <gtest/gtest.h>

namespace quillet {
namespace {

using namespace std::chrono;

system_clock::time_point utc(year_month_day day, seconds time_of_day) {
  return system_clock::time_point(sys_days{day} + time_of_day);
}

TEST(KolkataDate, TurnsAtEighteenThirtyUtc) {
  const struct {
    system_clock::time_point at;
    const char* day;
  } cases[] = {
      {utc(2024y / March / 9, 18h + 29min + 59s), "2024-03-09"},
      {utc(2024y / March / 9, 18h + 30min), "2024-03-10"},
      {utc(2024y / March / 9, 0s), "2024-03-09"},
      {utc(2024y / February / 28, 18h + 30min), "2024-02-29"},
      {utc(2023y / December / 31, 18h + 30min), "2024-01-01"},
      {utc(2023y / December / 31, 18h + 29min + 59s), "2023-12-31"},
      {utc(1970y / January / 1, 0s), "1970-01-01"},
      {utc(2038y / January / 19, 3h + 14min + 8s), "2038-01-19"},
  };
  for (const auto& c : cases) EXPECT_EQ(kolkata_date(c.at), c.day) << c.day;
}

}  // namespace
}  // namespace quillet
