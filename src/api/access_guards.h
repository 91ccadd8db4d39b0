// Who may use which route: the paired-client token (a bearer token, or a
// signed-in browser's cookie) with its exemption for this computer, the
// loopback-peer test, the listeners' Host checks, and the cross-site rule
// that keeps other web pages out of the exemption and the cookie.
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

// The cookie that holds a signed-in browser's token. Browsers keep a
// "__Host-" cookie only when it was set over HTTPS for this host alone
// (Secure, Path=/, no Domain), so no other host can plant or read it.
inline constexpr std::string_view kSessionCookie = "__Host-brimol";

// The value of the cookie `name` in the request's Cookie header, the first
// when it is there twice; "" when absent.
std::string cookieValue(const HttpRequest& request, std::string_view name);

// The token a caller presents: its bearer token, else its session cookie's.
struct Credential {
  std::string token;        // "" when it presents none
  bool fromCookie = false;  // sent by a browser on its own, with any request
};
Credential credential(const HttpRequest& request);

// The first value of parameter `name` in a query string, with "+" and %XX
// escapes decoded; "" when absent. Pairs with a malformed escape are skipped.
std::string queryValue(std::string_view query, std::string_view name);

// Whether the request's Origin header names one of the agent's own pages:
// http://localhost, 127.0.0.1 or [::1] at the dashboard port, the same
// with https:// at the API port, or https:// with the Host the request
// names (the address a LAN browser opened the agent at; the API listener
// admits only Hosts that no outside site can point at it). False without
// an Origin.
bool fromOwnOrigin(const HttpRequest& request, ApiPorts ports);

// Whether the request changes state (any method but GET and HEAD).
bool changesState(const HttpRequest& request);

// Whether `request` changes state and carries an Origin header that is none
// of the agent's own pages. A web page open in a browser on this computer
// may send requests to localhost; this keeps it from using the loopback
// exemption to change anything. Requests without Origin (curl, the console
// commands, the phone) are not cross-site.
bool crossSite(const HttpRequest& request, ApiPorts ports);

// Admits a loopback peer whose request is not cross-site, and any peer with
// a valid token: the bearer token, the session cookie's, or, on paths
// beginning "/speed/", the query parameter "t". A browser sends its cookie
// with requests that any page makes, so a request that changes state on the
// strength of the cookie must come from the agent's own origin
// (fromOwnOrigin), or it is refused with 403 "forbidden". Other refusals:
// 401 "not paired" with "WWW-Authenticate: Bearer", or 403 "forbidden" for a
// cross-site request from this computer.
Guard authGuard(const Config& cfg, ApiPorts ports);

// Admits a loopback peer whose request is not cross-site. Refuses others
// with 403 "forbidden".
Guard loopbackPeerGuard(ApiPorts ports);

// The API listener's guard: admits a request whose Host (any letter case,
// one trailing dot allowed) is empty, or names the API port or no port and
// an IP address, a name of one label ("nas"), or a name under a suffix that
// only the local network resolves: .local, .lan, .home, .home.arpa,
// .internal, .localdomain, .localhost. Else 403 "forbidden". A name in public
// DNS could be pointed at the agent by any site (DNS rebinding), so that a
// page of that site would count as the agent's own origin.
Guard lanHostOnly(int apiPort);

// The dashboard listener's guard: admits a loopback peer whose Host header,
// lowercased, is "localhost:<port>", "127.0.0.1:<port>" or "[::1]:<port>"
// with the dashboard port; else 403 "forbidden". It keeps other names that
// resolve to 127.0.0.1 (DNS rebinding) away from the plain listener.
Guard localHostOnly(int dashboardPort);

}  // namespace brimol
