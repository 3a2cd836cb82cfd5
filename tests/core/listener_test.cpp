// The listener over real loopback sockets: its set-up, its failure to set up, and Stop meanwhile.
#include "server/listener.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "loopback.h"
#include "platform/beep.h"
#include "platform/plain_sockets.h"
#include "platform/sockets.h"
#include "server/wire_format.h"

namespace {
std::atomic<int> Beeps{0};
void CountBeep(uint32_t) { ++Beeps; }

std::atomic<int> ListenErrors{0};
void CountListenError(uint32_t, const std::string& Message) {
  if (Message.rfind("System Error.  Code: ", 0) == 0) ++ListenErrors;
}

TEST(ListenerTest, StopDuringTheListenersSetUpEndsItWithoutSessionOrBeep) {
  SetBeepSink(CountBeep);
  for (int Round = 0; Round < 50; ++Round) {
    Beeps = 0;
    StartTestServer();
    StopTestServer();  // at once: the listener may not have its socket yet
    EXPECT_EQ(HeldSocketCount(), 0u);
    EXPECT_EQ(Beeps.load(), 0);
  }
  SetBeepSink(nullptr);
  EXPECT_TRUE(PortRefusesConnections());
}

TEST(ListenerTest, PortTakenReportsTheOSErrorAndAcceptsNothing) {
  // With address reuse: earlier tests may leave connections of the port in TIME_WAIT.
  const TSocket Squatter = PlainBind(GamePort, true, true);
  ASSERT_NE(Squatter, INVALID_SOCKET);
  ListenErrors = 0;
  StartTestServer(CountListenError);
  for (int I = 0; I < 200 && ListenErrors == 0; ++I) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(ListenErrors.load(), 1);
  StopTestServer();
  PlainClose(Squatter);
  EXPECT_EQ(HeldSocketCount(), 0u);
}
}  // namespace
