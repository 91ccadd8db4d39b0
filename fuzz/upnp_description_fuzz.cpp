// libFuzzer target over parseUpnpDescription, which reads the description
// document that any device on the LAN serves. Any bytes must give fields or
// nullopt, never crash, read outside the input or take long; and every
// field it gives is usable as a device's name as it stands: at most
// kMaxLearntTextBytes of UTF-8, no control characters, no white space at
// either end.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "monitor/learnt_text.h"
#include "monitor/upnp_description.h"

namespace {

void require(bool holds) {
  if (!holds) std::abort();
}

// Whether `text` is well-formed UTF-8 (shortest forms, no surrogates, at
// most U+10FFFF).
bool isUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    size_t length = 1;
    uint32_t code = lead;
    if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4, code = lead & 0x07;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3, code = lead & 0x0F;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2, code = lead & 0x1F;
    } else if (lead >= 0x80) {
      return false;
    }
    if (text.size() - i < length) return false;
    for (size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = code << 6 | (next & 0x3F);
    }
    if ((length == 3 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) ||
        (length == 4 && (code < 0x10000 || code > 0x10FFFF))) {
      return false;
    }
    i += length;
  }
  return true;
}

bool isWhiteSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

void requireUsable(const std::string& field) {
  require(field.size() <= brimol::kMaxLearntTextBytes);
  require(isUtf8(field));
  for (char c : field) require(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
  if (!field.empty()) require(!isWhiteSpace(field.front()) && !isWhiteSpace(field.back()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view xml(reinterpret_cast<const char*>(data), size);
  const auto description = brimol::parseUpnpDescription(xml);
  if (size > brimol::kMaxUpnpDescriptionBytes) require(!description);
  if (!description) return 0;
  for (const std::string* field :
       {&description->friendlyName, &description->manufacturer, &description->modelName, &description->deviceType}) {
    requireUsable(*field);
  }
  return 0;
}
