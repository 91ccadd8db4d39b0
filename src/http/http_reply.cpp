/*
 * Builds the reply forms the routes share: JSON documents ending in a newline, the fixed ok reply,
 * and plain-text errors marked nosniff, plus a header lookup that ignores letter case.
 */
#include "http/http_reply.h"

#include "common/ascii_case.h"
#include "common/json_writer.h"

namespace brimol {

HttpReply jsonReply(std::string document) {
  HttpReply reply;
  reply.contentType = "application/json";
  reply.body = std::move(document);
  reply.body += '\n';
  return reply;
}

HttpReply jsonReply(JsonWriter&& document) { return jsonReply(document.take()); }

// Looks only in `headers`, in order: a Content-Type given through contentType is not found here.
bool hasHeader(const HttpReply& reply, std::string_view name) {
  for (const auto& header : reply.headers) {
    if (equalsIgnoringAsciiCase(header.first, name)) return true;
  }
  return false;
}

HttpReply okReply() { return jsonReply(std::string(R"({"ok":true})")); }

HttpReply errorReply(int status, std::string_view message) {
  HttpReply reply;
  reply.status = status;
  reply.contentType = "text/plain; charset=utf-8";
  reply.headers.emplace_back("X-Content-Type-Options", "nosniff");
  // The message plus its newline, in one allocation.
  reply.body.reserve(message.size() + 1);
  reply.body.append(message);
  reply.body += '\n';
  return reply;
}

}  // namespace brimol
