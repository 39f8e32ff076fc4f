#include "platform/crypto.h"

#include <gtest/gtest.h>

#include <set>

namespace quillet::crypto {
namespace {

std::string repeated(char byte, std::size_t count) { return std::string(count, byte); }

std::string bytes_1_to_25() {
  std::string key;
  for (char b = 1; b <= 25; ++b) key += b;
  return key;
}

const std::string larger_than_block_key_first =
    "Test Using Larger Than Block-Size Key - Hash Key First";

struct MacCase {
  const char* name;
  std::string key;
  std::string message;
  std::string expected_hex;  // a prefix where the RFC truncates the output
};

TEST(Crypto, HmacSha1MatchesRfc2202) {
  const MacCase cases[] = {
      {"1", repeated('\x0b', 20), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
      {"2", "Jefe", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
      {"3", repeated('\xaa', 20), repeated('\xdd', 50), "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
      {"4", bytes_1_to_25(), repeated('\xcd', 50), "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
      {"5", repeated('\x0c', 20), "Test With Truncation",
       "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
      {"6", repeated('\xaa', 80), larger_than_block_key_first,
       "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
      {"7", repeated('\xaa', 80),
       "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
       "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
      {"empty key and message", "", "", "fbdb1d1b18aa6c08324b7d64b71fb76370690e1d"},
  };
  for (const MacCase& c : cases)
    EXPECT_EQ(lower_hex(as_bytes(hmac_sha1(c.key, c.message))), c.expected_hex) << c.name;
}

TEST(Crypto, HmacSha256MatchesRfc4231) {
  const MacCase cases[] = {
      {"1", repeated('\x0b', 20), "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"2", "Jefe", "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {"3", repeated('\xaa', 20), repeated('\xdd', 50),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {"4", bytes_1_to_25(), repeated('\xcd', 50),
       "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {"5 (truncated to 128 bits)", repeated('\x0c', 20), "Test With Truncation",
       "a3b6167473100ee06e0c796c2955552b"},
      {"6", repeated('\xaa', 131), larger_than_block_key_first,
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {"7", repeated('\xaa', 131),
       "This is a test using a larger than block-size key and a larger than block-size data. "
       "The key needs to be hashed before being used by the HMAC algorithm.",
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
      {"empty key and message", "", "",
       "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
  };
  for (const MacCase& c : cases)
    EXPECT_TRUE(lower_hex(as_bytes(hmac_sha256(c.key, c.message))).starts_with(c.expected_hex))
        << c.name;
}

TEST(Crypto, Sha256MatchesFips180Examples) {
  const std::pair<std::string, const char*> cases[] = {
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {repeated('a', 1000000), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& [data, expected] : cases)
    EXPECT_EQ(lower_hex(as_bytes(sha256(data))), expected) << data.substr(0, 20);
}

TEST(Crypto, RandomBytesHaveTheLengthAskedAndDiffer) {
  EXPECT_EQ(random_bytes(0), "");
  std::set<std::string> draws;
  for (int i = 0; i < 20; ++i) {
    std::string bytes = random_bytes(16);
    ASSERT_EQ(bytes.size(), 16u);
    draws.insert(bytes);
  }
  EXPECT_EQ(draws.size(), 20u);
  // Every byte value turns up in a large draw: nothing is masked or stuck.
  std::string large = random_bytes(1 << 16);
  EXPECT_EQ(std::set<char>(large.begin(), large.end()).size(), 256u);
}

TEST(Crypto, ConstantTimeEqualComparesEveryByteAndTheLength) {
  const struct {
    std::string a, b;
    bool equal;
  } cases[] = {
      {"", "", true},
      {"abc", "abc", true},
      {std::string("a\0c", 3), std::string("a\0c", 3), true},
      {"abc", "abd", false},
      {"abc", "xbc", false},
      {"abc", "ab", false},
      {"", "a", false},
      {std::string("a\0", 2), "a", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(constant_time_equal(c.a, c.b), c.equal) << "[" << c.a << "] [" << c.b << "]";
}

TEST(Crypto, LowerHexWritesTwoDigitsPerByte) {
  EXPECT_EQ(lower_hex(std::string("\x00\x0f\xa0\xff", 4)), "000fa0ff");
  EXPECT_EQ(lower_hex(""), "");
}

}  // namespace
}  // namespace quillet::crypto
