// The per-address connection count: the cap, releases, many addresses, and the listener closing a
// connection over the cap at once while other addresses are served.
#include "server/admission.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "loopback.h"
#include "server/client_table.h"
#include "server/protections.h"

namespace {
constexpr uint32_t Home = 0x0200007Fu;   // 127.0.0.2, network order
constexpr uint32_t Other = 0x0300007Fu;  // 127.0.0.3

// One row of the cap table: an admission built with cap Cap and asked Tries times for one address
// must grant exactly Admitted of them.
struct TCapCase {
  uint32_t Cap;
  uint32_t Tries;
  uint32_t Admitted;  // of the Tries from one address
};
// The row for MaxConnectionsPerAddress makes 40 tries and expects 32 grants, so the test also pins
// that constant to 32. The zero-cap row expects every try to be refused.
const TCapCase CapCases[] = {{1, 3, 1}, {2, 2, 2}, {16, 17, 16}, {MaxConnectionsPerAddress, 40, 32}, {0, 2, 0}};

TEST(AdmissionTest, AnAddressIsAdmittedUpToTheCapAndNoFurther) {
  for (const TCapCase& Case : CapCases) {
    TAdmission Admission(Case.Cap);
    uint32_t Admitted = 0;
    // Each Admit that returns true adds one. For example, with cap 1 and 3 tries the first call is
    // granted and the next two are refused, so Admitted ends at 1.
    for (uint32_t I = 0; I < Case.Tries; ++I) Admitted += Admission.Admit(Home) ? 1 : 0;
    EXPECT_EQ(Admitted, Case.Admitted) << "cap " << Case.Cap;
    EXPECT_EQ(Admission.Held(Home), Case.Admitted) << "cap " << Case.Cap;
    // An address is recorded only once something has been admitted for it, so in the zero-cap row
    // it never appears at all.
    EXPECT_EQ(Admission.Addresses(), Case.Admitted == 0 ? 0u : 1u) << "cap " << Case.Cap;
  }
}

TEST(AdmissionTest, EachReleaseMakesRoomForOneMore) {
  TAdmission Admission(2);
  ASSERT_TRUE(Admission.Admit(Home));
  ASSERT_TRUE(Admission.Admit(Home));
  EXPECT_FALSE(Admission.Admit(Home));
  Admission.Release(Home);
  EXPECT_TRUE(Admission.Admit(Home));
  EXPECT_FALSE(Admission.Admit(Home));
  Admission.Release(Home);
  Admission.Release(Home);
  EXPECT_EQ(Admission.Held(Home), 0u);
  EXPECT_EQ(Admission.Addresses(), 0u) << "an address that holds nothing is still kept";
  Admission.Release(Home);  // one too many: no count below zero
  // If the extra release had taken the count below zero, a third admit would succeed here. Only
  // two do.
  EXPECT_TRUE(Admission.Admit(Home));
  EXPECT_TRUE(Admission.Admit(Home));
  EXPECT_FALSE(Admission.Admit(Home));
}

TEST(AdmissionTest, AddressesAreCountedApart) {
  TAdmission Admission(3);
  // A cap of 3 applies to each of the 1000 addresses separately, so all 3000 admits succeed.
  for (uint32_t A = 1; A <= 1000; ++A)
    for (int I = 0; I < 3; ++I) ASSERT_TRUE(Admission.Admit(A)) << A;
  EXPECT_EQ(Admission.Addresses(), 1000u);
  for (uint32_t A = 1; A <= 1000; ++A) EXPECT_FALSE(Admission.Admit(A)) << A;
  // Releasing one of address 500's connections frees room only for 500. Address 499 stays full,
  // and address 1001, never seen before, starts its own count.
  Admission.Release(500);
  EXPECT_TRUE(Admission.Admit(500));
  EXPECT_FALSE(Admission.Admit(499));
  EXPECT_TRUE(Admission.Admit(1001));
}

// Waits up to two seconds for Done.
template <class TDone>
bool WaitFor(TDone Done) {
  // 400 polls 5 ms apart come to about two seconds. Done is checked once more after the last
  // sleep, so a condition met during that sleep still counts.
  for (int I = 0; I < 400; ++I) {
    if (Done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return Done();
}

TEST(AdmissionListenerTest, AConnectionOverTheCapIsClosedAtOnceWhileOtherAddressesAreServed) {
  ResetClients();
  StartTestServer();
  // The over-cap counter is global and keeps counting across tests, so the test records its
  // starting value and expects exactly one more.
  const uint64_t OverCapBefore = ProtectionCounts().OverCap;
  std::vector<std::unique_ptr<TTestClient>> Held;
  // Fills Home's cap with connections, each one shown to be served by a completed exchange.
  for (uint32_t I = 0; I < MaxConnectionsPerAddress; ++I) {
    Held.push_back(std::make_unique<TTestClient>(2));
    ASSERT_TRUE(Held.back()->Exchange({1, static_cast<int16_t>(I), 0, 0, 'a', ' '})) << "connection " << I;
  }
  EXPECT_EQ(Admissions.Held(Home), MaxConnectionsPerAddress);
  // One more connection from the same address: the TCP connect itself succeeds, and the listener
  // must then close it.
  TTestClient OverCap(2);
  ASSERT_TRUE(OverCap.Connected());
  EXPECT_TRUE(OverCap.CutOff(2000)) << "the connection over the cap stayed open";
  EXPECT_EQ(ProtectionCounts().OverCap, OverCapBefore + 1);
  TTestClient Newcomer(3);
  EXPECT_TRUE(Newcomer.Exchange({2, 2, 0, 0, 'b', ' '})) << "another address was not served";
  EXPECT_TRUE(Held.front()->Exchange({1, 1, 0, 0, 'a', ' '})) << "a connection under the cap was cut";
  // One connection closed makes room for one more.
  Held.front()->Close();
  // Admissions are given back when a session ends on the server side, after Close returns, so the
  // count is polled instead of checked at once.
  EXPECT_TRUE(WaitFor([] { return Admissions.Held(Home) < MaxConnectionsPerAddress; }));
  TTestClient Again(2);
  EXPECT_TRUE(Again.Exchange({1, 3, 0, 0, 'a', ' '})) << "the room a closed connection left was not given";
  Held.clear();
  Again.Close();
  Newcomer.Close();
  EXPECT_TRUE(WaitFor([] { return Admissions.Held(Home) == 0 && Admissions.Held(Other) == 0; }))
      << "sessions that ended did not give their admission back";
  StopTestServer();
  // Once the server has stopped, no address may remain recorded.
  EXPECT_EQ(Admissions.Addresses(), 0u);
}
}  // namespace
