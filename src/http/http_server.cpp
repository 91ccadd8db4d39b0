#include "http/http_server.h"

#include <chrono>
#include <list>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <fmt/core.h>

#include "http/connection_registry.h"
#include "http/http_session.h"
#include "http/later_replies.h"
#include "platform/listener_address_use.h"

namespace brimol {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

// When accept fails for want of descriptors or memory, the listener waits
// this long before it tries again instead of spinning.
constexpr auto kAcceptRetry = std::chrono::milliseconds(100);

// Threads for the routes that block (a pairing or a settings save, flushed
// to disk); more such requests at once wait their turn.
constexpr size_t kBlockingHandlerThreads = 2;

// Opens and binds a listening socket; the error says what and where.
Result<tcp::acceptor> openAcceptor(asio::io_context& loop, const tcp::endpoint& at, bool dualStack) {
  tcp::acceptor acceptor(loop);
  error_code ec;
  auto failedBecause = [&](const char* step, const std::string& why) {
    const std::string address = at.address().to_string();
    const std::string where =
        at.address().is_v6() ? fmt::format("[{}]:{}", address, at.port()) : fmt::format("{}:{}", address, at.port());
    return Error(fmt::format("{} {}: {}", step, where, why));
  };
  auto failed = [&](const char* step) { return failedBecause(step, ec.message()); };
  acceptor.open(at.protocol(), ec);
  if (ec) return failed("open");
  if (dualStack) acceptor.set_option(asio::ip::v6_only(false), ec);
  if (ec) return failed("open");
  // A restarted agent binds over its old connections in TIME_WAIT, and no
  // other program binds over the agent's port.
  if (Status shared = setListenerAddressUse(static_cast<std::uintptr_t>(acceptor.native_handle())); !shared) {
    return failedBecause("open", shared.error().message());
  }
  acceptor.bind(at, ec);
  if (ec) return failed("listen on");
  acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return failed("listen on");
  return acceptor;
}

}  // namespace

class Listener {
 public:
  // `start` begins serving one accepted connection.
  using Start = std::function<void(tcp::socket, ConnectionRegistry::Place)>;

  Listener(tcp::acceptor acceptor, std::vector<std::unique_ptr<asio::io_context>>& loops, ConnectionRegistry& registry,
           Start start)
      : acceptor_(std::move(acceptor)),
        retry_(acceptor_.get_executor()),
        loops_(loops),
        registry_(registry),
        start_(std::move(start)) {}

  void accept() {
    asio::io_context& loop = *loops_[next_++ % loops_.size()];
    acceptor_.async_accept(loop, [this](error_code ec, tcp::socket socket) {
      if (ec == asio::error::operation_aborted || !acceptor_.is_open()) return;
      if (ec) {
        retry_.expires_after(kAcceptRetry);
        retry_.async_wait([this](error_code waited) {
          if (!waited) accept();
        });
        return;
      }
      // Turned away (closed at once, unanswered): a peer over its bound, or
      // one that has already gone.
      error_code gone;
      const tcp::endpoint peer = socket.remote_endpoint(gone);
      std::optional<ConnectionRegistry::Place> place =
          gone ? std::nullopt : registry_.admit(peer.address().to_string());
      if (place) {
        asio::post(socket.get_executor(), [this, s = std::move(socket), p = std::move(*place)]() mutable {
          start_(std::move(s), std::move(p));
        });
      }
      accept();
    });
  }

  void close() {
    error_code ignored;
    acceptor_.close(ignored);
    retry_.cancel();
  }

 private:
  tcp::acceptor acceptor_;
  asio::steady_timer retry_;
  std::vector<std::unique_ptr<asio::io_context>>& loops_;
  ConnectionRegistry& registry_;
  Start start_;
  size_t next_ = 0;
};

