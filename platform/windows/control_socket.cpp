// Windows has no control channel of this kind: there is no place for one, and every call fails.
#include "platform/control_socket.h"

#include "platform/os_error.h"

namespace {
constexpr uint32_t NotSupported = 50;  // ERROR_NOT_SUPPORTED

TControlSocket NotAvailable() {
  SetLastError(NotSupported);
  return NoControlSocket;
}
}  // namespace

bool ControlSocketsExist() { return false; }
std::string OwnControlSocket() { return {}; }
std::vector<std::string> ControlSocketPlaces() { return {}; }
TControlSocket ListenControl(const std::string&) { return NotAvailable(); }
TControlSocket AcceptControl(TControlSocket, TControlPeer&) { return NotAvailable(); }
void WakeControl(TControlSocket) {}
void CloseControl(TControlSocket) {}
void RemoveControl(const std::string&) {}
TControlSocket ConnectControl(const std::string&) { return NotAvailable(); }
bool ReadControlLine(TControlSocket, std::string&, std::size_t) { return false; }
bool ReadControlToEnd(TControlSocket, std::string&) { return false; }
bool WriteControl(TControlSocket, const std::string&) { return false; }
