#include "eapackage/template_text.h"

#include <gtest/gtest.h>

#include "core/log.h"
#include "eapackage/eapackage_test_support.h"
#include "tests/support/folder_as_file.h"

namespace quillet {
namespace {

using testing::TemplateDir;

TEST(ReadTextFile, ReadsLineEndsAsLfAndKeepsTheByteOrderMark) {
  struct Case {
    std::string bytes, text;
  };
  const Case cases[] = {
      {"a\r\nb\r\n", "a\nb\n"},
      {"a\rb\r", "a\nb\n"},
      {"a\r\r\nb\n\rc", "a\n\nb\n\nc"},
      {"\xEF\xBB\xBF#property strict\r\n", "\xEF\xBB\xBF#property strict\n"},
      {"", ""},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9D\x84\x9E", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9D\x84\x9E"},
  };
  TemplateDir dir;
  for (const Case& c : cases) {
    dir.write("t", c.bytes);
    EXPECT_EQ(read_text_file(dir.work_dir(), "t"), c.text) << c.bytes;
  }
}

TEST(ReadTextFile, MissingFileIsAbsentAndLogged) {
  TemplateDir dir;
  LogCapture log;
  EXPECT_EQ(read_text_file(dir.work_dir(), "mt4_sender"), std::nullopt);
  EXPECT_EQ(log.lines(), std::vector<std::string>{"ERROR:root:read_text_file: File not found."});
}

TEST(ReadTextFile, BytesThatAreNotUtf8AreAbsentAndLogged) {
  const std::string bad[] = {
      "ok\xFF",            // never a UTF-8 byte
      "\xC0\xAF",          // overlong '/'
      "\xED\xA0\x80",      // surrogate
      "\xF4\x90\x80\x80",  // above U+10FFFF
      "x\xE2\x82",         // cut short at the end
      "\xE2\x28\xA1",      // continuation byte missing
  };
  TemplateDir dir;
  for (const std::string& bytes : bad) {
    dir.write("t", bytes);
    LogCapture log;
    EXPECT_EQ(read_text_file(dir.work_dir(), "t"), std::nullopt);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_TRUE(
        log.lines()[0].starts_with("ERROR:root:read_text_file: route/t.txt is not valid UTF-8"))
        << log.lines()[0];
    EXPECT_TRUE(log.lines()[0].ends_with(").")) << log.lines()[0];
  }
}

TEST(ReadTextFile, ReadFailureIsLoggedWithItsCause) {
  TemplateDir dir;
  dir.make_unreadable("t");
  LogCapture log;
  EXPECT_EQ(read_text_file(dir.work_dir(), "t"), std::nullopt);
  EXPECT_EQ(log.lines(), std::vector<std::string>{"ERROR:root:read_text_file: route/t.txt: " +
                                                  testing::folder_as_file_reason() + "."});
}

TEST(FindInvalidUtf8, PointsAtTheFirstBadByte) {
  EXPECT_EQ(find_invalid_utf8("abc"), std::nullopt);
  EXPECT_EQ(find_invalid_utf8("ab\xC3\xA9\x80z"), 4u);
  EXPECT_EQ(find_invalid_utf8("\xF0\x9F\x98\x80\xF0\x9F\x98"), 4u);
}

}  // namespace
}  // namespace quillet
