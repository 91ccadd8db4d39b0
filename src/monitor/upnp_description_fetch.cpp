#include "monitor/upnp_description_fetch.h"

#include <algorithm>
#include <limits>

#include "monitor/upnp_description.h"
#include "platform/curl_transfer.h"

namespace brimol {

namespace {

// Keeps the body while it stays within kMaxUpnpDescriptionBytes; refusing a
// piece that would cross the bound ends the transfer with a write error.
size_t keepBoundedBody(char* data, size_t size, size_t count, void* into) {
  std::string& body = *static_cast<std::string*>(into);
  const size_t n = size * count;
  if (n > kMaxUpnpDescriptionBytes - body.size()) return 0;
  body.append(data, n);
  return n;
}

}  // namespace

std::optional<std::string> fetchUpnpDescription(const std::string& url, std::chrono::milliseconds timeout) {
  // libcurl reads a time-out of 0 as none at all, and takes a long (32 bits
  // on Windows).
  const long timeoutMs = static_cast<long>(
      std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 1, std::numeric_limits<long>::max()));
  CurlTransfer transfer("http");
  if (!transfer.ok()) return std::nullopt;
  CURL* curl = transfer.handle();
  std::string body;
  const bool set = curl_easy_setopt(curl, CURLOPT_URL, url.c_str()) == CURLE_OK &&
                   curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
                   curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeoutMs) == CURLE_OK &&
                   curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE,
                                    static_cast<curl_off_t>(kMaxUpnpDescriptionBytes)) == CURLE_OK &&
                   curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, keepBoundedBody) == CURLE_OK &&
                   curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body) == CURLE_OK;
  if (!set || transfer.perform() != CURLE_OK || transfer.responseStatus() != 200) return std::nullopt;
  return body;
}

}  // namespace brimol
