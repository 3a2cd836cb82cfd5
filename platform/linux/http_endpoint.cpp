// The endpoint over cpp-httplib: a maintained HTTP implementation (request parsing, limits,
// time-outs) rather than a parser of our own. Its connections are handled on the listening thread
// itself, one at a time and one request each, so the endpoint is one named thread whatever comes,
// and a scraper can never make it start more.
#include "platform/http_endpoint.h"

#include <arpa/inet.h>
#include <httplib.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace {
// Runs each connection's task at once on the thread that accepted it.
class TInlineTasks final : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> Task) override { Task(); }
  void shutdown() override {}
};

constexpr int RequestPatienceSeconds = 2;  // for a request to arrive, and for its reply to be taken
constexpr auto StartPatience = std::chrono::seconds(5);
}  // namespace

struct THttpEndpoint::TServer {
  httplib::Server Http;
};

THttpEndpoint::THttpEndpoint(std::string Path, std::string ContentType, TDocument Document)
    : Server(std::make_unique<TServer>()) {
  httplib::Server& Http = Server->Http;
  Http.new_task_queue = [] { return new TInlineTasks; };
  Http.set_keep_alive_max_count(1);
  Http.set_read_timeout(RequestPatienceSeconds, 0);
  Http.set_write_timeout(RequestPatienceSeconds, 0);
  Http.Get(Path, [Type = std::move(ContentType), Make = std::move(Document)](
                     const httplib::Request&, httplib::Response& Reply) { Reply.set_content(Make(), Type.c_str()); });
}

THttpEndpoint::~THttpEndpoint() { Stop(); }

bool THttpEndpoint::Start(uint32_t Address, uint16_t Port, std::string& Problem) {
  in_addr Host{htonl(Address)};
  char Text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &Host, Text, sizeof Text);
  errno = 0;
  if (!Server->Http.bind_to_port(Text, Port)) {
    Problem = std::string("cannot listen on ") + Text + ":" + std::to_string(Port) +
              (errno ? std::string(": ") + std::strerror(errno) : std::string());
    return false;
  }
  Thread = CreateThread([this] { Server->Http.listen_after_bind(); }, "bc-metrics");
  // A stop before the loop runs would be lost: the library only stops a server that is running.
  const auto Deadline = std::chrono::steady_clock::now() + StartPatience;
  while (!Server->Http.is_running() && std::chrono::steady_clock::now() < Deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return true;
}

void THttpEndpoint::Stop() {
  if (!Thread.joinable()) return;
  Server->Http.stop();
  JoinThread(Thread);
}
