// The HTTP server under the API: a few event loops, each on a thread of its
// own, serving any number of connections; listeners hand new connections to
// the loops in turn. No thread per connection: an idle or slow one costs
// its buffers only.
#pragma once

#include <memory>
#include <stop_token>
#include <string>

#include "http/router.h"
#include "http/tls_context.h"
#include "common/result.h"
#include "platform/clock.h"

namespace brimol {

class HttpServer {
 public:
  // `loops` event loops (at least one); at most `maxConnections` open
  // connections over all listeners (see ConnectionRegistry); every time
  // limit judged on `clock`'s steady time, which must outlive the server.
  HttpServer(int loops, size_t maxConnections, const Clock& clock);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Listens with plain HTTP on `address` ("127.0.0.1") at `port` for
  // `site`. Errors when the port can't be bound.
  Status listenPlain(const std::string& address, int port, Site site);

  // Listens with TLS as `tls` says on every local address, IPv6 and IPv4
  // (IPv4 alone where the system has no IPv6), at `port` for `site`. Errors
  // when the port can't be bound.
  Status listenTls(int port, const TlsContext& tls, Site site);

  // Serves until `stop` is requested, on the calling thread and loops - 1
  // threads of its own; then stops the loops and returns at once. Open
  // connections are dropped when the server is destroyed.
  void run(std::stop_token stop);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace brimol
