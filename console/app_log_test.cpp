#include "console/app_log.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/utf8_path.h"
#include "tests/support/folder_as_file.h"
#include "tests/support/temp_dir.h"

namespace quillet {
namespace {

TEST(AppLog, LinesSplitAtTheirFirstColon) {
  struct Case {
    const char* text;
    std::vector<LogEntry> entries;
  };
  const Case cases[] = {
      {"", {}},
      {"ERROR:root:boom", {{"ERROR", "root:boom"}}},
      {"  INFO :  started  \n", {{"INFO ", "started"}}},
      {"no colon here\nWARNING:x", {{"WARNING", "x"}}},
      {"A:1\r\nB:2\rC:3\nD:4", {{"A", "1"}, {"B", "2"}, {"C", "3"}, {"D", "4"}}},
      {"A:1\r\n\r\n\n\r:empty level", {{"A", "1"}, {"", "empty level"}}},
      {"\tlevel:\t", {{"level", ""}}},
      {"K: a: b :c ", {{"K", "a: b :c"}}},
      {"Ünïcode: é ok", {{"Ünïcode", "é ok"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_app_log(c.text), c.entries);
  }
}

TEST(AppLog, MissingFileGivesOneInfoEntryAndBadFilesThrow) {
  testing::TempDir dir;
  const auto file = dir.path() / "app.log";
  EXPECT_EQ(read_app_log(file),
            (std::vector<LogEntry>{
                {"INFO", "Log file not generated yet. Please check back after some activity."}}));

  std::ofstream(file, std::ios::binary) << "";
  EXPECT_TRUE(read_app_log(file).empty());
  std::ofstream(file, std::ios::binary) << "L:m\r\nX:y";
  EXPECT_EQ(read_app_log(file), (std::vector<LogEntry>{{"L", "m"}, {"X", "y"}}));
  EXPECT_EQ(dump_json(Json(read_app_log(file))),
            R"([{"level":"L","message":"m"},{"level":"X","message":"y"}])");

  std::ofstream(file, std::ios::binary) << "L:\xff\xfe";
  EXPECT_THROW(read_app_log(file), std::runtime_error);
  std::filesystem::remove(file);
  std::filesystem::create_directory(file);
  try {
    read_app_log(file);
    ADD_FAILURE() << "a folder named app.log was read";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(e.what(), "cannot read " + utf8_name(file) + ": " + testing::folder_as_file_reason());
  }
}

TEST(AppLog, ThePageShowsTheNewestEntriesFirstAndNoMoreThanItsShare) {
  EXPECT_EQ(newest_first({{"A", "1"}, {"B", "2"}, {"C", "3"}}),
            (std::vector<LogEntry>{{"C", "3"}, {"B", "2"}, {"A", "1"}}));
  std::vector<LogEntry> many;
  for (size_t i = 0; i < shown_log_entries + 5; ++i) many.push_back({"INFO", std::to_string(i)});
  const auto shown = newest_first(many);
  ASSERT_EQ(shown.size(), shown_log_entries);
  EXPECT_EQ(shown.front().message, std::to_string(shown_log_entries + 4));
  EXPECT_EQ(shown.back().message, "5");
}

}  // namespace
}  // namespace quillet