struct HttpServer::Impl {
  Impl(int loopCount, size_t maxConnections, const Clock& clock) : registry(maxConnections), clock(clock) {
    for (int i = 0; i < std::max(loopCount, 1); ++i) {
      loops.push_back(std::make_unique<asio::io_context>(1));
      work.push_back(asio::make_work_guard(*loops.back()));
    }
  }
  ~Impl() {
    // Blocking handlers first (one still running is waited for; queued ones are
    // dropped), since they hand their replies to the loops, and the replies
    // still to come from elsewhere; then the listeners, then the loops, whose pending handlers own the connections
    // (they leave the registry as they go); the sites, TLS contexts and
    // registry they use go last.
    blockingHandlers.stop();
    blockingHandlers.join();
    later.cancelAll();
    work.clear();
    listeners.clear();
    loops.clear();
  }

  Status listen(const tcp::endpoint& at, bool dualStack, Listener::Start start) {
    auto acceptor = openAcceptor(*loops[0], at, dualStack);
    if (!acceptor) return acceptor.error();
    listeners.push_back(std::make_unique<Listener>(std::move(*acceptor), loops, registry, std::move(start)));
    listeners.back()->accept();
    return {};
  }

  // Declared in the order they must be built; destroyed in reverse.
  ConnectionRegistry registry;
  const Clock& clock;
  asio::thread_pool blockingHandlers{kBlockingHandlerThreads};
  LaterReplies later;
  SessionShared shared{blockingHandlers, clock, later};
  std::list<Site> sites;                      // each listener's
  std::list<asio::ssl::context> tlsContexts;  // each TLS listener's
  std::vector<std::unique_ptr<Listener>> listeners;
  std::vector<std::unique_ptr<asio::io_context>> loops;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> work;
};

HttpServer::HttpServer(int loops, size_t maxConnections, const Clock& clock)
    : impl_(std::make_unique<Impl>(loops, maxConnections, clock)) {}

HttpServer::~HttpServer() = default;

Status HttpServer::listenPlain(const std::string& address, int port, Site site) {
  error_code ec;
  const auto ip = asio::ip::make_address(address, ec);
  if (ec) return Error(ErrorCode::badInput, fmt::format("listen on {}: {}", address, ec.message()));
  const Site& kept = impl_->sites.emplace_back(std::move(site));
  const SessionShared& shared = impl_->shared;
  return impl_->listen(tcp::endpoint(ip, static_cast<unsigned short>(port)), false,
                       [&kept, &shared](tcp::socket socket, ConnectionRegistry::Place place) {
                         startPlainSession(std::move(socket), std::move(place), kept, shared);
                       });
}

Status HttpServer::listenTls(int port, const TlsContext& tlsContext, Site site) {
  // The listener's own reference: the context lives as long as the server.
  SSL_CTX_up_ref(tlsContext.native());
  asio::ssl::context& tls = impl_->tlsContexts.emplace_back(tlsContext.native());

  const Site& kept = impl_->sites.emplace_back(std::move(site));
  const SessionShared& shared = impl_->shared;
  auto start = [&tls, &kept, &shared](tcp::socket socket, ConnectionRegistry::Place place) {
    startTlsSession(std::move(socket), std::move(place), tls, kept, shared);
  };
  const auto port16 = static_cast<unsigned short>(port);
  Status v6 = impl_->listen(tcp::endpoint(tcp::v6(), port16), true, start);
  if (v6) return v6;
  // No IPv6 on this system: IPv4 alone. A port that is taken is taken for
  // both, and that error is the one to report.
  if (v6.error().message().starts_with("listen on")) return v6;
  return impl_->listen(tcp::endpoint(tcp::v4(), port16), false, start);
}

void HttpServer::run(std::stop_token stop) {
  Impl& impl = *impl_;
  std::stop_callback onStop(stop, [&impl] {
    asio::post(*impl.loops[0], [&impl] {
      for (auto& listener : impl.listeners) listener->close();
    });
    for (auto& loop : impl.loops) loop->stop();
  });
  std::vector<std::jthread> threads;
  for (size_t i = 1; i < impl.loops.size(); ++i) {
    threads.emplace_back([&loop = *impl.loops[i]] { loop.run(); });
  }
  if (!stop.stop_requested()) impl.loops[0]->run();
}

}  // namespace brimol
