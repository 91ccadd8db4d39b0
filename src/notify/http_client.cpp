#include "notify/http_client.h"

#include "platform/curl_list.h"
#include "platform/curl_transfer.h"

namespace brimol {

namespace {

// The body is not wanted: refusing its first bytes ends the transfer once
// the status line and headers are in.
size_t refuseBody(char*, size_t, size_t, void*) { return 0; }

}  // namespace

Status HttpClient::post(const std::string& url, const std::string& contentType, const std::string& body) const {
  CurlTransfer transfer("http,https");
  CurlList headers;
  if (!transfer.ok() || !headers.append("Content-Type: " + contentType) ||
      // Without this libcurl may hold a larger body back for a second,
      // waiting for a "100 Continue" that many servers never send.
      !headers.append("Expect:")) {
    return Error("cannot make an HTTP request");
  }
  CURL* curl = transfer.handle();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_.count()));
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, refuseBody);

  const CURLcode code = transfer.perform();
  // Refusing the body reports a write error, but the response had arrived.
  if (transfer.responseStatus() > 0 && (code == CURLE_OK || code == CURLE_WRITE_ERROR)) return {};
  return Error(transfer.error(code));
}

}  // namespace brimol
