#include "access/revoked_tokens.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace quillet::testing {
namespace {

using std::chrono::system_clock;
using namespace std::chrono_literals;

const system_clock::time_point t0 = system_clock::from_time_t(1709294410);

TEST(RevokedTokens, RevokedUntilTheWholeSecondOfItsExpiryHasPassed) {
  RevokedTokens revoked;
  revoked.revoke("a", t0 + 10s, t0);
  EXPECT_TRUE(revoked.is_revoked("a", t0));
  EXPECT_FALSE(revoked.is_revoked("b", t0));
  EXPECT_TRUE(revoked.is_revoked("a", t0 + 10s + 999ms));  // the token itself still verifies
  EXPECT_FALSE(revoked.is_revoked("a", t0 + 11s));
}

TEST(RevokedTokens, EachTokenIsUsedOnceEvenWhenTriedAtOnce) {
  RevokedTokens revoked;
  std::vector<int> won(16);
  {
    std::vector<std::jthread> users;
    for (int& w : won) users.emplace_back([&] { w = revoked.use_once("r", t0 + 1h, t0); });
  }
  EXPECT_EQ(std::count(won.begin(), won.end(), 1), 1);
  EXPECT_TRUE(revoked.is_revoked("r", t0));
  revoked.revoke("s", t0 + 1h, t0);
  EXPECT_FALSE(revoked.use_once("s", t0 + 1h, t0));  // revoked at logout
}

TEST(RevokedTokens, MemoryIsBoundedAndFreedAtExpiry) {
  RevokedTokens revoked(2);
  EXPECT_TRUE(revoked.use_once("a", t0 + 5s, t0));
  EXPECT_TRUE(revoked.use_once("b", t0 + 7s, t0));
  EXPECT_FALSE(revoked.use_once("c", t0 + 7s, t0)) << "full: refused rather than grown";
  revoked.revoke("d", t0 + 7s, t0);  // logouts always count
  EXPECT_TRUE(revoked.is_revoked("d", t0));
  EXPECT_FALSE(revoked.use_once("c", t0 + 7s, t0 + 6s)) << "only a has expired";
  EXPECT_TRUE(revoked.use_once("c", t0 + 9s, t0 + 8s)) << "a, b and d have expired";
  EXPECT_FALSE(revoked.is_revoked("d", t0 + 8s));
}

}  // namespace
}  // namespace quillet::testing
