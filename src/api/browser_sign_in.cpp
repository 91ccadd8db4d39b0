/*
 * Serves the front page and the browser sign-in and sign-out flow. A GET of the front page returns
 * the dashboard for a loopback peer or a valid session cookie; anyone else gets the sign-in page,
 * which signInPage fills with escaped text. A sign-in post is first checked for its origin and
 * then handed to pairClient. A refusal is shown on the sign-in page; a pairing redirects with a
 * session cookie. Sign-out unpairs the cookie's token and redirects with a cookie that expires at
 * once.
 */
#include "api/browser_sign_in.h"

#include <fmt/core.h>

#include "agent/agent.h"
#include "agent/config.h"
#include "api/agent_certificate.h"
#include "api/browser_name.h"
#include "api/pairing_endpoints.h"
#include "http/page_reply.h"
#include "web/dashboard.h"
#include "web/signin.h"

namespace brimol {

namespace {

// 400 days in seconds: 400 × 86,400 = 34,560,000, the Max-Age the tests expect in Set-Cookie.
constexpr int kCookieSeconds = 400 * 24 * 60 * 60;

// Replaces the five characters that are special in HTML text or quoted attributes. The reserve is
// only a first size, and the string grows when any character is replaced.
std::string escapedHtml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Sign-out passes an empty token with Max-Age 0, which tells the browser to drop the cookie at
// once.
std::string sessionCookie(std::string_view token, int maxAgeSeconds) {
  return fmt::format("{}={}; Max-Age={}; Path=/; Secure; HttpOnly; SameSite=Strict", kSessionCookie, token,
                     maxAgeSeconds);
}

// A 303 makes the browser follow with a GET of "/", so reloading the result does not post the form
// again.
HttpReply seeFrontPage(std::string cookie) {
  HttpReply reply;
  reply.status = 303;
  reply.headers.emplace_back("Location", "/");
  reply.headers.emplace_back("Set-Cookie", std::move(cookie));
  return reply;
}

HttpReply signInReply(const Agent& agent, std::string_view message, int status) {
  // The template, and so the policy naming its style block, never changes.
  static const std::string policy = pagePolicy(embeddedSignInPage());
  return pageReply(signInPage(embeddedSignInPage(), agent.config().name(), securityCode(agent.fingerprint()), message),
                   policy, status);
}

}  // namespace

std::string signInPage(std::string_view page, std::string_view name, std::string_view securityCode,
                       std::string_view message) {
  // One pass over the template: a text filled in is never read again, so a
  // name that holds "{{message}}" stays that name.
  std::string out;
  // The extra 64 bytes leave room for escapes; needing more only costs a reallocation.
  out.reserve(page.size() + name.size() + message.size() + 64);
  size_t from = 0;
  for (size_t at = page.find("{{"); at != std::string_view::npos; at = page.find("{{", from)) {
    const size_t end = page.find("}}", at);
    // An opening "{{" with no closing "}}" ends the scan, and the append after the loop copies the
    // rest, braces included.
    if (end == std::string_view::npos) break;
    out.append(page.substr(from, at - from));
    const std::string_view key = page.substr(at + 2, end - at - 2);
    if (key == "name") {
      out += escapedHtml(name);
    } else if (key == "securityCode") {
      out += escapedHtml(securityCode);
    } else if (key == "message") {
      out += escapedHtml(message);
    } else {
      // An unknown key is copied back with its braces, so "{{other}}" stays in the page as it was.
      out.append(page.substr(at, end + 2 - at));
    }
    from = end + 2;
  }
  out.append(page.substr(from));
  return out;
}

HttpReply handleFrontPage(const Agent& agent, const HttpRequest& request) {
  // The loopback check comes first, so this computer sees the dashboard without any cookie. The
  // tests show that a missing or empty cookie value leads to the sign-in page.
  if (isLoopback(request) || agent.config().validToken(cookieValue(request, kSessionCookie))) {
    static const std::string policy = pagePolicy(embeddedDashboardPage());
    return pageReply(std::string(embeddedDashboardPage()), policy);
  }
  return signInReply(agent, "", 200);
}

HttpReply handleSignIn(Agent& agent, PairingState& pairing, const Clock& clock, const HttpRequest& request,
                       ApiPorts ports) {
  // The origin is checked before pairClient, so a cross-site form uses up neither the code nor the
  // peer's attempts. An empty Origin skips the check.
  if (!request.origin.empty() && !fromOwnOrigin(request, ports)) return errorReply(403, "forbidden");
  const PairOutcome paired = pairClient(agent.config(), pairing, clock, request.peerAddress,
                                        queryValue(request.body, "code"), browserDeviceName(request.userAgent));
  if (paired.status != 200) return signInReply(agent, paired.refusal, paired.status);
  return seeFrontPage(sessionCookie(paired.token, kCookieSeconds));
}

HttpReply handleSignOut(Config& cfg, const HttpRequest& request) {
  const std::string token = cookieValue(request, kSessionCookie);
  if (!token.empty()) {
    // A failed save returns without any Set-Cookie, so the browser keeps the cookie for the token
    // that is still paired.
    if (Status saved = cfg.unpair(hashToken(token)); !saved) return errorReply(500, saved.error().message());
  }
  return seeFrontPage(sessionCookie("", 0));
}

}  // namespace brimol
