// What the operator reaches of the running dedicated server without joining the game: the status
// (from the last watchdog pass, never from the client table), the kick and the bans, and the
// service manager's heartbeat, which rides on the same watchdog passes.
#ifndef OPERATOR_OPERATOR_ACCESS_H
#define OPERATOR_OPERATOR_ACCESS_H

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "operator/operator_requests.h"
#include "operator/operator_status.h"
#include "platform/control_socket.h"
#include "platform/lock.h"

class TServerLog;
class TServerCore;
struct TPassedClient;

class TOperatorAccess {
 public:
  // Core is the server's, for the connections, the bans and the protections' counts; Log gives the
  // table's counters and takes the lines of the operator's actions; Beacon: whether the server
  // announces itself (not with --no-beacon); Name, the name it announces (UTF-8), and Version, the
  // program's, for the status to say which server it is.
  TOperatorAccess(TServerCore& Core, TServerLog& Log, bool Beacon, std::string Name, std::string Version);

  // One watchdog pass is done, with these slots: kept for the status, and the service manager told
  // the server is alive. Watchdog thread, with the table unlocked.
  void PassDone(std::vector<TPassedClient> Passed) EXCLUDES(ServiceLock);
  // Tells the service manager that the server serves (READY=1), and from then on that it is alive
  // (WATCHDOG=1) after the passes; Stopping (STOPPING=1) ends the heartbeat. Main thread, in order.
  void Ready() EXCLUDES(ServiceLock);
  void Stopping() EXCLUDES(ServiceLock);
  // The latest beacon went out on Adapters adapters. Beacon thread.
  void BeaconSent(std::size_t Adapters) { AdapterCount.store(static_cast<int32_t>(Adapters)); }
  // The status as of the last pass: every figure of the server, and the clients. Any thread.
  TStatusSnapshot Status();
  // Carries out one request from the control socket and gives its whole reply; actions are logged
  // with who asked. Control thread.
  std::string Handle(const TOperatorRequest& Request, const TControlPeer& Peer);

 private:
  using TClock = std::chrono::steady_clock;
  // The adapters the latest beacon went out on, or that there is no beacon. Any thread.
  TFigureValue BeaconAdapters();
  std::string Kick(uint32_t Address, const std::string& Who);
  std::string BanAddress(uint32_t Address, const std::string& Who);
  std::string UnbanAddress(uint32_t Address, const std::string& Who);
  std::string BansReply(bool Json);

  TServerCore& Core;
  TServerLog& Log;
  const bool Beacon;
  const std::string Name, Version;
  const TClock::time_point Started = TClock::now();
  TStatusBoard Board;
  std::atomic<int32_t> AdapterCount{0};  // written by the beacon thread
  // Over the service manager's state, so that no heartbeat is sent before READY=1 or after STOPPING=1.
  TLock ServiceLock;
  bool Beating GUARDED_BY(ServiceLock) = false;  // between Ready and Stopping
  TClock::time_point LastHeartbeat GUARDED_BY(ServiceLock){};
};

#endif
