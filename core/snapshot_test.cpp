#include "core/snapshot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

namespace quillet {
namespace {

TEST(Snapshot, ALoadAfterAPublishSeesTheNewValueOnEveryThread) {
  Snapshot<int> snapshot(std::make_shared<const int>(0));
  std::atomic<int> published{0};
  std::atomic<int> stale{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t)
    readers.emplace_back([&] {
      for (int seen = 0; seen < 200;) {
        const int before = published.load();
        seen = *snapshot.load();
        if (seen < before) ++stale;
      }
    });
  for (int i = 1; i <= 200; ++i) {
    snapshot.publish(i);
    published = i;
  }
  for (auto& r : readers) r.join();
  EXPECT_EQ(stale, 0);
}

TEST(Snapshot, SnapshotsOfOneTypeKeepTheirOwnValues) {
  std::vector<std::unique_ptr<Snapshot<int>>> snapshots;
  for (int i = 0; i < 9; ++i) snapshots.push_back(std::make_unique<Snapshot<int>>());
  for (int round = 0; round < 3; ++round)
    for (int i = 0; i < 9; ++i) {
      if (round == 1) snapshots[i]->publish(i);
      const auto value = snapshots[i]->load();
      if (round == 0)
        EXPECT_EQ(value, nullptr);
      else
        EXPECT_EQ(*value, i);
    }
}

TEST(Snapshot, ASnapshotMadeWhereAnEndedOneWasStartsFromItsOwnValue) {
  std::optional<Snapshot<int>> snapshot;
  snapshot.emplace(std::make_shared<const int>(1));
  ASSERT_EQ(*snapshot->load(), 1);
  snapshot.reset();
  snapshot.emplace(std::make_shared<const int>(2));
  EXPECT_EQ(*snapshot->load(), 2);
}

TEST(Snapshot, AValueLoadedEarlierOutlivesLaterPublishes) {
  Snapshot<std::vector<int>> snapshot;
  snapshot.publish(std::vector<int>{1, 2, 3});
  const auto held = snapshot.load();
  snapshot.publish(std::vector<int>{4});
  EXPECT_EQ(snapshot.load()->size(), 1u);
  EXPECT_EQ(*held, (std::vector<int>{1, 2, 3}));
}

}  // namespace
}  // namespace quillet
