// One HTTP reply as a route builds it, and the reply forms that every route
// shares: JSON, plain-text errors and the router's own answers.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brimol {

class JsonWriter;

// A body made piece by piece while it is sent, so that a large one is never
// held whole. Used by one connection at a time, on its own thread.
class StreamedBody {
 public:
  virtual ~StreamedBody() = default;
  // Its length in bytes, sent as Content-Length before any of it.
  virtual uint64_t size() const = 0;
  // The next piece: at most `most` bytes, none only after size() in all;
  // valid until the next call.
  virtual std::span<const char> next(size_t most) = 0;
};

struct HttpReply {
  int status = 200;
  std::string contentType;                                   // no Content-Type header when empty
  std::vector<std::pair<std::string, std::string>> headers;  // any others, in order
  std::string body;
  // A body made once and sent by many replies, sent after `body`; its
  // length counts in Content-Length.
  std::shared_ptr<const std::string> sharedBody;
  // A body sent after `body` as it is made; its size counts in
  // Content-Length.
  std::shared_ptr<StreamedBody> streamed;
};

// A JSON reply: status 200, "application/json", the document followed by one
// newline.
HttpReply jsonReply(std::string document);
HttpReply jsonReply(JsonWriter&& document);

// Whether `reply` sets the header `name` (in any letter case).
bool hasHeader(const HttpReply& reply, std::string_view name);

// The JSON reply {"ok":true} of the requests that only change something.
HttpReply okReply();

// An error reply: `status`, "text/plain; charset=utf-8", "nosniff", and
// `message` followed by one newline.
HttpReply errorReply(int status, std::string_view message);

}  // namespace brimol
