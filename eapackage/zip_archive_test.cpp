#include "eapackage/zip_archive.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>

#include "eapackage/eapackage_test_support.h"

namespace quillet {
namespace {

using testing::read_zip;
using testing::TempDir;

const std::vector<GeneratedFile> files = {
    {"MT4_Master_Sender_EA.mq4", std::string(5000, 'a') + "\nhttp://10.0.0.1:80\n"},
    {"MT4_Slave_Receiver_EA.mq4", "\xEF\xBB\xBF// caf\xC3\xA9\n"},
    {"MT5_Master_Sender_EA.mq5", "x"},
    {"MT5_Slave_Receiver_EA.mq5", "y\n"},
};

std::string run(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  std::string out;
  std::array<char, 4096> chunk;
  size_t n;
  while (pipe && (n = fread(chunk.data(), 1, chunk.size(), pipe.get())) > 0)
    out.append(chunk.data(), n);
  return out;
}

size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(BuildZipArchive, LibzipReadsBackPlainDeflatedOwnerOnlyEntriesInOrder) {
  const time_t before = std::time(nullptr);
  auto entries = read_zip(build_zip_archive(files));
  ASSERT_EQ(entries.size(), files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i].name);
    EXPECT_EQ(entries[i].name, files[i].name);
    EXPECT_EQ(entries[i].content, files[i].content);
    EXPECT_EQ(entries[i].method, ZIP_CM_DEFLATE);
    EXPECT_EQ(entries[i].opsys, ZIP_OPSYS_UNIX);
    EXPECT_EQ(entries[i].attributes, static_cast<uint32_t>(S_IFREG | 0600) << 16);
    // DOS times have two-second steps.
    EXPECT_GE(entries[i].mtime, before - 2);
    EXPECT_LE(entries[i].mtime, std::time(nullptr) + 2);
  }
}

// The DOS date and time of the first local header, read as local time.
time_t first_entry_stamp(const std::string& archive) {
  auto u16 = [&](size_t at) {
    return static_cast<unsigned>(static_cast<unsigned char>(archive[at])) |
           static_cast<unsigned>(static_cast<unsigned char>(archive[at + 1])) << 8;
  };
  const unsigned time = u16(10), date = u16(12);
  std::tm local{};
  local.tm_year = static_cast<int>(date >> 9) + 80;
  local.tm_mon = static_cast<int>((date >> 5) & 15) - 1;
  local.tm_mday = static_cast<int>(date & 31);
  local.tm_hour = static_cast<int>(time >> 11);
  local.tm_min = static_cast<int>((time >> 5) & 63);
  local.tm_sec = static_cast<int>(time & 31) * 2;
  local.tm_isdst = -1;
  return std::mktime(&local);
}

TEST(BuildZipArchive, StampsEntriesWithLocalTime) {
  // A zone far from UTC, so a UTC stamp would be off by hours.
  const char* old_tz = std::getenv("TZ");
  const std::string saved = old_tz ? old_tz : "";
  setenv("TZ", "Asia/Kolkata", 1);
  tzset();
  const time_t now = std::time(nullptr);
  const time_t stamp = first_entry_stamp(build_zip_archive(files));
  old_tz ? setenv("TZ", saved.c_str(), 1) : unsetenv("TZ");
  tzset();
  EXPECT_LE(std::abs(stamp - now), 3);
}

TEST(BuildZipArchive, UnzipSeesTheSameArchive) {
  TempDir dir;
  const auto path = (dir.path() / "mql_files.zip").string();
  std::ofstream(path, std::ios::binary) << build_zip_archive(files);

  EXPECT_EQ(run("unzip -Z -1 " + path),
            "MT4_Master_Sender_EA.mq4\nMT4_Slave_Receiver_EA.mq4\n"
            "MT5_Master_Sender_EA.mq5\nMT5_Slave_Receiver_EA.mq5\n");
  const std::string verbose = run("unzip -Z -v " + path);
  EXPECT_EQ(count(verbose, "compression method:                             deflated"), 4u)
      << verbose;
  EXPECT_EQ(count(verbose, "file system or operating system of origin:      Unix"), 4u);
  EXPECT_EQ(count(verbose, "Unix file attributes (100600 octal):            -rw-------"), 4u);
  EXPECT_EQ(count(verbose, "compression sub-type (deflation):               normal"), 4u);
  EXPECT_EQ(count(verbose, "Central directory entry #"), 4u);
  EXPECT_EQ(count(verbose, "apparent file type:"), 4u);
  EXPECT_EQ(run("unzip -p " + path + " MT4_Slave_Receiver_EA.mq4"), files[1].content);
  EXPECT_EQ(run("unzip -tq " + path), "No errors detected in compressed data of " + path + ".\n");
}

}  // namespace
}  // namespace quillet
