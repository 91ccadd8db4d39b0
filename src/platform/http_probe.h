#pragma once

#include <chrono>
#include <string>

#include "common/result.h"

namespace brimol {

// Sends a GET to `url` and answers the response's status code; the body is
// not read. `timeout` bounds the whole request. Any failure to get a
// response (refused, time-out, not HTTP) is an error.
Result<int> httpGetStatus(const std::string& url, std::chrono::milliseconds timeout);

}  // namespace brimol
