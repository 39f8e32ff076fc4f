#include "access/base32.h"

#include <gtest/gtest.h>

#include "access/access_test_support.h"
#include "access/totp_code.h"
#include "platform/crypto.h"

namespace quillet::testing {
namespace {

// The spellings liboath 2.6.7 accepts and refuses, with the bytes it decodes them to: the
// hub kept liboath's reading when it replaced the library.
struct Spelling {
  std::string text;
  std::optional<std::string> hex;  // nullopt: refused
};

const Spelling spellings[] = {
    {"JBSWY3DPEHPK3PXP", "48656c6c6f21deadbeef"},
    {"jbswy3dpehpk3pxp", "48656c6c6f21deadbeef"},
    {"JBSW Y3DP EHPK 3PXP", "48656c6c6f21deadbeef"},
    {" JBSWY3DPEHPK3PXP ", "48656c6c6f21deadbeef"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZ234567", "00443214c74254b635cf84653a56d7c675be77df"},
    // A last group of 2, 4, 5 or 7 letters, padded or not.
    {"MY", "66"},
    {"MY======", "66"},
    {"MY==", "66"},
    {"MY===", "66"},
    {"MY=====", "66"},
    {"MZXQ", "666f"},
    {"MZXW6", "666f6f"},
    {"MZXW6===", "666f6f"},
    {"MZXW6 ===", "666f6f"},
    {"MZXW6YQ", "666f6f62"},
    {"MZXW6YQ=", "666f6f62"},
    {"MZXW6YTB", "666f6f6261"},
    {"MZXW6YTBOI", "666f6f626172"},
    {"MZXW6YTBOI=====", "666f6f626172"},
    {"MZXW6YTBOI======", "666f6f626172"},
    {"JBSWY3DPEHPK3PX=", "48656c6c6f21deadbe"},
    // Spare bits below the last byte are dropped, not checked.
    {"MZ", "66"},
    {"MZXW7", "666f6f"},
    {"MZXW6YTBOJ", "666f6f626172"},
    // A padded group may be followed by another.
    {"MY======MZXW6YTB", "66666f6f6261"},
    {"", ""},
    {"   ", ""},
    // Refused: groups of 1, 3 or 6 letters, padding that leaves such a group, padding in a
    // group's middle, a group of padding only, blanks other than the space, other letters.
    {"M", std::nullopt},
    {"MYY", std::nullopt},
    {"MZXW6Y", std::nullopt},
    {"MY=", std::nullopt},
    {"MY====", std::nullopt},
    {"MZXW6=", std::nullopt},
    {"MZXW6YQ==", std::nullopt},
    {"AAA=====", std::nullopt},
    {"AAAAAA==", std::nullopt},
    {"A=======", std::nullopt},
    {"MZ=W6YTB", std::nullopt},
    {"=MY", std::nullopt},
    {"========", std::nullopt},
    {"JBSWY3DPEHPK3PXP====", std::nullopt},
    {"MZXW6YTBOI=======", std::nullopt},
    {"JBSWY3DPEHPK3PXP\n", std::nullopt},
    {"JBSWY3DP\tEHPK3PXP", std::nullopt},
    {"MZXW6YTB\r", std::nullopt},
    {"0O", std::nullopt},
    {"1111", std::nullopt},
    {"MZXW6YT_", std::nullopt},
    {"\xc3\xa9"
     "AB",
     std::nullopt},
};

TEST(Base32, ReadsWhatLiboathReads) {
  for (const Spelling& s : spellings) {
    std::optional<std::string> bytes = base32_decode(s.text);
    std::optional<std::string> hex;
    if (bytes) hex = crypto::lower_hex(*bytes);
    EXPECT_EQ(hex, s.hex) << "[" << s.text << "]";
  }
}

// oathtool reads its -b secret with liboath: each spelling gives the same code there and
// here, or is refused by both. The empty secret is the one deliberate difference: its codes
// are anyone's, so the hub refuses it.
TEST(Base32, OathtoolGivesTheSameCodeForEverySpelling) {
  SKIP_WITHOUT_LINUX_TOOLS();
  const auto at = system_clock::from_time_t(1709294410);
  for (const Spelling& s : spellings) {
    if (s.hex && s.hex->empty()) continue;
    std::optional<std::string> expected;
    try {
      expected = run_command("oathtool --totp -b --now '2024-03-01 12:00:10 UTC' '" + s.text +
                             "' 2>/dev/null");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(expected.has_value(), s.hex.has_value()) << "[" << s.text << "]";
    LogCapture quiet;
    EXPECT_EQ(get_current_totp(s.text, at), expected) << "[" << s.text << "]";
  }
}

}  // namespace
}  // namespace quillet::testing
