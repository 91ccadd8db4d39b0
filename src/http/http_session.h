// One HTTP/1.1 connection of the server, plain or over TLS. Only the server
// includes this header; everything else sees plain requests and replies.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "http/connection_registry.h"
#include "http/session_limits.h"
#include "platform/clock.h"

namespace brimol {

class LaterReplies;
struct Site;

// What every connection of one server shares.
struct SessionShared {
  boost::asio::thread_pool& blockingHandlers;  // runs the routes that block
  const Clock& clock;                          // every time limit is judged on its steady time
  LaterReplies& later;                         // the replies that routes give later
};

// Serves requests on `socket` for `site` until the peer leaves, a limit is
// passed or the registry closes the connection to make room; runs on the
// socket's executor, which must run a single thread. The connection holds
// `place`, its admission to the registry, until it ends. `site`, `shared`
// and `tls` must outlive every connection.
void startPlainSession(boost::asio::ip::tcp::socket socket, ConnectionRegistry::Place place, const Site& site,
                       const SessionShared& shared);
void startTlsSession(boost::asio::ip::tcp::socket socket, ConnectionRegistry::Place place,
                     boost::asio::ssl::context& tls, const Site& site, const SessionShared& shared);

}  // namespace brimol
