#include "platform/curl_transfer.h"

#include <utility>

namespace brimol {

namespace {

// libcurl's global state is set up once per process; since 7.84 (Debian 12
// ships 7.88, built thread-safe) this is safe from any thread. It is never
// cleaned up: a transfer may still run on another thread while the process
// ends.
bool curlInitialised() {
  static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return initialised;
}

}  // namespace

CurlTransfer::CurlTransfer(std::string protocols) : protocols_(std::move(protocols)) {
  if (!curlInitialised()) return;
  curl_ = curl_easy_init();
  if (curl_ != nullptr && !applySharedSettings()) {
    curl_easy_cleanup(curl_);
    curl_ = nullptr;
  }
}

CurlTransfer::~CurlTransfer() {
  if (curl_ != nullptr) curl_easy_cleanup(curl_);
}

// A handle whose protocol list did not take would speak every protocol
// libcurl knows, so any failed setting leaves the transfer unusable. The
// protocol list binds redirects as well: a redirect list could only narrow
// it further.
bool CurlTransfer::applySharedSettings() {
  return curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
         curl_easy_setopt(curl_, CURLOPT_PROXY, "") == CURLE_OK &&
         curl_easy_setopt(curl_, CURLOPT_PROTOCOLS_STR, protocols_.c_str()) == CURLE_OK &&
         curl_easy_setopt(curl_, CURLOPT_ERRORBUFFER, errorText_) == CURLE_OK;
}

bool CurlTransfer::reset() {
  curl_easy_reset(curl_);
  if (applySharedSettings()) return true;
  curl_easy_cleanup(curl_);
  curl_ = nullptr;
  return false;
}

long CurlTransfer::responseStatus() const {
  long status = 0;
  if (curl_ == nullptr || curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) {
    return 0;
  }
  return status;
}

std::string CurlTransfer::error(CURLcode code) const {
  if (errorText_[0] != '\0') return errorText_;
  return curl_easy_strerror(code);
}

}  // namespace brimol
