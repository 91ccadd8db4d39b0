// How a browser on the LAN signs in to the dashboard: the pairing code
// typed into a page, a session cookie in return. A signed-in browser is a
// paired client like a phone, listed and unpaired like one.
#pragma once

#include <string>
#include <string_view>

#include "api/access_guards.h"
#include "http/http_reply.h"
#include "http/http_request.h"
#include "platform/clock.h"

namespace brimol {

class Agent;
class Config;
class PairingState;

// GET /: the dashboard for this computer (a loopback peer) and for a
// browser with a valid session cookie; the sign-in page for anyone else.
HttpReply handleFrontPage(const Agent& agent, const HttpRequest& request);

// POST /signin, open to every peer; the body is a form ("code=..."). A
// request with an Origin that is not the agent's own (fromOwnOrigin) gets 403
// "forbidden", counted as no attempt. Otherwise it is a pairing attempt
// (pairClient) from the peer, named browserDeviceName(User-Agent): a
// refusal is the sign-in page with the refusal's status and text; a pairing
// is 303 to "/" that sets the session cookie to the new token (HttpOnly,
// Secure, SameSite=Strict, Path=/, kept 400 days: the longest a browser
// keeps a cookie, as the pairing itself has no end).
HttpReply handleSignIn(Agent& agent, PairingState& pairing, const Clock& clock, const HttpRequest& request,
                       ApiPorts ports);

// POST /signout, behind the token guard: unpairs the session cookie's
// token (nothing when there is none), clears the cookie and answers 303 to
// "/". When config.json can't be written: 500 with the save's error, the
// pairing and the cookie kept.
HttpReply handleSignOut(Config& cfg, const HttpRequest& request);

// The sign-in page made from `page` (a template as signin.html is) with
// the agent's `name`, its `securityCode` and the refusal `message` (""
// for none), each escaped as HTML text.
std::string signInPage(std::string_view page, std::string_view name, std::string_view securityCode,
                       std::string_view message);

}  // namespace brimol
