// A libcurl easy handle with the settings that every request of the agent
// shares (notifications, the speed test, the HTTP probe), owned by one
// object. The handle's connections are closed when the object goes.
#pragma once

#include <curl/curl.h>

#include <string>

namespace brimol {

// From construction, and again after each reset(), the handle has:
// - no signals: transfers run on threads of their own, and a signal-driven
//   name-lookup time-out would reach the whole process;
// - no proxy, whatever the environment says: every transfer goes straight
//   to its peer;
// - the protocols given to the constructor and no others, for the first
//   request and for any redirect; a URL of another scheme fails with
//   CURLE_UNSUPPORTED_PROTOCOL before any connection or file is opened;
// - failure text collected for error().
// Everything else (URL, time-outs, TLS options, callbacks) is the caller's
// to set through handle(); libcurl's defaults verify TLS peers.
//
// libcurl's process-wide state is set up by the first transfer made and
// kept until the process ends.
//
// Not for use by two threads at once; distinct objects may run on distinct
// threads. Neither copied nor moved: libcurl holds the address of the error
// text inside the object.
class CurlTransfer {
 public:
  // `protocols`: libcurl protocol names, comma-separated, such as
  // "http,https" or "smtp". Check ok() before use.
  explicit CurlTransfer(std::string protocols);
  ~CurlTransfer();
  CurlTransfer(const CurlTransfer&) = delete;
  CurlTransfer& operator=(const CurlTransfer&) = delete;

  // Whether libcurl could be set up and the handle made with every shared
  // setting above in force.
  bool ok() const { return curl_ != nullptr; }
  CURL* handle() const { return curl_; }

  // Puts every option back to libcurl's default and the shared settings
  // back in force, for the next request on the same handle. An open
  // connection and the TLS session survive for that request. False when the
  // shared settings could not be put back; the transfer is then no longer
  // ok().
  // REQUIRES: ok()
  bool reset();

  // REQUIRES: ok()
  CURLcode perform() { return curl_easy_perform(curl_); }

  // The status code of the last response, 0 when none arrived.
  long responseStatus() const;

  // What went wrong with a transfer that ended with `code`: libcurl's
  // detailed text when it gave one, else the code's general text.
  std::string error(CURLcode code) const;

 private:
  bool applySharedSettings();

  const std::string protocols_;
  CURL* curl_ = nullptr;
  char errorText_[CURL_ERROR_SIZE] = {};
};

}  // namespace brimol
