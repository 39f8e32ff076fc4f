// A validated read must answer every change exactly as a fresh read would, whoever made it
// and however it was made, and must not read at all while the file stands still.
#include "store/validated_read.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <random>

#include "platform/folder_watch.h"
#include "store/store_test_support.h"

namespace quillet {
namespace {

using namespace std::chrono_literals;
using testing::TestDataDir;
namespace fs = std::filesystem;

// The table as text, read on a connection of its own; nullopt when the read fails.
std::optional<std::string> read_trades(const fs::path& file) {
  try {
    Database db(file);
    std::string text;
    for (const auto& row : db.query("SELECT ticket, symbol, lot_size FROM trade_details"))
      text += std::to_string(row.integer("ticket")) + row.text("symbol") + "/" +
              std::to_string(row.real("lot_size")) + ";";
    return text;
  } catch (const DbError&) {
    return std::nullopt;
  }
}

std::string file_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each case runs twice: looking at the file on every read, and with a watch of its folder
// that lets an unchanged file go unlooked at.
class ValidatedReadTest : public ::testing::TestWithParam<bool> {
 protected:
  ValidatedReadTest() { insert_rows(file(), 3); }

  fs::path file() const { return data_.dir.open_trades(); }

  // Tickets 1 to n in one commit.
  static void insert_rows(const fs::path& file, int n, const std::string& symbol = "EURUSD") {
    TestDataDir::exec(file,
                      "WITH RECURSIVE t(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM t"
                      " WHERE n < " +
                          std::to_string(n) +
                          ") INSERT INTO trade_details"
                          " SELECT n, '" +
                          symbol + "', 1.0, 'buy' FROM t");
  }

  // What the validated read answers, next to what a fresh read answers at the same moment.
  void expect_as_fresh(const char* what) {
    auto got = get();
    auto fresh = read_trades(file());
    ASSERT_EQ(got != nullptr, fresh.has_value()) << what;
    if (fresh) {
      EXPECT_EQ(*got, *fresh) << what;
    }
  }

  std::shared_ptr<const std::string> get(const std::string& key = {}) {
    return reads_.get(key).value;
  }

