#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "platform/platform.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wine.h"

namespace quillet::platform {
namespace {

TEST(RestrictToOwner, AFreshFileIsOpenToOthersUntilRestricted) {
  testing::TempDir dir;
  const auto file = dir.path() / "secret.txt";
  std::ofstream(file) << "before";
  // Readable by others as a file made under umask 022 is, whatever this test's umask; on
  // Windows the folder's inherited entries (Administrators, SYSTEM) already are others.
  namespace fs = std::filesystem;
  fs::permissions(file, fs::perms::others_read | fs::perms::group_read, fs::perm_options::add);
  EXPECT_FALSE(only_owner_can_access(file));
  restrict_to_owner(file);
  // The owner still reads and writes it.
  std::ofstream(file, std::ios::trunc) << "after";
  std::string text;
  std::ifstream(file) >> text;
  EXPECT_EQ(text, "after");
  if (testing::running_under_wine())
    GTEST_SKIP() << "Wine keeps no access lists on files: it derives them from the Unix mode";
  EXPECT_TRUE(only_owner_can_access(file));
}

TEST(RestrictToOwner, AMissingFileIsAnError) {
  testing::TempDir dir;
  EXPECT_THROW(restrict_to_owner(dir.path() / "missing"), std::system_error);
}

}  // namespace
}  // namespace quillet::platform
