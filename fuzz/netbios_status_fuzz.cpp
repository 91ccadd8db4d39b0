// libFuzzer target over netbiosWorkstationName, which reads whatever comes
// back to a node status request on UDP 137. The input is the reply; it is
// read as an answer to the id in its own first two bytes (so that the id
// check lets it through to the rest) and to one other id. Nothing may crash
// or read outside the input, and the properties below abort on a fault that
// does not crash.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "common/control_characters.h"
#include "monitor/netbios_status.h"

namespace {

void require(bool holds) {
  if (!holds) std::abort();
}

// A name as the reader promises it: at most the 15 bytes of a NetBIOS
// name, no control character, no trailing space.
void requireShown(const std::string& name) {
  require(name.size() <= 15);
  require(!brimol::hasControlCharacter(name));
  require(name.empty() || name.back() != ' ');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> reply(data, size);
  const uint16_t ownId = size >= 2 ? static_cast<uint16_t>(data[0] << 8 | data[1]) : 0;
  const std::string name = brimol::netbiosWorkstationName(reply, ownId);
  requireShown(name);
  // A reply cut short holds the same entries up to the cut, so it names
  // the same host or, its entry cut off, none.
  if (size > 0) {
    const std::string shorter = brimol::netbiosWorkstationName(reply.first(size - 1), ownId);
    require(shorter.empty() || shorter == name);
  }
  // An answer to another request names nothing.
  require(brimol::netbiosWorkstationName(reply, static_cast<uint16_t>(ownId ^ 0x5A5A)).empty());
  return 0;
}
