#include "platform/http_probe.h"

#include <curl/curl.h>

namespace brimol {

namespace {

// The body is not wanted: refuse it, which ends the transfer once the
// status line and headers are in.
size_t discardBody(char*, size_t, size_t, void*) { return 0; }

}  // namespace

Result<int> httpGetStatus(const std::string& url, std::chrono::milliseconds timeout) {
  static const CURLcode initialised = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (initialised != CURLE_OK) return Error(curl_easy_strerror(initialised));
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return Error("cannot make an HTTP request");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discardBody);
  const CURLcode code = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  // Refusing the body reports a write error, but the status had arrived.
  if (status > 0 && (code == CURLE_OK || code == CURLE_WRITE_ERROR)) return static_cast<int>(status);
  return Error(curl_easy_strerror(code));
}

}  // namespace brimol
