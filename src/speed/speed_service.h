// The requests a speed test sends to the speed-test service, made with
// libcurl: a bare TCP connection for latency, GET /__down and POST /__up for
// throughput, GET /meta for the operator and location. Every request is
// bounded by SpeedSettings::requestTimeout; https is verified against the
// system's certificate authorities; no proxy is used, so that throughput is
// measured on the same path as the latency probes.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/result.h"
#include "platform/clock.h"
#include "speed/speed_settings.h"

namespace brimol {

class CurlTransfer;

// Opens a TCP connection to the host and port of settings.baseUrl (443 for
// https without a port), within settings.probeTimeout, and closes it at once.
// Answers the time from the start of the attempt, name lookup included, to
// the established connection.
Result<std::chrono::microseconds> connectTime(const SpeedSettings& settings);

// One worker's client of the service: a connection kept alive from one
// request to the next. Not safe for use by two threads at once.
class SpeedConnection {
 public:
  explicit SpeedConnection(const SpeedSettings& settings);
  ~SpeedConnection();
  SpeedConnection(const SpeedConnection&) = delete;
  SpeedConnection& operator=(const SpeedConnection&) = delete;

  // GET /__down?bytes=26214400. Body bytes are read at most 64 KiB at a
  // time, added to `moved` and discarded; after each read the reading stops
  // once `clock` has reached `deadline`, leaving the rest of the body unread.
  // An error means that no answer arrived; an answer whose body broke off is
  // not an error. The status is not examined.
  Status download(const Clock& clock, SteadyTime deadline, std::atomic<int64_t>& moved);

  // POST /__up, Content-Type application/octet-stream, with a body of
  // unknown length (chunked on HTTP/1.1) cut from one 64 KiB block of
  // cryptographically random bytes. Bytes are added to `moved` as the client
  // takes them for sending; the body ends once `clock` has reached
  // `deadline`. The answer's body is read and discarded. An error means that
  // the request failed before an answer arrived.
  Status upload(const Clock& clock, SteadyTime deadline, std::atomic<int64_t>& moved);

  // GET `path` and answer the body, whatever the status; a body longer than
  // `maxBytes` is an error.
  Result<std::string> get(std::string_view path, size_t maxBytes);

 private:
  // Readies the handle for a request to `url`; false when it can't be used.
  bool prepare(const std::string& url);

  const SpeedSettings& settings_;
  std::unique_ptr<CurlTransfer> transfer_;  // libcurl kept out of this header
};

}  // namespace brimol
