// The client table: slot choice, address keys, expiry at the time-out and across the tick's wrap.
#include "server/client_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/ticks.h"

namespace {
const TTankState AnyState{1, 2, 3, 4, 'T', ' '};

// The slot that holds Address, or -1.
int SlotOf(const std::string& Address) REQUIRES(ClientsLock) {
  for (int I = 0; I < MaxClients; ++I)
    if (Clients[I].Active && Clients[I].ClientIP.Text() == Address) return I;
  return -1;
}

// Each test holds the table's lock for its whole body, as a session does for an exchange, on a
// table of its own.
class ClientTableTest : public ::testing::Test {
 protected:
  void SetUp() override { PinTickCount(50000); }
  void TearDown() override { ReleaseTickCount(); }

  TClientSlots Table;
};

TEST_F(ClientTableTest, EmptyTableCountsNoneAndFirstStateTakesSlotZero) {
  TLockHold Hold(ClientsLock);
  EXPECT_EQ(CountActive(), 0);
  Table.StoreState("10.0.0.1", TTankState{-7, 8, -9, 10, 'A', 'B'});
  ASSERT_EQ(SlotOf("10.0.0.1"), 0);
  const TClientRec& Slot = Clients[0];
  EXPECT_EQ(Slot.TankX, -7);
  EXPECT_EQ(Slot.TankY, 8);
  EXPECT_EQ(Slot.BulletX, -9);
  EXPECT_EQ(Slot.BulletY, 10);
  EXPECT_EQ(Slot.TankD, 'A');
  EXPECT_EQ(Slot.BulletD, 'B');
  EXPECT_EQ(Slot.LastTimestamp, 50000u);
  EXPECT_EQ(Slot.Active, SlotInUse);
  EXPECT_EQ(CountActive(), 1);
}

TEST_F(ClientTableTest, AddressesAreWholeTextsAndOneAddressKeepsOneSlot) {
  TLockHold Hold(ClientsLock);
  Table.StoreState("10.0.0.1", AnyState);
  Table.StoreState("10.0.0.10", AnyState);
  Table.StoreState("10.0.0.1", TTankState{5, 5, 5, 5, 'x', 'y'});
  EXPECT_EQ(SlotOf("10.0.0.1"), 0);
  EXPECT_EQ(SlotOf("10.0.0.10"), 1);
  EXPECT_EQ(Clients[0].TankX, 5);
  EXPECT_EQ(CountActive(), 2);
}

TEST_F(ClientTableTest, FreedSlotIsReclaimedFirstAndKeepsItsLatencyUntilTheNextPass) {
  TLockHold Hold(ClientsLock);
  Table.StoreState("10.0.0.1", AnyState);
  PinTickCount(50600);
  Table.StoreState("10.0.0.2", AnyState);
  PinTickCount(51001 + 0);  // slot 0 is 1001 ms old, slot 1 401 ms
  Table.ExpireClients();
  EXPECT_EQ(Clients[0].Active, 0u);
  EXPECT_EQ(Clients[0].Latency, 1001);
  Table.StoreState("10.0.0.3", AnyState);
  EXPECT_EQ(SlotOf("10.0.0.3"), 0);
  EXPECT_EQ(Clients[0].Latency, 1001) << "the former client's latency stays until the next pass";
  EXPECT_EQ(Clients[0].LastTimestamp, 51001u);
  Table.ExpireClients();
  EXPECT_EQ(Clients[0].Latency, 0);
  // A client that comes back looks only among the active slots.
  PinTickCount(51500);
  Table.ExpireClients();
  Table.StoreState("10.0.0.1", AnyState);
  EXPECT_EQ(SlotOf("10.0.0.1"), 2);
}

struct TExpiryCase {
  uint32_t Stored;
  uint32_t Now;
  int32_t Latency;
  bool StaysActive;
};

class ExpiryTest : public ClientTableTest, public ::testing::WithParamInterface<TExpiryCase> {};

TEST_P(ExpiryTest, LatencyIsTheSignedWrappedAgeAndOnlyAboveTheTimeOutFrees) {
  TLockHold Hold(ClientsLock);
  const TExpiryCase Case = GetParam();
  PinTickCount(Case.Stored);
  Table.StoreState("10.0.0.1", AnyState);
  PinTickCount(Case.Now);
  Table.ExpireClients();
  EXPECT_EQ(Clients[0].Latency, Case.Latency);
  EXPECT_EQ(Clients[0].Active != 0, Case.StaysActive);
}

INSTANTIATE_TEST_SUITE_P(Cases, ExpiryTest,
                         ::testing::Values(TExpiryCase{1000, 1000, 0, true}, TExpiryCase{1000, 2000, 1000, true},
                                           TExpiryCase{1000, 2001, 1001, false},
                                           TExpiryCase{0xFFFFFF9Cu, 200, 300, true},  // 100 ms before the wrap
                                           TExpiryCase{0xFFFFFC18u, 1, 1001, false},
                                           TExpiryCase{0x7FFFFFFFu, 0x80000064u, 101, true}));

TEST_F(ClientTableTest, FullTableDropsANewAddressWithoutTrace) {
  TLockHold Hold(ClientsLock);
  for (int I = 0; I < MaxClients; ++I) Table.StoreState("10.0.1." + std::to_string(I), AnyState);
  const TClientTable Before = Clients;
  Table.StoreState("10.0.2.1", TTankState{9, 9, 9, 9, 'Z', 'Z'});
  EXPECT_EQ(CountActive(), MaxClients);
  EXPECT_EQ(SlotOf("10.0.2.1"), -1);
  EXPECT_EQ(std::memcmp(&Before, &Clients, sizeof Before), 0);
  // An address already in the table is still served.
  Table.StoreState("10.0.1.200", TTankState{9, 9, 9, 9, 'Z', 'Z'});
  EXPECT_EQ(Clients[200].TankX, 9);
}

// A session passes the slot its last state went to; whatever that hint says, the state must land
// where the search of the table puts it.
TEST(ClientTableHintTest, AHintNeverChangesWhereAStateLands) {
  struct TCase {
    const char* Address;
    int Hint;
    int Slot;  // where the state lands, -1 when the table has no room
  };
  // Slots: 0 "10.0.0.1", 1 free, 2 "10.0.0.2", 3 free (where "10.0.0.3" was), 4 "10.0.0.4".
  // clang-format off
  const TCase Cases[] = {
      {"10.0.0.2", 2, 2},           // the hint is right
      {"10.0.0.2", 0, 2},           // the hint is another client's slot
      {"10.0.0.2", 1, 2},           // the hint is a free slot
      {"10.0.0.2", -1, 2},          // no hint
      {"10.0.0.2", MaxClients, 2},  // hints beyond the table
      {"10.0.0.2", 1 << 30, 2},
      {"10.0.0.3", 3, 1},           // the slot the address held before it went silent: the first free one wins
      {"10.0.0.5", 4, 1},           // a new address
  };
  // clang-format on
  for (const TCase& C : Cases) {
    TClientSlots Table;  // an empty table for each case
    TLockHold Hold(ClientsLock);
    for (const char* Address : {"10.0.0.1", "10.0.0.9", "10.0.0.2", "10.0.0.3", "10.0.0.4"})
      Table.StoreState(Address, AnyState);
    for (const int Freed : {1, 3}) {
      TClientRec Slot = Clients[Freed];
      Slot.Active = 0;
      Table.Put(Freed, Slot);
    }
    EXPECT_EQ(Table.StoreState(C.Address, AnyState, C.Hint), C.Slot) << C.Address << " with hint " << C.Hint;
    EXPECT_EQ(SlotOf(C.Address), C.Slot) << C.Address << " with hint " << C.Hint;
  }
  // A full table drops a new address whatever the hint.
  TClientSlots Table;
  TLockHold Hold(ClientsLock);
  for (int I = 0; I < MaxClients; ++I) Table.StoreState("10.0.1." + std::to_string(I), AnyState);
  EXPECT_EQ(Table.StoreState("10.0.2.1", AnyState, 7), -1);
  EXPECT_EQ(SlotOf("10.0.2.1"), -1);
}

TEST_F(ClientTableTest, LongAddressIsCutToTwentyFiveCharacters) {
  TLockHold Hold(ClientsLock);
  Table.StoreState(std::string(30, '7'), AnyState);
  EXPECT_EQ(Clients[0].ClientIP.Text(), std::string(25, '7'));
}
}  // namespace
