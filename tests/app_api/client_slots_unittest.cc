#include "app/api/client_slots.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app/api/taken_bytes.h"
#include "app/api/ws_server.h"
#include "tests/app_api/server_fixture.h"

namespace {

// One connection of a table: how it is listed, and what its client took at
// each look (once a second, from |firstLookMs| on).
struct Candidate {
  const char* name;
  enum { kWaiting, kAnswering } list;
  int64_t sinceMs;  // accepted, or its answer began
  std::vector<uint64_t> takenAt;  // bytes taken so far, at each look
  bool handedMore = false;        // its socket accepted more since
};

// Who gives way at |nowMs|, |turns| turns of the loop after they were
// listed, among |candidates| (in the order they were listed): the name of
// the one chosen, or "" for none.
std::string Chosen(const std::vector<Candidate>& candidates, int64_t nowMs, int turns) {
  ClientSlots slots(16);
  std::vector<SlotLink> links(candidates.size(), SlotLink{});
  std::vector<TakenBytes> taken(candidates.size());
  for (size_t i = 0; i < candidates.size(); ++i) {
    const Candidate& c = candidates[i];
    slots.Opened();
    slots.Accepted(&links[i], nullptr, c.sinceMs);
    if (c.list == Candidate::kAnswering) {
      slots.StartAnswering(&links[i], nullptr, &taken[i], c.sinceMs);
      // The socket was handed a megabyte beyond what the client took in
      // the end.
      const uint64_t handed = (c.takenAt.empty() ? 0 : c.takenAt.back()) + (1 << 20);
      taken[i].Handed(handed);
      int64_t at = c.sinceMs;
      for (uint64_t total : c.takenAt) {
        at += 1000;
        bool took = false;
        taken[i].Record(handed - total, at, &took);
      }
      if (c.handedMore) taken[i].Handed(4 << 20);
    }
  }
  for (int i = 0; i < turns; ++i) slots.NextTurn();
  const SlotLink* chosen = slots.Choose(nowMs);
  for (size_t i = 0; i < candidates.size(); ++i) {
    if (chosen == &links[i]) return candidates[i].name;
  }
  return "";
}

TEST(ClientSlotsTest, WhoGivesWay) {
  constexpr int64_t kLater = 100000;  // long after every connection began
  struct Case {
    const char* what;
    std::vector<Candidate> candidates;
    int64_t nowMs;
    const char* expected;
    int turns = 3;
  };
  const Case cases[] = {
      {"a waiting client before any answer, the one waiting longest first",
       {{"reading", Candidate::kAnswering, 1000, {100000, 200000, 300000, 400000}},
        {"stopped", Candidate::kAnswering, 1000, {100000, 100000, 100000, 100000}},
        {"silent", Candidate::kWaiting, 2000, {}},
        {"silent later", Candidate::kWaiting, 3000, {}}},
       kLater,
       "silent"},
      {"a connection just accepted is left its request's time",
       {{"silent", Candidate::kWaiting, kLater - ClientSlots::kProtectMs / 2, {}},
        {"stopped", Candidate::kAnswering, 1000, {5000, 5000, 5000, 5000}}},
       kLater,
       "stopped"},
      {"...and gives way once that is over",
       {{"silent", Candidate::kWaiting, kLater - ClientSlots::kProtectMs, {}},
        {"stopped", Candidate::kAnswering, 1000, {5000, 5000, 5000, 5000}}},
       kLater,
       "silent"},
      {"only connections just accepted: none",
       {{"new", Candidate::kWaiting, kLater - 10, {}},
        {"newer", Candidate::kWaiting, kLater - 5, {}}},
       kLater,
       ""},
      {"however long ago, while the loop has not yet had the turn to read "
       "its request",
       {{"silent", Candidate::kWaiting, 1000, {}},
        {"stopped", Candidate::kAnswering, 1000, {5000, 5000, 5000, 5000}}},
       kLater,
       "stopped",
       1},
      {"an answer just begun is left its client's moment to take it",
       {{"answered just now", Candidate::kAnswering, kLater - ClientSlots::kProtectMs / 2, {}},
        {"slow", Candidate::kAnswering, 1000, {1000, 2000, 3000, 4000}}},
       kLater,
       "slow"},
      {"the fewest bytes taken lately",
       {{"fast", Candidate::kAnswering, 1000, {1000000, 2000000, 3000000, 4000000}},
        {"slow", Candidate::kAnswering, 1000, {1000, 2000, 3000, 4000}},
        {"medium", Candidate::kAnswering, 1000, {10000, 20000, 30000, 40000}}},
       kLater,
       "slow"},
      {"a stopped reader before a slow one, on either path: what its socket "
       "still accepted does not count",
       {{"slow", Candidate::kAnswering, 1000, {1000, 2000, 3000, 4000}},
        {"stopped", Candidate::kAnswering, 1000, {1000000, 1000000, 1000000, 1000000}, true}},
       kLater,
       "stopped"},
      {"a stopped reader before a reader whose window stayed shut since it "
       "last took bytes, however long ago the stopped one began",
       {{"shut window", Candidate::kAnswering, 1000, {100000, 200000, 200000, 200000, 200000}},
        {"stopped", Candidate::kAnswering, 500, {100000, 100000, 100000, 100000, 100000}}},
       kLater,
       "stopped"},
      {"of two that took nothing lately, the one whose answer began first",
       {{"began later", Candidate::kAnswering, 5000, {}},
        {"began first", Candidate::kAnswering, 2000, {}}},
       kLater,
       "began first"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Chosen(c.candidates, c.nowMs, c.turns), c.expected) << c.what;
  }
}

TEST(ClientSlotsTest, RecentBytesAreThoseTheClientTook) {
  TakenBytes taken;
  bool took = false;
  taken.Handed(100000);
  // Handed, none taken yet: nothing counts.
  EXPECT_EQ(taken.Recent(), 0u);
  taken.Record(100000, 1000, &took);
  EXPECT_FALSE(took);
  taken.Record(60000, 2000, &took);
  EXPECT_TRUE(took);
  EXPECT_EQ(taken.Recent(), 40000u);
  EXPECT_EQ(taken.LastTookMs(), 2000);
  // More handed (the socket's buffer grew) while the client stopped: the
  // last looks forget what it took before.
  taken.Handed(1 << 20);
  for (int64_t at : {3000, 4000, 5000}) taken.Record(60000 + (1 << 20), at, &took);
  EXPECT_FALSE(took);
  EXPECT_EQ(taken.Recent(), 0u);
  EXPECT_EQ(taken.LastTookMs(), 2000);
  // More held than counted (a write not counted): counted as handed.
  taken.Record(4 << 20, 6000, &took);
  EXPECT_FALSE(took);
  EXPECT_TRUE(taken.MayHold());
}

// The descriptors counted, those of the library's sides and of connections
// being closed included, keep new connections out as the connections do.
TEST(ClientSlotsTest, RoomCountsConnectionsAndDescriptors) {
  const size_t budget = WebsocketServer::DescriptorBudget(1024);
  const size_t limit = WebsocketServer::FitConnections(WebsocketServer::kMaxConnections, 1024);
  EXPECT_EQ(budget, 1024 - WebsocketServer::kReservedDescriptors);
  EXPECT_EQ(limit, budget / WebsocketServer::kDescriptorsPerConnection);
  ClientSlots slots(limit);
  slots.SetLimit(limit, limit * WebsocketServer::kDescriptorsPerConnection);
  std::vector<SlotLink> links(limit, SlotLink{});
  for (size_t i = 0; i < limit; ++i) {
    ASSERT_TRUE(slots.Room()) << i;
    slots.Opened();
    slots.LibrarySideOpened();
  }
  EXPECT_FALSE(slots.Room());
  EXPECT_LE(slots.Descriptors(), budget);
  // A connection closed: its socket is gone, its library side not yet.
  slots.Closed(&links[0]);
  slots.RelayEndClosed();
  EXPECT_FALSE(slots.Room());
  slots.LibrarySideClosed();
  EXPECT_TRUE(slots.Room());
  // Without the library's sides every slot may be taken.
  ClientSlots plain(4);
  plain.SetLimit(4, 4 * WebsocketServer::kDescriptorsPerConnection);
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(plain.Room());
    plain.Opened();
  }
  EXPECT_FALSE(plain.Room());
  // The program's figure: the budget and the rest.
  EXPECT_EQ(WebsocketServer::DescriptorBudget(1 << 20) + WebsocketServer::kReservedDescriptors,
            WebsocketServer::kDescriptorsWanted);
}

