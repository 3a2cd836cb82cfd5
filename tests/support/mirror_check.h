// The check of a table's mirror against its slots, for the tests and the fuzzer.
#ifndef TESTS_SUPPORT_MIRROR_CHECK_H
#define TESTS_SUPPORT_MIRROR_CHECK_H

#include <cstring>
#include <string>

#include "server/client_table.h"

// The first slot whose mirror differs from the slot itself (its record from EncodeTankState of
// SlotState, inactive slots' too, and its active flag), as "slot N record" or "slot N active"; empty
// where every slot agrees. Any thread, on a table and mirror it owns.
inline std::string MirrorFault(const TClientTable& Table, const TClientMirror& Mirror) {
  for (int S = 0; S < MaxClients; ++S) {
    const TClientRec& Slot = Table[static_cast<std::size_t>(S)];
    uint8_t Want[TankStateSize];
    EncodeTankState(SlotState(Slot), Want);
    if (std::memcmp(Mirror.Records[S], Want, TankStateSize) != 0) return "slot " + std::to_string(S) + " record";
    if (Mirror.Active[S] != (Slot.Active ? 1 : 0)) return "slot " + std::to_string(S) + " active";
  }
  return {};
}

#endif
