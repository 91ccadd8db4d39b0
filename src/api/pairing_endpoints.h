// The handlers through which a phone pairs and unpairs, and through which
// the console and the dashboard on this computer show the pairing QR code
// and rename the agent.
#pragma once

#include <optional>
#include <string>

#include "http/http_reply.h"
#include "http/http_request.h"
#include "platform/clock.h"
#include "platform/interfaces.h"

namespace brimol {

class Agent;
class Config;
class PairingState;

// One pairing attempt from `peer`, as every way of pairing makes it: past
// the attempt limits (PairingState::admitAttempt) 429 "Too many attempts,
// wait a minute"; without a code (a request that does not say one) 400 "bad
// request"; an empty or wrong code 403 "Wrong pairing code", counted as a
// wrong code from the peer. The right code (any letter case, hyphens and
// surrounding white space allowed) is used up at once, a new token of 48
// lowercase hex digits is drawn, its hash is stored with `device` and
// `clock`'s time, the configuration is saved and "paired with <device
// quoted>" is logged. When the save fails: 500 with its error, nothing
// paired.
struct PairOutcome {
  int status = 200;
  std::string token;    // when 200
  std::string refusal;  // otherwise
};
PairOutcome pairClient(Config& cfg, PairingState& pairing, const Clock& clock, const std::string& peer,
                       const std::optional<std::string>& code, const std::string& device);

// POST /api/pair, open to every peer; the body is {"code": ..., "device":
// ...}: pairClient with the device name as sent, where a body that is not
// such an object says no code. The code is unchanged by a wrong one unless it
// has met kMaxWrongCodesPerCode of them. The reply is {"token": ...}, or the
// refusal as text.
HttpReply handlePair(Config& cfg, PairingState& pairing, const Clock& clock, const HttpRequest& request);

// POST /api/unpair, behind the token guard: removes every pairing of the
// caller's token (its bearer token or session cookie) and saves; a request
// without one (a loopback peer) removes nothing. {"ok":true}; 500 with the save's error, the pairing
// kept, when config.json can't be written.
HttpReply handleUnpair(Config& cfg, const HttpRequest& request);

// POST /api/unpair/client, behind the token guard; the body is
// {"tokenHash": ...}: removes the paired client with that hash (the
// caller's own one too) and saves. {"ok":true}; 400 "bad request" for a
// body that is not such an object, 404 "no such client" when none has it,
// 500 with the save's error, the pairing kept, when config.json can't be
// written.
HttpReply handleUnpairClient(Config& cfg, const HttpRequest& request);

// GET /local/pair for loopback peers, and GET /api/pairing behind the token
// guard: {"clients" (the paired clients in the order they paired, each
// {"created", "device", "tokenHash", "you" (whether it is the caller)}),
// "code" (display form), "fingerprint" (the security code), "hosts",
// "name", "paired" (the number of paired clients), "payload" (the pairing
// payload text), "port", "svg" (the payload's QR code, 240 pixels; "" when
// it can't be encoded)}.
HttpReply handleLocalPair(const Agent& agent, const PairingState& pairing, const Interfaces& interfaces,
                          const HttpRequest& request);

// POST /local/name, for loopback peers only; the body is {"name": ...}. The
// name without control characters and without white space at either end
// becomes the agent's name and is saved, unless it is empty. {"ok":true},
// also for a body that does not decode; 500 with the save's error, the name
// unchanged, when config.json can't be written.
HttpReply handleLocalName(Config& cfg, const HttpRequest& request);

}  // namespace brimol
