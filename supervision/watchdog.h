// The watchdog: frees the slots of silent clients and lists the active ones, five times a second.
#ifndef SUPERVISION_WATCHDOG_H
#define SUPERVISION_WATCHDOG_H

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/list_rows.h"
#include "platform/thread.h"
#include "server/client_table.h"

constexpr uint32_t WatchDogPause = 200;  // ms between the end of one pass and the start of the next

// The rows of one pass, in slot order; called on the watchdog's thread with the table unlocked.
using TClientRowsSink = std::function<void(TListRows Rows)>;
// One active slot as a pass found it.
struct TPassedClient {
  int Slot;
  TClientRec Record;
};
// The active slots of one pass as they are, in slot order, for a front end that shows the slots and
// their values itself (the dedicated server's status); called like TClientRowsSink.
using TClientPassSink = std::function<void(std::vector<TPassedClient> Passed)>;

// The list row of one slot: its address, then tankX, tankY, TankD, BulletX, BulletY, BulletD,
// Latency and LastTimestamp as signed decimal or one-character texts.
TListRow ClientRow(const TClientRec& Slot);

class WatchDogThread : public TThread {
 public:
  // Table is the writer of the client table that expires the silent slots, and outlives this
  // thread. Sink may be empty: the passes then free the silent slots and list nothing.
  WatchDogThread(TClientSlots& Table, TClientRowsSink Sink);
  WatchDogThread(TClientSlots& Table, TClientPassSink Sink);

  // One pass: expire the silent slots and read the active ones under one hold of the table's
  // lock, then hand their rows to the sink; with no sink, only the expiry. Watchdog thread, or a
  // test's.
  void UpdateClients() EXCLUDES(ClientsLock);

 protected:
  void Execute() override;

 private:
  TClientSlots& Table;
  TClientRowsSink RowsSink;
  TClientPassSink PassSink;
};

#endif
