// The watchdog. The pass copies the active slots out under the lock and builds the texts outside
// it, so neither the formatting nor the window ever holds up a session; with no one to take the
// rows (the dedicated server) it only expires.
#include "supervision/watchdog.h"

#include <array>

#include "platform/text.h"
#include "platform/ticks.h"

TListRow ClientRow(const TClientRec& Slot) {
  return TListRow{std::string(Slot.ClientIP.Text()),
                  {IntToStr(Slot.TankX), IntToStr(Slot.TankY), std::string(1, Slot.TankD), IntToStr(Slot.BulletX),
                   IntToStr(Slot.BulletY), std::string(1, Slot.BulletD), IntToStr(Slot.Latency),
                   IntToStr(static_cast<int32_t>(Slot.LastTimestamp))}};
}

WatchDogThread::WatchDogThread(TClientSlots& Slots, TClientRowsSink Sink)
    : TThread("bc-watchdog"), Table(Slots), RowsSink(std::move(Sink)) {}

WatchDogThread::WatchDogThread(TClientSlots& Slots, TClientPassSink Sink)
    : TThread("bc-watchdog"), Table(Slots), PassSink(std::move(Sink)) {}

void WatchDogThread::UpdateClients() {
  std::array<TPassedClient, MaxClients> Active;
  std::size_t Count = 0;
  {
    TLockHold Hold(ClientsLock);
    Table.ExpireClients();
    if (!RowsSink && !PassSink) return;
    for (int Slot = 0; Slot < MaxClients; ++Slot)
      if (Clients[Slot].Active) Active[Count++] = TPassedClient{Slot, Clients[Slot]};
  }
  const auto End = Active.begin() + static_cast<std::ptrdiff_t>(Count);
  if (PassSink) {
    PassSink(std::vector<TPassedClient>(Active.begin(), End));
    return;
  }
  TListRows Rows;
  Rows.reserve(Count);
  for (auto It = Active.begin(); It != End; ++It) Rows.push_back(ClientRow(It->Record));
  RowsSink(std::move(Rows));
}

void WatchDogThread::Execute() {
  while (!Terminated()) {
    UpdateClients();
    Sleep(WatchDogPause);
  }
}
