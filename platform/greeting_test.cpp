#include "platform/greeting.h"

#include <gtest/gtest.h>

#include <sstream>

namespace quillet {
namespace {

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(PrintPattern, FramesTheNameArtBetweenTwoRules) {
  std::ostringstream out;
  print_pattern(out);
  ASSERT_TRUE(out.str().ends_with("\n"));
  const auto lines = lines_of(out.str());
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
  const std::string all = out.str();
  for (char edge : {'$', '\\', '|', '_'}) EXPECT_NE(all.find(edge), std::string::npos) << edge;
}

TEST(PrintGreeting, WritesTheWelcomeAndTheAddressAfterTheBanner) {
  std::ostringstream banner, out;
  print_pattern(banner);
  print_greeting("http://192.168.1.20:80", out);
  EXPECT_EQ(out.str(), banner.str() +
                           "\n\n"
                           "Welcome to Tarnwick Software Services.\n"
                           "For more details visit:\n"
                           "www.tarnwick.example\n"
                           "\n"
                           "Your app host on:\n"
                           "http://192.168.1.20:80\n"
                           "\n");
}

}  // namespace
}  // namespace quillet
