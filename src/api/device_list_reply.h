// The reply of GET /api/devices, made again only after the devices change.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "http/http_reply.h"

namespace brimol {

class State;

// Every stored device, sorted by ipLess of its address, as a JSON list. With
// a thousand devices, encoding is most of a reply's cost and the list
// changes only at scans, so the encoded body is kept and shared by every
// reply until the devices' revision moves on. A reply is never older than
// the devices were when it was asked for. Safe to use from several threads;
// the state's lock is not held while the list is encoded.
class DeviceListReply {
 public:
  HttpReply reply(const State& st);

 private:
  std::mutex mu_;  // one encoding at a time; the others wait for its body
  uint64_t revision_ = 0;
  std::shared_ptr<const std::string> body_;  // none before the first reply
};

}  // namespace brimol
