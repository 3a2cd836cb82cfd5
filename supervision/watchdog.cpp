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

WatchDogThread::WatchDogThread(TClientRowsSink Sink) : TThread("bc-watchdog") {
  if (Sink) PassSink = [Rows = std::move(Sink)](std::vector<int>, TListRows Pass) { Rows(std::move(Pass)); };
}

WatchDogThread::WatchDogThread(TClientPassSink Sink) : TThread("bc-watchdog"), PassSink(std::move(Sink)) {}

void WatchDogThread::UpdateClients() {
  std::array<TClientRec, MaxClients> Active;
  std::array<int, MaxClients> ActiveSlots;
  std::size_t Count = 0;
  {
    TLockHold Hold(ClientsLock);
    ExpireClients();
    if (!PassSink) return;
    for (int Slot = 0; Slot < MaxClients; ++Slot)
      if (Clients[Slot].Active) {
        ActiveSlots[Count] = Slot;
        Active[Count++] = Clients[Slot];
      }
  }
  TListRows Rows;
  Rows.reserve(Count);
  for (std::size_t I = 0; I < Count; ++I) Rows.push_back(ClientRow(Active[I]));
  PassSink(std::vector<int>(ActiveSlots.begin(), ActiveSlots.begin() + static_cast<std::ptrdiff_t>(Count)),
           std::move(Rows));
}

void WatchDogThread::Execute() {
  while (!Terminated()) {
    UpdateClients();
    Sleep(WatchDogPause);
  }
}
