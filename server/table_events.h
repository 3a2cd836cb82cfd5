// What happens in the client table as it happens: a client's first state, a silent client's slot
// freed, a hit, an exchange. An observer (the dedicated server's log) is told from inside the
// exchange and the watchdog pass, with the table's lock held, so it must take the event at once and
// never wait, allocate or write anything out there. With none given to the core (the window program) each
// hook costs one test of a pointer that is always null.
#ifndef SERVER_TABLE_EVENTS_H
#define SERVER_TABLE_EVENTS_H

#include <cstdint>

#include "server/client_record.h"

class TTableEvents {
 public:
  virtual ~TTableEvents() = default;
  // A state was stored in a slot that was free: a client joined. ClientsNow counts it.
  virtual void Joined(const TClientIP& Address, int Slot, int32_t ClientsNow) = 0;
  // The expiry pass freed a slot silent for SilentMs.
  virtual void Left(const TClientIP& Address, int Slot, int32_t SilentMs) = 0;
  // The hit pass found Shooter's bullet in Target's box.
  virtual void Hit(const TClientIP& Shooter, const TClientIP& Target) = 0;
  // One exchange was served; ClientsNow is the count its reply carries.
  virtual void Exchanged(int32_t ClientsNow) = 0;
};

#endif
