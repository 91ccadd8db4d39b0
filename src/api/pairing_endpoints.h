// The handlers through which a phone pairs and unpairs, and through which
// the console and the dashboard on this computer show the pairing QR code
// and rename the agent.
#pragma once

#include "http/http_reply.h"
#include "http/http_request.h"
#include "platform/clock.h"
#include "platform/interfaces.h"

namespace brimol {

class Agent;
class Config;
class PairingState;

// POST /api/pair, open to every peer; the body is {"code": ..., "device":
// ...}. Every request first counts as an attempt from its peer address:
// past the limits (PairingState::admitAttempt), 429 "Too many attempts,
// wait a minute". A body that is not such an object gives 400 "bad
// request"; an empty or wrong code 403 "Wrong pairing code", counted as a
// wrong code from the peer (the code is unchanged unless it has met
// kMaxWrongCodesPerCode of them). The right code (any letter case, hyphens and surrounding white
// space allowed) is used up at once: a new code replaces it, a new token of
// 48 lowercase hex digits is drawn, its hash is stored with the device name
// as sent and `clock`'s time, the configuration is saved, "paired with
// <device quoted>" is logged and the reply is {"token": ...}. When the save
// fails the reply is 500 with its error and nothing is paired.
HttpReply handlePair(Config& cfg, PairingState& pairing, const Clock& clock, const HttpRequest& request);

// POST /api/unpair, behind the token guard: removes every pairing of the
// request's bearer token and saves; a request without one (a loopback peer)
// removes nothing. {"ok":true}; 500 with the save's error, the pairing
// kept, when config.json can't be written.
HttpReply handleUnpair(Config& cfg, const HttpRequest& request);

// GET /local/pair, for loopback peers only: {"code" (display form),
// "fingerprint" (the security code), "hosts", "name", "paired" (the number of
// paired phones), "payload" (the pairing payload text), "port", "svg" (the
// payload's QR code, 240 pixels; "" when it can't be encoded)}.
HttpReply handleLocalPair(const Agent& agent, const PairingState& pairing, const Interfaces& interfaces,
                          const HttpRequest& request);

// POST /local/name, for loopback peers only; the body is {"name": ...}. The
// name without control characters and without white space at either end
// becomes the agent's name and is saved, unless it is empty. {"ok":true},
// also for a body that does not decode; 500 with the save's error, the name
// unchanged, when config.json can't be written.
HttpReply handleLocalName(Config& cfg, const HttpRequest& request);

}  // namespace brimol
