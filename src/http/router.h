// The route table: requests matched exactly on method and path, each route
// behind its guard. One table serves both listeners.
#pragma once

#include <functional>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "http/http_reply.h"
#include "http/http_request.h"

namespace brimol {

// Admits a request (nothing) or refuses it with the reply to send instead.
// Guards look at the request's header only: they run before its body is read.
using Guard = std::function<std::optional<HttpReply>(const HttpRequest&)>;
using Handler = std::function<HttpReply(const HttpRequest&)>;

// Sends a route's reply; the first call counts, and once the server has
// stopped a call does nothing. Safe to call from any thread.
using Reply = std::function<void(HttpReply)>;
// Answers a request later through `reply`, for a route that waits on
// another task (a speed test): it returns at once, and the connection waits
// for the reply holding no thread.
using LaterHandler = std::function<void(const HttpRequest&, Reply reply)>;

// What a route does with a request body.
enum class BodyUse {
  keep,     // read into HttpRequest::body, up to kMaxKeptBody; 413 past it
  discard,  // read and dropped, up to kMaxDiscardedBody; the rest left unread
};
inline constexpr size_t kMaxKeptBody = 64 * 1024;
inline constexpr uint64_t kMaxDiscardedBody = uint64_t{1} << 30;

struct Route {
  std::string method;  // "GET" routes answer HEAD too
  std::string path;
  Guard guard;  // none when empty
  Handler handler;
  BodyUse body = BodyUse::keep;
  // May block for a while (a file flushed to disk): runs off the event
  // loops, so that it holds no other connection up.
  bool blocks = false;
  // Set instead of `handler` for a route that answers later.
  LaterHandler later;
};

// What to do with a request whose header has been read.
struct Admission {
  const Route* route = nullptr;  // run it once the body is read
  HttpReply refusal;             // when `route` is null: send this instead
};

class Router {
 public:
  void add(Route route) { routes_.push_back(std::move(route)); }

  // The route for `header`'s method and path after its guard has admitted
  // it; else the reply: 404 "404 page not found" when no route has the
  // path, 405 "Method Not Allowed" with an Allow header listing the path's
  // methods when none has the method, or the guard's refusal.
  Admission admit(const HttpRequest& header) const;

  // Every route, in the order added.
  const std::vector<Route>& routes() const { return routes_; }

 private:
  std::vector<Route> routes_;
};

// A listener's view of the routes: the table behind a guard of its own that
// sees every request first (the dashboard listener's Host check), and the
// headers its replies carry.
struct Site {
  const Router& routes;
  Guard front;  // none when empty
  // Sent with every reply, refusals included, that does not set the same
  // header itself.
  std::vector<std::pair<std::string, std::string>> defaultHeaders;

  Admission admit(const HttpRequest& header) const;
};

}  // namespace brimol
