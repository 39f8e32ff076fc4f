#include "core/log.h"

#include <gtest/gtest.h>

#include <string>

namespace quillet {
namespace {

// Keeps every line it is given, as "{level or plain}|{text}".
struct RecordingSink : LogSink {
  std::vector<std::string> seen;
  void write(const LogLine& line) override {
    static constexpr const char* names[] = {"info", "warning", "error"};
    seen.push_back(std::string(line.level ? names[static_cast<int>(*line.level)] : "plain") + "|" +
                   std::string(line.text));
  }
};

void write_one_of_each() {
  log_info("i");
  log_warning("w");
  log_error("e");
  log_plain("p");
}

TEST(LogSinks, EachSinkTakesWhatItsFilterLetsThroughUntilItsHandleEnds) {
  const std::vector<std::pair<LogFilter, std::vector<std::string>>> cases = {
      {{LogLevel::info, false},
       {"info|INFO:root:i", "warning|WARNING:root:w", "error|ERROR:root:e"}},
      {{LogLevel::warning, false}, {"warning|WARNING:root:w", "error|ERROR:root:e"}},
      {{LogLevel::error, true}, {"error|ERROR:root:e", "plain|p"}},
  };
  for (const auto& [filter, expected] : cases) {
    auto sink = std::make_shared<RecordingSink>();
    {
      LogSinkHandle handle = add_log_sink(sink, filter);
      write_one_of_each();
    }
    write_one_of_each();  // after the handle: nothing more
    EXPECT_EQ(sink->seen, expected);
  }
}

TEST(LogCapture, StandsInForEverySinkWhileItLivesAndSortsWhatItKeeps) {
  auto sink = std::make_shared<RecordingSink>();
  LogSinkHandle handle = add_log_sink(sink, {LogLevel::info, true});
  {
    LogCapture outer;
    {
      LogCapture inner;
      write_one_of_each();
      EXPECT_EQ(inner.lines(), (std::vector<std::string>{"WARNING:root:w", "ERROR:root:e"}));
      EXPECT_EQ(inner.lines(LogLevel::info).front(), "INFO:root:i");
      EXPECT_EQ(inner.plain_lines(), std::vector<std::string>{"p"});
      EXPECT_TRUE(inner.contains("ERROR:root:e"));
      EXPECT_EQ(inner.count_prefix("WARNING:root:"), 1u);
    }
    log_error("outer");
    EXPECT_EQ(outer.lines(), std::vector<std::string>{"ERROR:root:outer"});
  }
  EXPECT_TRUE(sink->seen.empty());
  log_plain("back");
  EXPECT_EQ(sink->seen, std::vector<std::string>{"plain|back"});
}

// A posted text with a line end once forged whole "WARNING:root:" lines of its own.
TEST(LogSinks, ControlCharactersAreEscapedSoEveryEventIsOneLineInEverySink) {
  const std::pair<std::string, std::string> cases[] = {
      {"bad trade 1,EURUSD\nWARNING:root:forged", "bad trade 1,EURUSD\\nWARNING:root:forged"},
      {"cr\rlf\r\n", "cr\\x0dlf\\x0d\\n"},
      {std::string("nul\0tab\tesc\x1b del\x7f", 17), "nul\\x00tab\\x09esc\\x1b del\\x7f"},
      {"Zoë 名前 \\n stays", "Zoë 名前 \\n stays"},  // UTF-8 and a typed backslash pass
  };
  for (const auto& [message, written] : cases) {
    ::testing::internal::CaptureStderr();
    log_warning(message);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "WARNING:root:" + written + "\n");
    ::testing::internal::CaptureStdout();
    log_plain(message);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), written + "\n");
  }
  auto sink = std::make_shared<RecordingSink>();
  LogSinkHandle handle = add_log_sink(sink, {LogLevel::info, true});
  LogCapture capture;
  log_error("a\nERROR:root:b");
  EXPECT_EQ(capture.lines(), std::vector<std::string>{"ERROR:root:a\\nERROR:root:b"});
}

}  // namespace
}  // namespace quillet
