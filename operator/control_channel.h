// The server's end of the control socket: a thread of its own that takes one connection at a time,
// reads its request line and sends back the handler's reply. It never touches the client table.
#ifndef OPERATOR_CONTROL_CHANNEL_H
#define OPERATOR_CONTROL_CHANNEL_H

#include <atomic>
#include <functional>
#include <string>

#include "operator/operator_requests.h"
#include "platform/control_socket.h"
#include "platform/thread.h"

// The whole reply (OkReply or ErrorReply) to one request from Peer; called on the control thread.
using TRequestHandler = std::function<std::string(const TOperatorRequest& Request, const TControlPeer& Peer)>;

class TControlChannel {
 public:
  explicit TControlChannel(TRequestHandler Handler);
  ~TControlChannel();  // Stop
  TControlChannel(const TControlChannel&) = delete;
  TControlChannel& operator=(const TControlChannel&) = delete;

  // Listens at Path and starts the thread "bc-control". False (last error set) if the socket cannot
  // be had; raises std::system_error if no thread can be. Main thread; once.
  bool Start(const std::string& Path);
  // Ends the thread (a request under way is answered first) and removes the socket. Main thread.
  void Stop();

 private:
  void Run();
  void Serve(TControlSocket Connection, const TControlPeer& Peer);

  const TRequestHandler Handler;
  std::string Path;                                        // main thread
  std::atomic<TControlSocket> Listening{NoControlSocket};  // set by Start, woken by Stop
  std::atomic<bool> Stopping{false};
  TThreadHandle Thread;
};

#endif