  LogCapture quiet_;  // failed reads of broken files log; not what is checked here
  TestDataDir data_;
  std::atomic<int> fresh_reads_{0};
  std::unique_ptr<ChangeSignal> watch_ =
      GetParam() ? platform::watch_folder(data_.dir.route(), {"open_trades.db"}) : nullptr;
  ValidatedRead<std::string> reads_{file(),
                                    [this](const std::string&) {
                                      ++fresh_reads_;
                                      return read_trades(file());
                                    },
                                    watch_.get()};
};

INSTANTIATE_TEST_SUITE_P(LookingAtTheFileOrWatchingIt, ValidatedReadTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Watched" : "Looked"; });

TEST_P(ValidatedReadTest, AnUnchangedFileIsReadOnceAndAnotherKeyReadsAfresh) {
  ASSERT_EQ(watch_ != nullptr, GetParam()) << "no folder watch on this system";
  auto first = get("2026-03-10");
  ASSERT_TRUE(first);
  EXPECT_TRUE(reads_.get("2026-03-10").kept);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(get("2026-03-10"), first);
  EXPECT_EQ(fresh_reads_, 1);
  get("2026-03-11");
  EXPECT_EQ(fresh_reads_, 2);
}

TEST_P(ValidatedReadTest, AWriteThatKeepsTheFileSizeIsSeen) {
  expect_as_fresh("before");
  const auto size = fs::file_size(file());
  TestDataDir::exec(file(), "UPDATE trade_details SET lot_size = 0.5 WHERE ticket = 2");
  ASSERT_EQ(fs::file_size(file()), size);
  expect_as_fresh("after a write of the same size");
  EXPECT_NE(*get(), "1EURUSD/1.000000;2EURUSD/1.000000;3EURUSD/1.000000;");
}

// Coarse file times give back-to-back writes one modification time; the change counter
// still moves. The loop makes many such pairs; the second test pins it without the clock.
TEST_P(ValidatedReadTest, WritesWithinOneModificationTimeTickAreSeen) {
  for (int i = 0; i < 200; ++i) {
    TestDataDir::exec(
        file(), "UPDATE trade_details SET lot_size = " + std::to_string(i) + " WHERE ticket = 1");
    expect_as_fresh("after a quick write");
  }
}

TEST_P(ValidatedReadTest, TheChangeCounterAloneTellsTwoWritesApart) {
  FingerprintTaker taker(file());
  TestDataDir::exec(file(), "UPDATE trade_details SET lot_size = 2 WHERE ticket = 1");
  auto first = taker.take();
  TestDataDir::exec(file(), "UPDATE trade_details SET lot_size = 3 WHERE ticket = 1");
  auto second = taker.take();
  ASSERT_TRUE(first && second);
  second->stamp.modified_ns = first->stamp.modified_ns;  // as if in one tick
  second->stamp.changed_ns = first->stamp.changed_ns;
  EXPECT_EQ(second->stamp.size, first->stamp.size);
  EXPECT_NE(*first, *second);
}

TEST_P(ValidatedReadTest, AFileDeletedAndCreatedAgainIsSeen) {
  // Two twins: the same schema, the same number of commits and the same size, other rows;
  // each new file even gets the modification time of the one it replaces.
  TestDataDir twin;
  insert_rows(twin.dir.open_trades(), 3, "GBPUSD");
  const fs::path ours = data_.temp.path() / "ours.db";
  fs::copy_file(file(), ours);
  ASSERT_EQ(fs::file_size(twin.dir.open_trades()), fs::file_size(file()));
  expect_as_fresh("before");
  for (int round = 0; round < 20; ++round) {
    struct stat old;
    ASSERT_EQ(::stat(file().c_str(), &old), 0);
    fs::remove(file());
    fs::copy_file(round % 2 ? ours : twin.dir.open_trades(), file());
    const timespec times[2] = {old.st_atim, old.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, file().c_str(), times, 0), 0);
    expect_as_fresh("after the file was created again");
  }
}

TEST_P(ValidatedReadTest, AFileReplacedByGarbageOfTheSameSizeIsSeen) {
  expect_as_fresh("before");
  const auto size = fs::file_size(file());
  std::mt19937 random(7);
  {
    // In place, keeping the database header: identity, size and header unchanged.
    std::fstream f(file(), std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(100);
    for (std::uintmax_t i = 100; i < size; ++i) f.put(static_cast<char>(random()));
  }
  ASSERT_EQ(fs::file_size(file()), size);
  expect_as_fresh("after garbage behind the header");
  ASSERT_FALSE(get());

  fs::path garbage = file().string() + ".garbage";
  {
    std::ofstream f(garbage, std::ios::binary);
    for (std::uintmax_t i = 0; i < size; ++i) f.put(static_cast<char>(random()));
  }
  fs::rename(garbage, file());
  expect_as_fresh("after a whole file of garbage");
}

// A writer killed in the middle of a transaction that had already written pages into the
// file: the hot journal beside it is what tells that the file holds uncommitted pages.
TEST_P(ValidatedReadTest, AHotJournalLeftByAKilledWriterIsRolledBackAsAFreshReadWould) {
  TestDataDir::exec(file(), "DELETE FROM trade_details");
  insert_rows(file(), 3000);
  const auto before = get();
  ASSERT_TRUE(before);
  const std::string original_bytes = file_bytes(file());

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    sqlite3* db = nullptr;
    sqlite3_open(file().c_str(), &db);
    // A one-page cache makes the transaction spill its pages into the file before commit.
    sqlite3_exec(db, "PRAGMA cache_size = 1; BEGIN; UPDATE trade_details SET symbol = 'XAUUSD'",
                 nullptr, nullptr, nullptr);
    raise(SIGKILL);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  const fs::path journal = file().string() + "-journal";
  ASSERT_TRUE(fs::exists(journal) && fs::file_size(journal) > 0);
  ASSERT_NE(file_bytes(file()), original_bytes)
      << "the killed writer left the file as it was; the test would prove nothing";

  EXPECT_EQ(*get(), *before);
  expect_as_fresh("after the rollback");
}

TEST_P(ValidatedReadTest, AWriterAtWorkOrWalModeMakesEveryReadFresh) {
  get();
  {
    Database writer(file());
    writer.begin();
    writer.execute("UPDATE trade_details SET lot_size = 9 WHERE ticket = 1");
    const int before = fresh_reads_;
    expect_as_fresh("beside a writer's journal");
    expect_as_fresh("beside a writer's journal, again");
    EXPECT_EQ(fresh_reads_, before + 2);
  }
  TestDataDir::exec(file(), "PRAGMA journal_mode = WAL");
  TestDataDir::exec(file(), "UPDATE trade_details SET lot_size = 7 WHERE ticket = 1");
  ASSERT_FALSE(fs::exists(file().string() + "-wal"));  // checkpointed as the last one closed
  const int in_wal = fresh_reads_;
  expect_as_fresh("in WAL mode");
  expect_as_fresh("in WAL mode, again");
  EXPECT_EQ(fresh_reads_, in_wal + 2);
}

TEST(FingerprintTaker, ProvesNothingBesideAJournalOrAWalOrForAnotherFile) {
  TestDataDir data;
  const fs::path file = data.dir.open_trades();
  FingerprintTaker taker(file);
  EXPECT_TRUE(taker.take());
  std::ofstream(file.string() + "-journal") << "x";
  EXPECT_FALSE(taker.take());
  fs::resize_file(file.string() + "-journal", 0);  // what journal_mode=TRUNCATE leaves
  EXPECT_TRUE(taker.take());
  std::ofstream(file.string() + "-wal");
  EXPECT_FALSE(taker.take());
  fs::remove(file.string() + "-wal");
  EXPECT_TRUE(taker.take());
  std::ofstream(data.temp.path() / "notes.txt") << std::string(4096, 'n');
  EXPECT_FALSE(FingerprintTaker(data.temp.path() / "notes.txt").take());
  EXPECT_FALSE(FingerprintTaker(data.temp.path() / "missing.db").take());
  EXPECT_FALSE(FingerprintTaker(data.temp.path()).take());
}

TEST_P(ValidatedReadTest, ALockHeldByAnotherProgramServesTheLastCommittedStateAtOnce) {
  const auto kept = get();
  Database holder(file());
  holder.execute("BEGIN EXCLUSIVE");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(get(), kept);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

TEST_P(ValidatedReadTest, AFailedReadIsNeverKept) {
  fs::rename(file(), file().string() + ".away");
  EXPECT_FALSE(get());
  fs::rename(file().string() + ".away", file());
  expect_as_fresh("after the file came back");
}

}  // namespace
}  // namespace quillet
