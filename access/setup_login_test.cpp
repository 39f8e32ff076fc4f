#include "access/setup_login.h"

#include <fstream>
#include <regex>
#include <sstream>

#include "access/access_test_support.h"
#include "core/log.h"
#include "platform/dotenv.h"
#include "platform/platform.h"
#include "tests/support/wine.h"

namespace quillet::testing {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

class SetupLoginTest : public AccessTest {
 protected:
  void SetUp() override {
    if (auto outer = find_dotenv(dir.path().parent_path()))
      GTEST_SKIP() << "a .env above the temporary folder would be found: " << *outer;
  }

  size_t rows() { return Database(db).query("SELECT * FROM login_data").size(); }
};

TEST_F(SetupLoginTest, CreatesTheLoginRecordOnlyWhenTheTableIsEmpty) {
  EXPECT_EQ(ensure_login_record(db), LoginRecordSetup::created);
  std::string secret = stored_key();
  EXPECT_EQ(ensure_login_record(db), LoginRecordSetup::already_present);
  EXPECT_EQ(rows(), 1u);
  EXPECT_EQ(stored_key(), secret);
}

TEST_F(SetupLoginTest, MissingTableIsReportedAsFailed) {
  LogCapture log;
  EXPECT_EQ(ensure_login_record(dir.path() / "other.db"), LoginRecordSetup::failed);
  EXPECT_TRUE(log.contains("ERROR:root:add_login_data: no such table: login_data"));
}

TEST_F(SetupLoginTest, WritesAnOwnerOnlyEnvWithARandomKey) {
  SecretKeyResult result = ensure_secret_key(dir.path(), false);
  ASSERT_EQ(result.outcome, SecretKeySetup::written) << result.error;
  EXPECT_EQ(result.env_file, dir.path() / ".env");
  std::string text = read_file(result.env_file);
  EXPECT_TRUE(std::regex_match(text, std::regex("SECRET_KEY=[0-9a-f]{64}\n"))) << text;
  // Wine keeps no access lists on files (it derives them from the Unix mode).
  if (!running_under_wine()) {
    EXPECT_TRUE(platform::only_owner_can_access(result.env_file));
  }
  TempDir other;
  ASSERT_EQ(ensure_secret_key(other.path(), false).outcome, SecretKeySetup::written);
  EXPECT_NE(read_file(other.path() / ".env"), text);
  // Running again finds the file and leaves it alone.
  EXPECT_EQ(ensure_secret_key(dir.path(), false).outcome, SecretKeySetup::env_file_found);
  EXPECT_EQ(read_file(result.env_file), text);
  std::string key = text.substr(11, 64);
  EXPECT_EQ(joined(login_setup_messages(LoginRecordSetup::created, result)).find(key),
            std::string::npos);
}

TEST_F(SetupLoginTest, EnvInAParentOrKeyInTheEnvironmentWritesNothing) {
  fs::path work = dir.path() / "work";
  fs::create_directories(work);
  std::ofstream(dir.path() / ".env") << "SECRET_KEY=kept\n";
  SecretKeyResult found = ensure_secret_key(work, false);
  EXPECT_EQ(found.outcome, SecretKeySetup::env_file_found);
  EXPECT_EQ(found.env_file, dir.path() / ".env");
  fs::remove(dir.path() / ".env");
  EXPECT_EQ(ensure_secret_key(work, true).outcome, SecretKeySetup::in_environment);
  EXPECT_FALSE(fs::exists(work / ".env"));
}

TEST_F(SetupLoginTest, MessagesPointAtTheEnrolmentPageAndNeverCarryTheSecret) {
  ASSERT_EQ(ensure_login_record(db), LoginRecordSetup::created);
  SecretKeyResult written = ensure_secret_key(dir.path(), false);
  std::string text = joined(login_setup_messages(LoginRecordSetup::created, written));
  EXPECT_NE(text.find("/create_totp"), std::string::npos) << text;
  EXPECT_NE(text.find((dir.path() / ".env").string()), std::string::npos) << text;
  EXPECT_EQ(text.find(stored_key()), std::string::npos);
}

}  // namespace
}  // namespace quillet::testing
