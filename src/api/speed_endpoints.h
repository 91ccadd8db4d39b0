// The two endpoints through which a paired phone measures its own link to
// the agent: a download of zero bytes and an upload that is dropped.
#pragma once

#include <cstdint>
#include <string_view>

#include "http/http_reply.h"
#include "http/http_request.h"

namespace brimol {

// The download's size from the query's first "bytes" value: a signed 64-bit
// decimal count (optional sign). Missing or malformed: 0. Below 0, above
// 1 GiB or beyond 64 bits: 25 MiB.
uint64_t downloadSize(std::string_view query);

// GET /speed/__down: 200, "application/octet-stream", downloadSize zero
// bytes streamed from one shared buffer.
HttpReply handleSpeedDown(const HttpRequest& request);

// POST /speed/__up: 200 with an empty body. The route discards the body (up
// to 1 GiB) before this runs.
HttpReply handleSpeedUp(const HttpRequest& request);

}  // namespace brimol
