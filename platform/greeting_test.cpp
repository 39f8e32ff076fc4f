#include "platform/greeting.h"

#include <gtest/gtest.h>

#include "core/log.h"

namespace quillet {
namespace {

TEST(PrintPattern, FramesTheNameArtBetweenTwoRules) {
  LogCapture log;
  print_pattern();
  const auto lines = log.plain_lines();
  const std::string rule(99, '=');
  ASSERT_GE(lines.size(), 6u);
  EXPECT_EQ(lines.front(), "");
  EXPECT_EQ(lines[1], rule);
  EXPECT_EQ(lines[lines.size() - 2], rule);
  EXPECT_EQ(lines.back(), "    ");
  const std::vector<std::string> art(lines.begin() + 2, lines.end() - 2);
  for (const auto& row : art) {
    EXPECT_EQ(row.size(), art.front().size()) << row;
    EXPECT_EQ(row.find_first_not_of(" $\\|_/<"), std::string::npos) << row;
  }
  std::string all;
  for (const auto& line : lines) all += line;
  for (char edge : {'$', '\\', '|', '_'}) EXPECT_NE(all.find(edge), std::string::npos) << edge;
}

TEST(PrintGreeting, WritesTheWelcomeAndTheAddressAfterTheBanner) {
  std::vector<std::string> expected;
  {
    LogCapture banner;
    print_pattern();
    expected = banner.plain_lines();
  }
  for (const char* line : {"", "", "Welcome to Tarnwick Software Services.",
                           "For more details visit:", "www.tarnwick.example", "",
                           "Your app host on:", "http://192.168.1.20:80", ""})
    expected.push_back(line);
  LogCapture log;
  print_greeting("http://192.168.1.20:80");
  EXPECT_EQ(log.plain_lines(), expected);
  EXPECT_TRUE(log.lines(LogLevel::info).empty());
}

}  // namespace
}  // namespace quillet
