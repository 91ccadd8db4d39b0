#include "platform/curl_transfer.h"

namespace brimol {

namespace {

// libcurl's global state is set up once per process; since 7.84 (Debian 12
// ships 7.88, built thread-safe) this is safe from any thread.
bool curlInitialised() {
  static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return initialised;
}

}  // namespace

CurlTransfer::CurlTransfer() {
  if (!curlInitialised()) return;
  curl_ = curl_easy_init();
  if (curl_ == nullptr) return;
  curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl_, CURLOPT_PROXY, "");
  curl_easy_setopt(curl_, CURLOPT_ERRORBUFFER, errorText_);
}

CurlTransfer::~CurlTransfer() {
  if (curl_ != nullptr) curl_easy_cleanup(curl_);
}

std::string CurlTransfer::error(CURLcode code) const {
  if (errorText_[0] != '\0') return errorText_;
  return curl_easy_strerror(code);
}

}  // namespace brimol
