#include "platform/http_probe.h"

#include "platform/curl_transfer.h"

namespace brimol {

namespace {

// The body is not wanted: refuse it, which ends the transfer once the
// status line and headers are in.
size_t discardBody(char*, size_t, size_t, void*) { return 0; }

}  // namespace

Result<int> httpGetStatus(const std::string& url, std::chrono::milliseconds timeout) {
  CurlTransfer transfer("http,https");
  if (!transfer.ok()) return Error("cannot make an HTTP request");
  CURL* curl = transfer.handle();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discardBody);
  const CURLcode code = transfer.perform();
  const long status = transfer.responseStatus();
  // Refusing the body reports a write error, but the status had arrived.
  if (status > 0 && (code == CURLE_OK || code == CURLE_WRITE_ERROR)) return static_cast<int>(status);
  return Error(transfer.error(code));
}

}  // namespace brimol
