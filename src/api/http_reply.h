// One HTTP reply as a route builds it, and the reply forms that every route
// shares: JSON, plain-text errors and the router's own answers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brimol {

class JsonWriter;

struct HttpReply {
  int status = 200;
  std::string contentType;  // no Content-Type header when empty
  std::vector<std::pair<std::string, std::string>> headers;  // any others, in order
  std::string body;
  // A body made once and sent by many replies, sent after `body`; its
  // length counts in Content-Length.
  std::shared_ptr<const std::string> sharedBody;
  // A body of this many zero bytes, streamed from one shared buffer after
  // `body` (which is then empty): the speed test's download. Its length
  // counts in Content-Length.
  uint64_t zeroBytes = 0;
};

// A JSON reply: status 200, "application/json", the document followed by one
// newline.
HttpReply jsonReply(std::string document);
HttpReply jsonReply(JsonWriter&& document);

// The JSON reply {"ok":true} of the requests that only change something.
HttpReply okReply();

// An error reply: `status`, "text/plain; charset=utf-8", "nosniff", and
// `message` followed by one newline.
HttpReply errorReply(int status, std::string_view message);

// The reason phrase of a status ("OK", "Not Found"); "" for one not known.
std::string_view reasonPhrase(int status);

}  // namespace brimol
