// The HTTP client of the notification channels (Telegram and webhooks).
#pragma once

#include <chrono>
#include <string>

#include "common/result.h"

namespace brimol {

// Every notification request, connection included, ends within this time.
constexpr std::chrono::milliseconds kNotifyHttpTimeout{10'000};

class HttpClient {
 public:
  explicit HttpClient(std::chrono::milliseconds timeout = kNotifyHttpTimeout) : timeout_(timeout) {}

  // POSTs `body` with the given content type to `url` and returns once the
  // response's status line and headers are in; the body is not read and the
  // status is not examined (an error status counts as delivered). Fails when
  // no response came: refused, time-out, TLS failure, not HTTP. Only http://
  // and https:// addresses are used; any other scheme (file:, gopher:, ...)
  // fails without a connection. Redirects are not followed, no proxy is
  // used, and HTTPS peers must present a certificate valid for their host.
  // Safe from any thread; each call has a connection of its own, closed
  // before it returns.
  Status post(const std::string& url, const std::string& contentType, const std::string& body) const;

 private:
  std::chrono::milliseconds timeout_;
};

}  // namespace brimol
