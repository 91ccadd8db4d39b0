// What a UPnP device says about itself in its description document (the
// XML that its SSDP reply's LOCATION names), read without trusting it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace brimol {

// The root device's own fields. Each is the element's text made fit to keep
// (learntText: no control characters, trimmed, at most kMaxLearntTextBytes
// without splitting a UTF-8 character); empty when the element is missing
// or blank.
struct UpnpDescription {
  std::string friendlyName, manufacturer, modelName, deviceType;

  bool operator==(const UpnpDescription&) const = default;
};

// Longer descriptions are refused unread; a real one is a few KiB.
inline constexpr size_t kMaxUpnpDescriptionBytes = 64 * 1024;

// The fields of the <device> element directly inside the document element
// <root>: its own child elements friendlyName, manufacturer, modelName and
// deviceType, never those of the devices in its <deviceList>. Elements are
// matched by local name whatever their namespace or prefix. Of a field
// given twice the first counts; the text of elements nested inside a field
// does not.
//
// nullopt when the text is longer than kMaxUpnpDescriptionBytes, is not
// well-formed XML (truncated included), has a document type declaration
// (refused as soon as it starts, so no entity is ever declared or
// expanded), or holds no <root><device>.
std::optional<UpnpDescription> parseUpnpDescription(std::string_view xml);

}  // namespace brimol
