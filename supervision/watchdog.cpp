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

WatchDogThread::WatchDogThread(TClientRowsSink Sink) : TThread("bc-watchdog"), RowsSink(std::move(Sink)) {}

void WatchDogThread::UpdateClients() {
  std::array<TClientRec, MaxClients> Active;
  std::size_t Count = 0;
  {
    TLockHold Hold(ClientsLock);
    ExpireClients();
    if (!RowsSink) return;
    for (const TClientRec& Slot : Clients)
      if (Slot.Active) Active[Count++] = Slot;
  }
  TListRows Rows;
  Rows.reserve(Count);
  for (std::size_t I = 0; I < Count; ++I) Rows.push_back(ClientRow(Active[I]));
  RowsSink(std::move(Rows));
}

void WatchDogThread::Execute() {
  while (!Terminated()) {
    UpdateClients();
    Sleep(WatchDogPause);
  }
}
