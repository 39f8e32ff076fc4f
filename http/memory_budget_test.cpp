#include "http/memory_budget.h"

#include <gtest/gtest.h>

namespace quillet {
namespace {

TEST(MemoryBudget, HoldsAtMostTheTotalAndEachAddressItsShare) {
  MemoryBudget budget(100, 40);
  auto a = budget.reserve("10.0.0.1", 30);
  ASSERT_TRUE(a);
  EXPECT_FALSE(budget.reserve("10.0.0.1", 11)) << "beyond the address's share";
  EXPECT_TRUE(budget.reserve("10.0.0.1", 10)) << "up to it; given back at once";
  auto b = budget.reserve("10.0.0.2", 40);
  auto c = budget.reserve("10.0.0.3", 30);
  ASSERT_TRUE(b && c);
  EXPECT_EQ(budget.in_use(), 100u);
  EXPECT_FALSE(budget.reserve("10.0.0.4", 1)) << "beyond the whole budget";
  EXPECT_TRUE(budget.reserve("10.0.0.4", 0)) << "nothing always fits";
  a.reset();
  EXPECT_EQ(budget.in_use(), 70u);
  auto d = budget.reserve("10.0.0.4", 30);
  ASSERT_TRUE(d);
  EXPECT_FALSE(d->grow(1));
  EXPECT_EQ(d->bytes(), 30u);
  c.reset();
  EXPECT_TRUE(d->grow(10));
  EXPECT_FALSE(d->grow(1)) << "the address's share again";
  EXPECT_EQ(d->bytes(), 40u);
  MemoryReservation moved = std::move(*d);
  d.reset();  // the moved-from one gives back nothing
  EXPECT_EQ(budget.in_use(), 80u);
  moved = std::move(*b);  // taking another's share gives back the old one
  EXPECT_EQ(budget.in_use(), 40u);
  b.reset();
  EXPECT_EQ(budget.in_use(), 40u);
}

TEST(MemoryBudget, TheHubsBudgetIsSixtyFourMebibytesAQuarterPerAddress) {
  MemoryBudget budget;
  std::vector<MemoryReservation> held;
  for (const char* address : {"a", "b", "c", "d"}) {
    auto share = budget.reserve(address, 16u << 20);
    ASSERT_TRUE(share) << address;
    held.push_back(std::move(*share));
  }
  EXPECT_FALSE(budget.reserve("e", 1));
}

}  // namespace
}  // namespace quillet
