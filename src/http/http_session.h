// One HTTP/1.1 connection of the server, plain or over TLS. Only the server
// includes this header; everything else sees plain requests and replies.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "http/session_limits.h"
#include "platform/clock.h"

namespace brimol {

class ConnectionRegistry;
class LaterReplies;
struct Site;

// What every connection of one server shares.
struct SessionShared {
  ConnectionRegistry& registry;                // each connection is in it while open
  boost::asio::thread_pool& blockingHandlers;  // runs the routes that block
  const Clock& clock;                          // every time limit is judged on its steady time
  LaterReplies& later;                         // the replies that routes give later
};

// Serves requests on `socket` for `site` until the peer leaves, a limit is
// passed or the registry closes the connection to make room; runs on the
// socket's executor, which must run a single thread. `site`, `shared` and
// `tls` must outlive every connection.
void startPlainSession(boost::asio::ip::tcp::socket socket, const Site& site, const SessionShared& shared);
void startTlsSession(boost::asio::ip::tcp::socket socket, boost::asio::ssl::context& tls, const Site& site,
                     const SessionShared& shared);

}  // namespace brimol
