#include "http/http_reply.h"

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

HttpReply okReply() { return jsonReply(std::string(R"({"ok":true})")); }

HttpReply errorReply(int status, std::string_view message) {
  HttpReply reply;
  reply.status = status;
  reply.contentType = "text/plain; charset=utf-8";
  reply.headers.emplace_back("X-Content-Type-Options", "nosniff");
  reply.body.reserve(message.size() + 1);
  reply.body.append(message);
  reply.body += '\n';
  return reply;
}

std::string_view reasonPhrase(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 413:
      return "Content Too Large";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    default:
      return "";
  }
}

}  // namespace brimol
