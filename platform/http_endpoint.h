// A small HTTP server for one read-only document (the dedicated server's metrics), on a thread of
// its own, one connection at a time. On Linux; on Windows Start says it is not available.
#ifndef PLATFORM_HTTP_ENDPOINT_H
#define PLATFORM_HTTP_ENDPOINT_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/thread.h"

class THttpEndpoint {
 public:
  // The document's text, made anew for every request; called on the endpoint's thread.
  using TDocument = std::function<std::string()>;

  // Serves Document with ContentType on GET Path; every other path is 404.
  THttpEndpoint(std::string Path, std::string ContentType, TDocument Document);
  ~THttpEndpoint();  // Stop
  THttpEndpoint(const THttpEndpoint&) = delete;
  THttpEndpoint& operator=(const THttpEndpoint&) = delete;

  // Listens on Address:Port (host order) and serves from a thread named "bc-metrics"; returns once
  // it serves. False, with Problem set to one line, if the port cannot be had. Main thread; once.
  bool Start(uint32_t Address, uint16_t Port, std::string& Problem);
  // Ends the serving: a request under way is finished first. Main thread.
  void Stop();

 private:
  struct TServer;  // the HTTP library's server, kept out of this header
  std::unique_ptr<TServer> Server;
  TThreadHandle Thread;
};

#endif
