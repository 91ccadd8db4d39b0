// The HTTP client of the notification channels (Telegram and webhooks).
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

namespace brimol {

// Every notification request, connection included, ends within this time.
constexpr std::chrono::milliseconds kNotifyHttpTimeout{10'000};

// How much of a response's body is kept: enough for any error document a
// channel reads (Telegram's is well under 1 KiB), little enough that a
// server answering with a large page costs nothing.
constexpr size_t kHttpBodyKept = 16 * 1024;

// What a server answered.
struct HttpResponse {
  int status = 0;    // 200 and up: the final response's status
  std::string body;  // its first kHttpBodyKept bytes, as they came
  // Its Retry-After header when that is a number of seconds (an HTTP date,
  // or anything else, is left out).
  std::optional<std::chrono::seconds> retryAfter;
};

class HttpClient {
 public:
  explicit HttpClient(std::chrono::milliseconds timeout = kNotifyHttpTimeout) : timeout_(timeout) {}

  // POSTs `body` with the given content type and the extra `headers` (each
  // "Name: value") to `url` and returns what the server answered, whatever
  // its status. The body is read up to kHttpBodyKept bytes; the connection
  // is then closed without the rest.
  //
  // Fails only when no response came: refused, time-out, TLS failure, not
  // HTTP (a response whose headers came in whole counts, even if its body
  // then stalled). A request that can't be made at all fails with
  // ErrorCode::badInput and no connection: an address that is not
  // http:// or https:// (file:, gopher:, ...) or not an address at all, a
  // header holding a control character. Redirects are not followed, no
  // proxy is used, and HTTPS peers must present a certificate valid for
  // their host.
  //
  // Safe from any thread; each call has a connection of its own, closed
  // before it returns.
  Result<HttpResponse> post(const std::string& url, const std::string& contentType, const std::string& body,
                            const std::vector<std::string>& headers = {}) const;

 private:
  std::chrono::milliseconds timeout_;
};

}  // namespace brimol
