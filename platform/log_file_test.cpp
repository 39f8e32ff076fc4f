// The log file: its line form, its rotation, and that a stuck disk holds up nobody.
#include "platform/log_file.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>  // mkfifo
#endif

#include <atomic>
#include <fstream>
#include <sstream>

#include "tests/support/temp_dir.h"

namespace quillet {
namespace {

using namespace std::chrono;
namespace fs = std::filesystem;

const system_clock::time_point noon = sys_days{year{2026} / 3 / 10} + hours(12);

std::string read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class LogFileTest : public ::testing::Test {
 protected:
  std::unique_ptr<LogFile> open(LogFileLimits limits = {}) {
    return std::make_unique<LogFile>(
        file, [] { return noon; }, [](system_clock::time_point) { return std::string("T"); },
        limits);
  }

  static void put(LogFile& log, LogLevel level, const std::string& text) {
    log.write(LogLine{level, text});
  }

  testing::TempDir dir;
  fs::path file = dir.path() / "app.log";
};

TEST_F(LogFileTest, LinesReadLevelColonTimeAndMessage) {
  {
    LogFile log(
        file, [] { return noon; }, platform::local_time_text);
    const std::string time = platform::local_time_text(noon);
    ASSERT_EQ(time.size(), 19u);
    put(log, LogLevel::error, "ERROR:root:Error fetching enabled accounts: no such table");
    put(log, LogLevel::info, "INFO:root:hub started");
    log.write(LogLine{std::nullopt, "a plain console line"});
    log.flush();
    EXPECT_EQ(read(file), "ERROR:" + time + " Error fetching enabled accounts: no such table\n" +
                              "INFO:" + time + " hub started\n");
  }
  // Lines come after what the file held already.
  std::ofstream(file, std::ios::binary) << "WARNING:old line\n";
  auto log = open();
  put(*log, LogLevel::warning, "WARNING:root:new");
  log->flush();
  EXPECT_EQ(read(file), "WARNING:old line\nWARNING:T new\n");
}

TEST_F(LogFileTest, RotatesBeforeTheLimitAndKeepsThreeFiles) {
  std::ofstream(file, std::ios::binary) << std::string(95, 'x') << "\n";  // 96 bytes already
  auto log = open({.max_bytes = 100, .files = 3});
  for (int i = 10; i < 40; ++i) put(*log, LogLevel::info, "INFO:root:line " + std::to_string(i));
  log->flush();  // each line "INFO:T line NN\n" is 15 bytes: six to a file
  EXPECT_FALSE(fs::exists(dir.path() / "app.log.3"));
  EXPECT_EQ(read(dir.path() / "app.log.2"), [] {
    std::string lines;
    for (int i = 22; i < 28; ++i) lines += "INFO:T line " + std::to_string(i) + "\n";
    return lines;
  }());
  EXPECT_EQ(read(dir.path() / "app.log.1").substr(0, 15), "INFO:T line 28\n");
  EXPECT_EQ(read(file),
            "INFO:T line 34\nINFO:T line 35\nINFO:T line 36\nINFO:T line 37\n"
            "INFO:T line 38\nINFO:T line 39\n");
  for (const char* name : {"app.log", "app.log.1", "app.log.2"})
    EXPECT_LE(fs::file_size(dir.path() / name), 100u) << name;
}

TEST_F(LogFileTest, ALineLongerThanTheLimitStillGetsAFileOfItsOwn) {
  auto log = open({.max_bytes = 20, .files = 2});
  put(*log, LogLevel::error, "ERROR:root:short");
  put(*log, LogLevel::error, "ERROR:root:" + std::string(40, 'y'));
  log->flush();
  EXPECT_EQ(read(dir.path() / "app.log.1"), "ERROR:T short\n");
  EXPECT_EQ(read(file), "ERROR:T " + std::string(40, 'y') + "\n");
}

// A file that cannot be written to yet (a pipe nobody reads) stands for a stuck disk: the
// threads that log go on at once, lines beyond the waiting room are counted, not kept.
// (Windows has no named pipe that a path in a folder opens.)
#ifndef _WIN32
TEST_F(LogFileTest, AStuckFileHoldsUpNoLoggerAndSaysWhatWasDropped) {
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  auto log = open({.max_pending = 64});
  const auto start = steady_clock::now();
  for (int i = 0; i < 1000; ++i) put(*log, LogLevel::error, "ERROR:root:line " + std::to_string(i));
  EXPECT_LT(steady_clock::now() - start, milliseconds(500));
  std::ifstream reader(file);  // the writing thread's open() returns now
  log->flush();
  log.reset();
  std::string first, rest;
  std::getline(reader, first);
  EXPECT_EQ(first, "ERROR:T line 0");
  std::ostringstream text;
  text << reader.rdbuf();
  EXPECT_NE(text.str().find("log lines were dropped: the log file could not keep up"),
            std::string::npos)
      << text.str();
}
#endif

TEST_F(LogFileTest, AFileThatCannotBeOpenedIsReportedOnceOnTheLog) {
  LogCapture log;
  LogFile broken(
      dir.path() / "missing" / "app.log", [] { return noon; },
      [](system_clock::time_point) { return std::string("T"); });
  for (int i = 0; i < 3; ++i) {
    put(broken, LogLevel::error, "ERROR:root:lost " + std::to_string(i));
    broken.flush();
  }
  EXPECT_EQ(log.count_prefix("WARNING:root:Cannot open the log file "), 1u);
}

TEST_F(LogFileTest, ALineRepeatedWithinTheQuietTimeIsCountedNotWritten) {
  std::atomic<system_clock::time_point> now = noon;  // the writing thread reads it too
  {
    LogFile log(
        file, [&now] { return now.load(); },
        [](system_clock::time_point at) {
          return std::to_string(duration_cast<seconds>(at - noon).count());
        },
        {.quiet = seconds(60)});
    for (int i = 0; i < 5; ++i) put(log, LogLevel::error, "ERROR:root:get_all_orders: no table");
    put(log, LogLevel::warning, "WARNING:root:another");
    now = noon + seconds(30);
    put(log, LogLevel::error, "ERROR:root:get_all_orders: no table");
    now = noon + seconds(61);
    put(log, LogLevel::error, "ERROR:root:get_all_orders: no table");
    put(log, LogLevel::warning, "WARNING:root:another");  // quiet for 61 s: no count owed
    put(log, LogLevel::warning, "WARNING:root:another");
    now = noon + seconds(66);
  }  // what is owed at the end is written then
  EXPECT_EQ(read(file),
            "ERROR:0 get_all_orders: no table\n"
            "WARNING:0 another\n"
            "ERROR:61 get_all_orders: no table (5 more times since 0)\n"
            "ERROR:61 get_all_orders: no table\n"
            "WARNING:61 another\n"
            "WARNING:66 another (once more since 61)\n");
}

// A count owed is written once the quiet time has passed, whether or not the line comes
// again: five refused sign-ins in a minute must not read as one until the hub stops.
TEST_F(LogFileTest, ACountOwedIsWrittenWhenTheQuietTimeEndsWithoutANewLine) {
  std::atomic<system_clock::time_point> now = noon;
  LogFile log(
      file, [&now] { return now.load(); },
      [](system_clock::time_point at) {
        return std::to_string(duration_cast<seconds>(at - noon).count());
      },
      {.quiet = seconds(60)});
  for (int i = 0; i < 3; ++i) put(log, LogLevel::info, "INFO:root:Sign-in refused for 10.1.1.1");
  now = noon + seconds(59);
  log.flush();
  EXPECT_EQ(read(file), "INFO:0 Sign-in refused for 10.1.1.1\n");
  now = noon + seconds(60);
  log.flush();
  EXPECT_EQ(read(file),
            "INFO:0 Sign-in refused for 10.1.1.1\n"
            "INFO:60 Sign-in refused for 10.1.1.1 (2 more times since 0)\n");
}

// Where app.log cannot be renamed (on Windows, while another program holds it open) the
// lines still go into it, past its limit, until a later rotation succeeds.
TEST_F(LogFileTest, AFileThatCannotBeRotatedGrowsOnAndRotatesLater) {
  LogCapture captured;
  const fs::path in_the_way = dir.path() / "app.log.1";
  fs::create_directories(in_the_way / "busy");
  auto log = open({.max_bytes = 20, .files = 2});
  for (const char* text : {"INFO:root:one", "INFO:root:two", "INFO:root:three"})
    put(*log, LogLevel::info, text);
  log->flush();
  EXPECT_EQ(read(file), "INFO:T one\nINFO:T two\nINFO:T three\n");
  EXPECT_EQ(captured.count_prefix("WARNING:root:Cannot rotate the log file "), 1u);
  fs::remove_all(in_the_way);
  put(*log, LogLevel::info, "INFO:root:four");
  log->flush();
  EXPECT_EQ(read(in_the_way), "INFO:T one\nINFO:T two\nINFO:T three\n");
  EXPECT_EQ(read(file), "INFO:T four\n");
}

TEST_F(LogFileTest, TakesTheLogsInfoLinesAndAboveButNotThePlainOnes) {
  auto sink = std::make_shared<LogFile>(
      file, [] { return noon; }, [](system_clock::time_point) { return std::string("T"); });
  {
    LogSinkHandle handle = add_log_sink(sink, LogFilter{.minimum = LogLevel::info});
    log_info("started");
    log_plain("Your app host on:");
    log_error("a posted text\nERROR:root:forged");
  }
  log_warning("after the handle is gone");
  sink->flush();
  EXPECT_EQ(read(file), "INFO:T started\nERROR:T a posted text\\nERROR:root:forged\n");
}

}  // namespace
}  // namespace quillet
