// Windows has no metrics endpoint: the HTTP library the Linux side uses is not built for it, and the
// operators who scrape metrics run the Linux server. Start says so, and the program does not start.
#include "platform/http_endpoint.h"

struct THttpEndpoint::TServer {};

THttpEndpoint::THttpEndpoint(std::string, std::string, TDocument) {}

THttpEndpoint::~THttpEndpoint() = default;

bool THttpEndpoint::Start(uint32_t, uint16_t, std::string& Problem) {
  Problem = "not available on Windows";
  return false;
}

void THttpEndpoint::Stop() {}
