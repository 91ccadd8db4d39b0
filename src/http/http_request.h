// One HTTP request as the routes see it: what the server read off the
// connection, with nothing of the server's own types.
#pragma once

#include <string>

namespace brimol {

struct HttpRequest {
  std::string method;  // as sent: "GET", "HEAD", "POST", ...
  std::string path;    // the request target up to "?", not decoded
  std::string query;   // the text after "?", without it; empty when none
  // Header values; an absent header reads as empty.
  std::string host;
  std::string authorization;
  std::string origin;
  std::string cookie;
  std::string userAgent;
  // The TCP peer's address without port ("192.168.1.20", "::1",
  // "::ffff:127.0.0.1"). Never taken from a header.
  std::string peerAddress;
  std::string body;  // read before the handler runs, for routes that take one
};

}  // namespace brimol
