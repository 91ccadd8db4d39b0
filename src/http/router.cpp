/*
 * Picks a route by exact method and path. The site's front guard runs first, then the route's own
 * guard. The result is either the route or the reply to send instead: a 404, a 405 with an Allow
 * header, or a guard's refusal.
 */
#include "http/router.h"

#include <algorithm>

namespace brimol {

namespace {

bool answers(const Route& route, const std::string& method) {
  return route.method == method || (method == "HEAD" && route.method == "GET");
}

// The Allow header's value: every method that the path accepts, sorted.
std::string allowedMethods(const std::vector<const Route*>& routes) {
  std::vector<std::string> methods;
  for (const Route* route : routes) {
    methods.push_back(route->method);
    if (route->method == "GET") methods.push_back("HEAD");
  }
  std::sort(methods.begin(), methods.end());
  // After sorting, unique drops repeats: POST and GET routes on one path give POST, GET, HEAD,
  // then "GET, HEAD, POST".
  methods.erase(std::unique(methods.begin(), methods.end()), methods.end());
  std::string allow;
  for (const std::string& method : methods) allow += (allow.empty() ? "" : ", ") + method;
  return allow;
}

}  // namespace

Admission Router::admit(const HttpRequest& header) const {
  std::vector<const Route*> samePath;
  for (const Route& route : routes_) {
    if (route.path != header.path) continue;
    if (answers(route, header.method)) {
      if (route.guard) {
        if (auto refusal = route.guard(header)) return {nullptr, std::move(*refusal)};
      }
      return {&route, {}};
    }
    // Routes on this path that don't answer the method feed only the Allow header. The first
    // answering route returns, so a later duplicate is never reached.
    samePath.push_back(&route);
  }
  if (samePath.empty()) return {nullptr, errorReply(404, "404 page not found")};
  HttpReply refusal = errorReply(405, "Method Not Allowed");
  refusal.headers.emplace_back("Allow", allowedMethods(samePath));
  return {nullptr, std::move(refusal)};
}

Admission Site::admit(const HttpRequest& header) const {
  if (front) {
    if (auto refusal = front(header)) return {nullptr, std::move(*refusal)};
  }
  return routes.admit(header);
}

}  // namespace brimol
