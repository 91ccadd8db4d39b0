#include "monitor/upnp_description.h"

#include <expat.h>

#include <memory>

#include "monitor/learnt_text.h"

namespace brimol {

namespace {

// Namespace processing hands element names over as "<namespace URI><this
// separator><local name>", or the local name alone when the element has no
// namespace. A local name holds no space, so it is what follows the last.
constexpr XML_Char kNamespaceSeparator = ' ';

// Depths of the elements read: the document element is at depth 1.
constexpr int kRootDepth = 1;
constexpr int kRootDeviceDepth = 2;
constexpr int kFieldDepth = 3;

std::string_view localName(const XML_Char* name) {
  const std::string_view qualified(name);
  const size_t separator = qualified.rfind(kNamespaceSeparator);
  return separator == std::string_view::npos ? qualified : qualified.substr(separator + 1);
}

// The state of one parse, reached by expat's callbacks through the parser's
// user data.
struct DescriptionReader {
  XML_Parser parser = nullptr;
  int depth = 0;                // elements open
  bool documentIsRoot = false;  // the document element is <root>
  bool inRootDevice = false;
  bool rootDeviceSeen = false;
  bool refused = false;  // a document type declaration began
  UpnpDescription description;
  // Which fields have been read, so that the first of a repeated one stays.
  bool friendlyNameRead = false, manufacturerRead = false, modelNameRead = false, deviceTypeRead = false;
  // The field whose text is being gathered, and its text so far.
  std::string* field = nullptr;
  std::string text;

  // The field that element `local` of the root device fills, if not filled.
  std::string* fieldNamed(std::string_view local) {
    const auto take = [](bool& read, std::string& into) -> std::string* {
      if (read) return nullptr;
      read = true;
      return &into;
    };
    if (local == "friendlyName") return take(friendlyNameRead, description.friendlyName);
    if (local == "manufacturer") return take(manufacturerRead, description.manufacturer);
    if (local == "modelName") return take(modelNameRead, description.modelName);
    if (local == "deviceType") return take(deviceTypeRead, description.deviceType);
    return nullptr;
  }

  void start(const XML_Char* name) {
    ++depth;
    const std::string_view local = localName(name);
    if (depth == kRootDepth) {
      documentIsRoot = local == "root";
    } else if (depth == kRootDeviceDepth) {
      inRootDevice = documentIsRoot && !rootDeviceSeen && local == "device";
      rootDeviceSeen = rootDeviceSeen || inRootDevice;
    } else if (depth == kFieldDepth && inRootDevice) {
      field = fieldNamed(local);
      text.clear();
    }
  }

  void end() {
    if (depth == kFieldDepth && field != nullptr) {
      *field = learntText(text);
      field = nullptr;
    } else if (depth == kRootDeviceDepth) {
      inRootDevice = false;
    }
    --depth;
  }

  // The input is bounded, so the text gathered is too.
  void characters(const XML_Char* s, int length) {
    if (field != nullptr && depth == kFieldDepth) text.append(s, static_cast<size_t>(length));
  }

  // Stops the parse: entities are declared only inside a document type
  // declaration, so a document without one can't expand any but the five
  // predefined ones and character references.
  void refuseDoctype() {
    refused = true;
    XML_StopParser(parser, XML_FALSE);
  }
};

DescriptionReader& readerOf(void* data) { return *static_cast<DescriptionReader*>(data); }

struct ParserFree {
  void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};

}  // namespace

std::optional<UpnpDescription> parseUpnpDescription(std::string_view xml) {
  if (xml.size() > kMaxUpnpDescriptionBytes) return std::nullopt;
  const std::unique_ptr<XML_ParserStruct, ParserFree> parser(XML_ParserCreateNS(nullptr, kNamespaceSeparator));
  if (!parser) return std::nullopt;
  DescriptionReader reader;
  reader.parser = parser.get();
  XML_SetUserData(parser.get(), &reader);
  XML_SetElementHandler(
      parser.get(), [](void* data, const XML_Char* name, const XML_Char**) { readerOf(data).start(name); },
      [](void* data, const XML_Char*) { readerOf(data).end(); });
  XML_SetCharacterDataHandler(parser.get(),
                              [](void* data, const XML_Char* s, int length) { readerOf(data).characters(s, length); });
  XML_SetStartDoctypeDeclHandler(parser.get(), [](void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    readerOf(data).refuseDoctype();
  });
  const XML_Status status = XML_Parse(parser.get(), xml.data(), static_cast<int>(xml.size()), XML_TRUE);
  if (status != XML_STATUS_OK || reader.refused || !reader.rootDeviceSeen) return std::nullopt;
  return reader.description;
}

}  // namespace brimol
