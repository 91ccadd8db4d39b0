// Who may use which route: the paired-phone token with its exemption for
// this computer, the loopback-peer test, the dashboard listener's Host
// check, and the cross-site rule that keeps web pages out of the exemption.
#pragma once

#include <string>
#include <string_view>

#include "http/http_request.h"
#include "http/router.h"

namespace brimol {

class Config;

// The two ports the agent serves on: the HTTPS API and, one above it, the
// plain dashboard listener on 127.0.0.1.
struct ApiPorts {
  int api = 0;
  int dashboard() const { return api + 1; }
};

// Whether the TCP peer is this computer (127.0.0.0/8, also IPv4-mapped, or
// ::1). Looks at the peer address only, never at a header.
bool isLoopback(const HttpRequest& request);

// The token of an "Authorization: Bearer <token>" header: the value after
// exactly "Bearer " (this case, one space), nothing else trimmed; else "".
std::string bearer(const HttpRequest& request);

// The first value of parameter `name` in a query string, with "+" and %XX
// escapes decoded; "" when absent. Pairs with a malformed escape are skipped.
std::string queryValue(std::string_view query, std::string_view name);

// Whether `request` changes state (any method but GET and HEAD) and carries
// an Origin header that is none of the agent's own pages: http://localhost,
// 127.0.0.1 or [::1] at the dashboard port, https:// at the API port. A web
// page open in a browser on this computer may send requests to localhost;
// this keeps it from using the loopback exemption to change anything.
// Requests without Origin (curl, the console commands, the phone) are not
// cross-site.
bool crossSite(const HttpRequest& request, ApiPorts ports);

// Admits a loopback peer whose request is not cross-site, and any peer with
// a valid token: the bearer token, or, on paths beginning "/speed/", the
// query parameter "t". Refuses with 401 "not paired" and
// "WWW-Authenticate: Bearer", or 403 "forbidden" for a cross-site request
// from this computer.
Guard authGuard(const Config& cfg, ApiPorts ports);

// Admits a loopback peer whose request is not cross-site. Refuses other
// peers with 403 `refusalText`, a cross-site request with 403 "forbidden".
Guard loopbackPeerGuard(ApiPorts ports, std::string refusalText = "forbidden");

// The dashboard listener's guard: admits a loopback peer whose Host header,
// lowercased, is "localhost:<port>", "127.0.0.1:<port>" or "[::1]:<port>"
// with the dashboard port; else 403 "forbidden". It keeps other names that
// resolve to 127.0.0.1 (DNS rebinding) away from the plain listener.
Guard localHostOnly(int dashboardPort);

}  // namespace brimol
