#include "http/connection_slots.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillet {
namespace {

using Stage = ConnectionSlots::Stage;

// Connections with names; `closed` lists the ones the slots asked to close, in order.
struct Clients {
  ConnectionSlots slots;
  std::vector<std::string> closed;
  std::vector<std::pair<std::string, ConnectionSlots::Held>> held;

  ConnectionSlots::Slot* open(const std::string& address, const std::string& name) {
    auto slot = slots.take(address, [this, name] { closed.push_back(name); });
    if (!slot) return nullptr;
    held.emplace_back(name, std::move(slot));
    return held.back().second.get();
  }
  /// The connection `name` has ended.
  void end(const std::string& name) {
    std::erase_if(held, [&](const auto& entry) { return entry.first == name; });
  }
};

TEST(ConnectionSlots, AnAddressHoldsAtMostItsShare) {
  Clients c{ConnectionSlots(10, 2, 1)};
  EXPECT_TRUE(c.open("a", "a1"));
  EXPECT_TRUE(c.open("a", "a2"));
  EXPECT_FALSE(c.open("a", "a3"));
  EXPECT_TRUE(c.open("b", "b1"));
  EXPECT_EQ(c.slots.held_by("a"), 2u);
  c.end("a1");
  EXPECT_EQ(c.slots.held_by("a"), 1u);
  EXPECT_TRUE(c.open("a", "a3"));
  EXPECT_EQ(c.slots.held(), 3u);
  EXPECT_TRUE(c.closed.empty());
}

// When every place is held a new connection takes that of the oldest connection that has
// not delivered a whole request, so a client holding half-sent requests cannot keep others
// out; connections at work on a request are never closed for it.
TEST(ConnectionSlots, WhenFullTheOldestIncompleteConnectionMakesRoom) {
  Clients c{ConnectionSlots(4, 10, 1)};
  c.slots.set_stage(*c.open("x", "working"), Stage::working);
  c.slots.set_stage(*c.open("x", "half sent"), Stage::receiving);
  c.open("x", "silent");
  EXPECT_TRUE(c.open("y", "new 1"));
  EXPECT_TRUE(c.closed.empty()) << "nothing is closed while there is room";
  EXPECT_TRUE(c.open("y", "new 2"));
  EXPECT_EQ(c.closed, std::vector<std::string>{"half sent"});
  // Closed ones hold their place until they end: beyond the headroom a new one from the
  // address holding the most is refused, and a refusal closes nothing.
  EXPECT_FALSE(c.open("x", "new 3"));
  EXPECT_EQ(c.closed, std::vector<std::string>{"half sent"});
  c.end("half sent");
  for (const char* oldest : {"silent", "new 1", "new 2"}) {
    EXPECT_TRUE(c.open("y", std::string("after ") + oldest));
    EXPECT_EQ(c.closed.back(), oldest);
    c.end(oldest);
  }
  EXPECT_EQ(c.slots.held(), 4u);
}

// A receiver that has just connected has sent nothing yet, like the flood around it; the
// address holding the most connections gives up its oldest, so the flood replaces itself
// even once the receiver's connection is the oldest of all.
TEST(ConnectionSlots, TheAddressHoldingTheMostGivesUpItsOldest) {
  Clients c{ConnectionSlots(3, 10, 1)};
  c.open("r", "receiver");
  c.open("x", "flood 1");
  c.open("x", "flood 2");
  for (int i = 3; i <= 6; ++i) {
    ASSERT_TRUE(c.open("x", "flood " + std::to_string(i)));
    EXPECT_EQ(c.closed.back(), "flood " + std::to_string(i - 2));
    c.end(c.closed.back());
  }
  // Of two addresses holding as many, the one whose connection waited longest gives it up.
  c.open("y", "late");
  c.end("flood 6");
  EXPECT_TRUE(c.open("y", "later"));
  EXPECT_EQ(c.closed.back(), "receiver");
}

// A flood that reopens every connection it loses keeps the closed ones that have not ended
// at the headroom; a second headroom is kept for the other addresses.
TEST(ConnectionSlots, ASecondHeadroomIsKeptForAddressesOtherThanTheHeaviest) {
  Clients c{ConnectionSlots(3, 10, 1)};
  for (const char* name : {"x1", "x2", "x3", "x4"}) ASSERT_TRUE(c.open("x", name));
  EXPECT_EQ(c.closed, std::vector<std::string>{"x1"});
  EXPECT_FALSE(c.open("x", "x5")) << "the flood's own headroom is taken";
  EXPECT_TRUE(c.open("r", "receiver"));
  EXPECT_EQ(c.closed, (std::vector<std::string>{"x1", "x2"}));
  EXPECT_FALSE(c.open("s", "another")) << "both headrooms are taken";
  c.end("x1");
  c.end("x2");
  EXPECT_TRUE(c.open("x", "x5"));
  EXPECT_EQ(c.slots.held(), 4u);
}

// A receiver kept alive between its polls is closed only when no connection without a
// whole request is left: a flood of unfinished requests replaces itself, not receivers.
TEST(ConnectionSlots, ServedIdleConnectionsAreClosedAfterEveryIncompleteOne) {
  Clients c{ConnectionSlots(3, 10, 1)};
  ConnectionSlots::Slot* receiver = c.open("r", "receiver");
  c.open("x", "silent");
  c.slots.set_stage(*c.open("x", "half body"), Stage::receiving);
  c.slots.set_stage(*receiver, Stage::working);
  c.slots.set_stage(*receiver, Stage::waiting);  // replied: idle, and the oldest of all
  auto flood = [&c](int from, int to) {
    for (int i = from; i <= to; ++i) {
      ASSERT_TRUE(c.open("x", "flood " + std::to_string(i)));
      c.end(c.closed.back());
    }
  };
  flood(1, 4);
  EXPECT_EQ(c.closed, (std::vector<std::string>{"silent", "half body", "flood 1", "flood 2"}));
  // Part way through its next request it is incomplete again, but the flood's address holds
  // more connections: the flood keeps replacing itself.
  c.slots.set_stage(*receiver, Stage::receiving);
  flood(5, 7);
  EXPECT_EQ(c.closed, (std::vector<std::string>{"silent", "half body", "flood 1", "flood 2",
                                                "flood 3", "flood 4", "flood 5"}));
  // With every other connection at work the oldest idle one makes room.
  for (auto& [name, slot] : c.held) c.slots.set_stage(*slot, Stage::working);
  c.slots.set_stage(*c.held.front().second, Stage::waiting);
  const std::string idle = c.held.front().first;
  EXPECT_TRUE(c.open("y", "new"));
  EXPECT_EQ(c.closed.back(), idle);
}

// A connection asked to make room while its request arrives finishes that request first:
// at work and after its reply it still holds its place, within the headroom, until it ends,
// and it is not asked again.
TEST(ConnectionSlots, AConnectionAskedToMakeRoomHoldsItsPlaceUntilItEnds) {
  Clients c{ConnectionSlots(2, 10, 1)};
  ConnectionSlots::Slot* arriving = c.open("x", "arriving");
  c.slots.set_stage(*arriving, Stage::receiving);
  c.open("x", "silent");
  ASSERT_TRUE(c.open("x", "new"));
  EXPECT_EQ(c.closed, std::vector<std::string>{"arriving"});
  c.slots.set_stage(*arriving, Stage::working);
  c.slots.set_stage(*arriving, Stage::waiting);  // replied; it ends now
  EXPECT_EQ(c.slots.held(), 3u);
  EXPECT_FALSE(c.open("x", "x again")) << "the headroom holds it";
  EXPECT_TRUE(c.open("y", "other"));
  EXPECT_EQ(c.closed, (std::vector<std::string>{"arriving", "silent"}));
  c.end("arriving");
  c.end("silent");
  EXPECT_EQ(c.slots.held(), 2u);
}

TEST(ConnectionSlots, EveryPlaceAtWorkRefusesTheNextAndStopClosesTheWaiting) {
  Clients c{ConnectionSlots(2, 10, 0)};
  for (const char* name : {"one", "two"}) c.slots.set_stage(*c.open("x", name), Stage::working);
  EXPECT_FALSE(c.open("y", "three"));
  EXPECT_TRUE(c.closed.empty());
  c.slots.set_stage(*c.held[1].second, Stage::waiting);
  c.slots.close_waiting();
  EXPECT_EQ(c.closed, std::vector<std::string>{"two"});
}

}  // namespace
}  // namespace quillet
