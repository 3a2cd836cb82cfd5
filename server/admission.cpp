// The per-address count. Its lock is taken only by the listener and by sessions that start or
// end, never with the table's lock held and never across a socket call.
#include "server/admission.h"

TAdmission Admissions;

bool TAdmission::Admit(uint32_t Address) {
  TLockHold Hold(Lock);
  const auto Found = Counts.find(Address);
  if (Found == Counts.end()) {
    if (Cap == 0) return false;
    Counts.emplace(Address, 1);
    return true;
  }
  if (Found->second >= Cap) return false;
  ++Found->second;
  return true;
}

void TAdmission::Release(uint32_t Address) {
  TLockHold Hold(Lock);
  const auto Found = Counts.find(Address);
  if (Found == Counts.end()) return;
  if (--Found->second == 0) Counts.erase(Found);
}

uint32_t TAdmission::Held(uint32_t Address) {
  TLockHold Hold(Lock);
  const auto Found = Counts.find(Address);
  return Found == Counts.end() ? 0 : Found->second;
}

std::size_t TAdmission::Addresses() {
  TLockHold Hold(Lock);
  return Counts.size();
}