// A close counted beyond what was counted open is a fault of the counting:
// it is counted and logged, not hidden, and the counts stay at 0.
TEST(ClientSlotsTest, ClosesBeyondTheOpenOnesAreCountedAndLogged) {
  test_clients::LogCapture log;
  ClientSlots slots(4);
  slots.SetLimit(4, 4 * WebsocketServer::kDescriptorsPerConnection);
  SlotLink link = {};
  slots.Opened();
  slots.LibrarySideOpened();
  slots.RelayEndClosed();
  slots.LibrarySideClosed();
  slots.Closed(&link);
  EXPECT_EQ(slots.Miscounts(), 0u);
  EXPECT_EQ(slots.Open(), 0u);
  EXPECT_EQ(slots.Descriptors(), 0u);
  // The library's side of a connection closed twice, and a connection.
  slots.RelayEndClosed();
  EXPECT_EQ(slots.Miscounts(), 1u);
  slots.Closed(&link);
  EXPECT_EQ(slots.Miscounts(), 3u);  // the connection and its descriptors
  EXPECT_EQ(slots.Open(), 0u);
  EXPECT_EQ(slots.Descriptors(), 0u);
  EXPECT_GE(log.Count("Connection count below zero"), 1);
  EXPECT_TRUE(slots.Room());
}

}  // namespace
