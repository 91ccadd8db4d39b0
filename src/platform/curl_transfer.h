// One libcurl transfer of the notification channels: an easy handle with the
// settings every channel shares, owned for one request. Its connection is
// closed when the object goes, so no connection outlives a delivery.
#pragma once

#include <curl/curl.h>

#include <string>

namespace brimol {

class CurlTransfer {
 public:
  // The handle starts with: no signals (deliveries run on threads of their
  // own), no proxy (every transfer goes straight to its peer), and failure
  // text collected for error(). Check ok() before use.
  CurlTransfer();
  ~CurlTransfer();
  CurlTransfer(const CurlTransfer&) = delete;
  CurlTransfer& operator=(const CurlTransfer&) = delete;

  // Whether libcurl could be set up and the handle made.
  bool ok() const { return curl_ != nullptr; }
  CURL* handle() const { return curl_; }

  // REQUIRES: ok()
  CURLcode perform() { return curl_easy_perform(curl_); }

  // What went wrong with a transfer that ended with `code`: libcurl's
  // detailed text when it gave one, else the code's general text.
  std::string error(CURLcode code) const;

 private:
  CURL* curl_ = nullptr;
  char errorText_[CURL_ERROR_SIZE] = {};
};

}  // namespace brimol
