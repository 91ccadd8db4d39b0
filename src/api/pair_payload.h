// The pairing payload: the one line of JSON that the pairing QR code
// carries, with everything a phone needs to reach the agent and to trust its
// certificate on first contact.
#pragma once

#include <string>
#include <vector>

#include "platform/interfaces.h"

namespace brimol {

class Agent;
class PairingState;

struct PairingFacts {
  std::string code;                // the current code, plain form
  std::string fingerprint;         // of the certificate, 64 lowercase hex digits
  std::vector<std::string> hosts;  // localHosts
  std::string id;                  // ID of the configuration
  std::string name;                // the agent's display name
  std::string os;                  // osName
  int port = 0;                    // the HTTPS API port
};

// The facts as they are now. Takes the pairing, fingerprint and
// configuration locks one at a time, each for its read alone.
PairingFacts pairingFacts(const Agent& agent, const PairingState& pairing, const Interfaces& interfaces);

// The payload text: compact JSON of one object with the keys code, fp,
// hosts, id, name, os and port in that order; hosts [] when there are none.
std::string pairPayload(const PairingFacts& facts);

}  // namespace brimol
