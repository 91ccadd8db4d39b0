// What the running agent on this computer tells the console commands about
// pairing, read from its loopback pairing endpoint.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace brimol {

struct LocalPair {
  std::string code;                // as shown, with its hyphen
  std::string fingerprint;         // the security code
  std::vector<std::string> hosts;  // the agent's addresses
  std::string payload;             // the pairing QR code's text
  std::string name;
  int port = 0;
};

// The endpoint's reply body read as a LocalPair: other keys are ignored,
// missing ones left empty. Fails when the body is not a JSON object or a
// key holds a value of another type.
Result<LocalPair> decodeLocalPair(std::string_view body);

// Asks the agent answering on 127.0.0.1:`port` (GET /local/pair over HTTPS,
// 3 s for the whole exchange) and decodes its reply, whatever its status.
// The agent's certificate is self-signed and is not checked: the request
// never leaves this computer. Fails when no reply arrives or it does not
// decode.
Result<LocalPair> fetchLocalPair(int port);

}  // namespace brimol
