#include "platform/dotenv.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "core/log.h"
#include "platform/platform.h"
#include "tests/support/temp_dir.h"

namespace quillet {
namespace {

using Entries = std::vector<DotenvEntry>;

TEST(ParseDotenv, ReadsTheUsualForms) {
  LogCapture quiet;  // the malformed lines below warn
  struct Case {
    const char* text;
    Entries entries;
  };
  const std::vector<Case> cases = {
      {"SECRET_KEY=abc123\n", {{"SECRET_KEY", "abc123"}}},
      {"# comment\n\n   \nA=1\r\nB=2", {{"A", "1"}, {"B", "2"}}},
      {"export SECRET_KEY = spaced value  \n", {{"SECRET_KEY", "spaced value"}}},
      {"A=bare # comment\nB=a#b\nC=", {{"A", "bare"}, {"B", "a#b"}, {"C", ""}}},
      {"A='lit $x \\n # not a comment' # c\n", {{"A", "lit $x \\n # not a comment"}}},
      {R"(A="tab\tnl\nq\"bs\\x\y")", {{"A", "tab\tnl\nq\"bs\\x\\y"}}},
      {"A=\"two\nlines\"\nB=3\n", {{"A", "two\nlines"}, {"B", "3"}}},
      {"BARE_KEY\nexport=1\n", {{"export", "1"}}},
      {"A=\"x\"=junk\n= nokey\nB=\"open\nC=ok\n", {{"C", "ok"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_dotenv(c.text), c.entries);
  }
}

TEST(ParseDotenv, WarnsWithTheLineNumberButNeverTheText) {
  LogCapture log;
  EXPECT_EQ(parse_dotenv("OK=1\nSECRET_KEY=\"unclosed\n"), (Entries{{"OK", "1"}}));
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{"WARNING:root:.env: could not parse the statement on line 2"});
}

class LoadDotenv : public ::testing::Test {
 protected:
  void TearDown() override {
    for (const char* name : {"QUILLET_DOTENV_A", "QUILLET_DOTENV_B"}) {
#ifdef _WIN32
      _putenv_s(name, "");  // an empty value removes the variable
#else
      ::unsetenv(name);
#endif
    }
  }
  static void write(const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << text;
  }
  static std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "<unset>";
  }
  testing::TempDir dir;
};

TEST_F(LoadDotenv, FindsTheFileInAParentAndKeepsTheEnvironmentsValues) {
  write(dir.path() / ".env", "QUILLET_DOTENV_A=from-file\nQUILLET_DOTENV_B=from-file\n");
  platform::set_env_if_unset("QUILLET_DOTENV_A", "from-environment");
  std::filesystem::create_directories(dir.path() / "work" / "deeper");
  load_dotenv(dir.path() / "work" / "deeper");
  EXPECT_EQ(env("QUILLET_DOTENV_A"), "from-environment");
  EXPECT_EQ(env("QUILLET_DOTENV_B"), "from-file");
}

TEST_F(LoadDotenv, TheNearestFileWinsAndTheSearchStopsThere) {
  write(dir.path() / ".env", "QUILLET_DOTENV_A=outer\nQUILLET_DOTENV_B=outer\n");
  write(dir.path() / "work" / ".env", "QUILLET_DOTENV_A=inner\n");
  load_dotenv(dir.path() / "work");
  EXPECT_EQ(env("QUILLET_DOTENV_A"), "inner");
  EXPECT_EQ(env("QUILLET_DOTENV_B"), "<unset>");
}

TEST_F(LoadDotenv, NoFileIsNotReported) {
  LogCapture log;
  std::filesystem::create_directories(dir.path() / "empty");
  load_dotenv(dir.path() / "empty");
  EXPECT_TRUE(log.lines().empty());
}

}  // namespace
}  // namespace quillet
