// The watch must move for every change a reader could see and stay still otherwise, and a
// sleeper on it must wake whoever read the events first.
#include "platform/folder_watch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "tests/support/temp_dir.h"

namespace quillet::platform {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

void write_at(const fs::path& file, off_t at, const std::string& bytes) {
  const int fd = ::open(file.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0) << file;
  ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), at), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

void make(const fs::path& file, const std::string& bytes = "0123456789") {
  std::ofstream(file, std::ios::binary) << bytes;
}

struct WatchTest : ::testing::Test {
  WatchTest() {
    make(folder() / "a.db");
    make(folder() / "app.log");
    fs::create_directory(elsewhere());
  }
  fs::path folder() const { return temp_.path(); }
  fs::path elsewhere() const { return temp_.path() / "elsewhere"; }
  testing::TempDir temp_;
  std::unique_ptr<ChangeSignal> watch_ = watch_folder(folder(), {"a.db", "b.db"});
};

struct Case {
  const char* what;
  bool moves;
  std::function<void(const fs::path& folder, const fs::path& elsewhere)> act;
};

TEST_F(WatchTest, MovesForEveryChangeAReaderCouldSeeAndOnlyThen) {
  const Case cases[] = {
      {"a write that keeps the size", true, [](auto& f, auto&) { write_at(f / "a.db", 3, "x"); }},
      {"a change of the file's mode", true,
       [](auto& f, auto&) { fs::permissions(f / "a.db", fs::perms::owner_read); }},
      {"a write through a hard link in another folder", true,
       [](auto& f, auto& e) {
         fs::create_hard_link(f / "a.db", e / "link.db");
         write_at(e / "link.db", 0, "y");
       }},
      {"a journal beside the file", true, [](auto& f, auto&) { make(f / "a.db-journal", ""); }},
      {"another file renamed over it", true,
       [](auto& f, auto& e) {
         make(e / "new.db");
         fs::rename(e / "new.db", f / "a.db");
       }},
      {"a write to the file renamed in", true,
       [](auto& f, auto&) { write_at(f / "a.db", 0, "z"); }},
      {"a watched name created", true, [](auto& f, auto&) { make(f / "b.db"); }},
      {"a write to the file created", true, [](auto& f, auto&) { write_at(f / "b.db", 0, "w"); }},
      {"the file deleted", true, [](auto& f, auto&) { fs::remove(f / "a.db"); }},
      {"a read of a watched file", false, [](auto& f, auto&) { std::ifstream(f / "b.db").get(); }},
      {"a write to another file in the folder", false,
       [](auto& f, auto&) { write_at(f / "app.log", 0, "log line"); }},
  };
  ASSERT_TRUE(watch_) << "no folder watch on this system";
  fs::permissions(folder() / "a.db", fs::perms::owner_all);
  for (const auto& c : cases) {
    const auto before = watch_->generation();
    EXPECT_EQ(watch_->generation(), before) << "moved by itself before: " << c.what;
    c.act(folder(), elsewhere());
    EXPECT_EQ(watch_->generation() != before, c.moves) << c.what;
  }
}

TEST_F(WatchTest, AFolderThatWentAwayNeverStandsStill) {
  ASSERT_TRUE(watch_);
  fs::rename(folder(), folder().string() + ".moved");
  const auto first = watch_->generation();
  EXPECT_NE(watch_->generation(), first);
  fs::rename(folder().string() + ".moved", folder());  // for the temporary folder's cleanup
}

TEST_F(WatchTest, ASleeperWakesOnAChangeEvenWhenAnotherCallerReadItFirst) {
  ASSERT_TRUE(watch_);
  for (bool read_by_another : {false, true}) {
    const auto seen = watch_->generation();
    auto woke = std::async(std::launch::async, [&] {
      const auto start = std::chrono::steady_clock::now();
      watch_->wait_beyond(seen, 10s);
      return std::chrono::steady_clock::now() - start;
    });
    std::this_thread::sleep_for(50ms);
    write_at(folder() / "a.db", 0, "q");
    if (read_by_another) watch_->generation();
    ASSERT_EQ(woke.wait_for(5s), std::future_status::ready) << read_by_another;
    EXPECT_LT(woke.get(), 5s);
  }
}

TEST_F(WatchTest, ASleeperWakesWhenInterruptedOrAtItsTime) {
  ASSERT_TRUE(watch_);
  const auto seen = watch_->generation();
  auto start = std::chrono::steady_clock::now();
  watch_->wait_beyond(seen, 80ms);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 80ms);

  auto woke = std::async(std::launch::async, [&] { watch_->wait_beyond(seen, 10s); });
  std::this_thread::sleep_for(50ms);
  watch_->interrupt();
  EXPECT_EQ(woke.wait_for(5s), std::future_status::ready);
}

TEST(FolderWatch, NoneForAFolderThatIsNotThere) {
  EXPECT_EQ(watch_folder("/nonexistent/quillet-folder", {"a.db"}), nullptr);
}

}  // namespace
}  // namespace quillet::platform
