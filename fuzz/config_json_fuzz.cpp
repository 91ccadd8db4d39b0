// libFuzzer target over config.json as the agent reads it (decodeConfig, the
// text half of readConfig). Any text must decode or give an error, never
// crash; and a record that decodes must survive the save that follows every
// load: its encoding decodes to a record that encodes the same, so that no
// setting is lost or changed by a restart.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "agent/config.h"

namespace {

void require(bool holds) {
  if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto read = brimol::decodeConfig(text);
  if (!read) return 0;
  const std::string saved = brimol::Config(std::move(*read)).encode();
  auto reread = brimol::decodeConfig(saved);
  require(reread.ok());
  require(brimol::Config(std::move(*reread)).encode() == saved);
  return 0;
}
