/*
 * Checks parseUpnpDescription on whole documents. One realistic media-server description uses two
 * namespaces. Short documents are built by described around the inside of a root device, and a
 * table lists documents that must give nullopt. Each success case compares all four fields at
 * once, so fields that should stay empty are checked too. The last tests feed every prefix of the
 * realistic document and a document of nested entities. They check that truncation is always
 * refused and that a document type declaration stops the parse before any entity can expand.
 */
#include "monitor/upnp_description.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <ostream>
#include <string>

namespace brimol {

// It sits in brimol, outside the anonymous namespace, so that googletest finds it by
// argument-dependent lookup and prints the four fields of a mismatched description.
void PrintTo(const UpnpDescription& d, std::ostream* out) {
  *out << "{friendlyName \"" << d.friendlyName << "\", manufacturer \"" << d.manufacturer << "\", modelName \""
       << d.modelName << "\", deviceType \"" << d.deviceType << "\"}";
}

namespace {

// A media server's description as minidlna serves it: the default UPnP
// namespace, a second namespace for DLNA, services and icons around the
// fields.
constexpr std::string_view kMediaServer = R"(<?xml version="1.0"?>
<root xmlns="urn:schemas-upnp-org:device-1-0" xmlns:dlna="urn:schemas-dlna-org:device-1-0">
<specVersion><major>1</major><minor>0</minor></specVersion>
<device>
<deviceType>urn:schemas-upnp-org:device:MediaServer:1</deviceType>
<friendlyName>Living Room NAS: media</friendlyName>
<manufacturer>Justin Maggard</manufacturer>
<manufacturerURL>http://www.netgear.com/</manufacturerURL>
<modelDescription>MiniDLNA on Linux</modelDescription>
<modelName>Windows Media Connect compatible (MiniDLNA)</modelName>
<modelNumber>1.3.0</modelNumber>
<serialNumber>00000000</serialNumber>
<UDN>uuid:4d696e69-444c-164e-9d41-b827eb8a2c51</UDN>
<dlna:X_DLNADOC xmlns:dlna="urn:schemas-dlna-org:device-1-0">DMS-1.50</dlna:X_DLNADOC>
<presentationURL>/</presentationURL>
<iconList><icon><mimetype>image/png</mimetype><width>48</width><height>48</height><depth>24</depth><url>/icons/sm.png</url></icon></iconList>
<serviceList><service><serviceType>urn:schemas-upnp-org:service:ContentDirectory:1</serviceType><serviceId>urn:upnp-org:serviceId:ContentDirectory</serviceId><controlURL>/ctl/ContentDir</controlURL><eventSubURL>/evt/ContentDir</eventSubURL><SCPDURL>/ContentDir.xml</SCPDURL></service></serviceList>
</device>
</root>
)";

// This is the expected result for kMediaServer. Its icons, services, UDN and namespaced X_DLNADOC
// element add nothing, because only the four named children of the root device are read.
const UpnpDescription kMediaServerFields{
    .friendlyName = "Living Room NAS: media",
    .manufacturer = "Justin Maggard",
    .modelName = "Windows Media Connect compatible (MiniDLNA)",
    .deviceType = "urn:schemas-upnp-org:device:MediaServer:1",
};

// `fields`, the inside of a root device, in a whole description.
std::string described(const std::string& fields) {
  // The default UPnP namespace is declared so these cases are matched by local name under a
  // namespace, as real descriptions are. The result is well-formed only if `fields` is.
  return R"(<?xml version="1.0"?><root xmlns="urn:schemas-upnp-org:device-1-0"><device>)" + fields + "</device></root>";
}

// Builds text with a known count of multi-byte characters, such as 40 copies of a two-byte
// character (80 bytes) for the cut test.
std::string repeated(std::string_view text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

TEST(UpnpDescriptionTest, ReadsTheRootDevicesOwnFields) {
  // `what` names the case in failure output. `fields` is the whole expected result, and any member
  // left out of a designated initializer means an empty string.
  struct Case {
    const char* what;
    std::string xml;
    UpnpDescription fields;
  };
  // In the router case a complete embedded device comes before the root device's own fields. Only
  // elements at depth 3 under the first device child of root are read. The embedded names are
  // skipped, and modelName stays empty because only the embedded device gives one. The nesting,
  // duplicate and second-device cases all keep the first qualifying text. Text inside a nested
  // element is dropped, while the text around it is joined.
  const Case cases[] = {
      {"minidlna's media server", std::string(kMediaServer), kMediaServerFields},
      {"a router whose embedded devices come first",
       R"(<?xml version="1.0"?>
<root xmlns="urn:schemas-upnp-org:device-1-0">
<device>
<deviceList>
  <device>
    <deviceType>urn:schemas-upnp-org:device:WANDevice:1</deviceType>
    <friendlyName>WANDevice</friendlyName>
    <manufacturer>Embedded Maker</manufacturer>
    <modelName>Embedded Model</modelName>
    <deviceList><device><friendlyName>WANConnectionDevice</friendlyName></device></deviceList>
  </device>
</deviceList>
<deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:1</deviceType>
<friendlyName>Home Router</friendlyName>
<manufacturer>Router Maker</manufacturer>
</device>
</root>)",
       {.friendlyName = "Home Router",
        .manufacturer = "Router Maker",
        .deviceType = "urn:schemas-upnp-org:device:InternetGatewayDevice:1"}},
      {"the UPnP namespace under a prefix",
       R"(<u:root xmlns:u="urn:schemas-upnp-org:device-1-0"><u:device>)"
       R"(<u:friendlyName>Printer</u:friendlyName><u:modelName>LaserJet</u:modelName></u:device></u:root>)",
       {.friendlyName = "Printer", .modelName = "LaserJet"}},
      {"no namespace", "<root><device><friendlyName>Camera</friendlyName></device></root>", {.friendlyName = "Camera"}},
      {"another namespace",
       R"(<root xmlns="urn:example:other"><device><manufacturer>Maker</manufacturer></device></root>)",
       {.manufacturer = "Maker"}},
      {"a root device without fields", described(""), {}},
      {"blank fields", described("<friendlyName> \t</friendlyName><modelName/>"), {}},
      {"a field inside another element of the root device",
       described("<extra><friendlyName>Deep</friendlyName></extra><friendlyName>Own</friendlyName>"),
       {.friendlyName = "Own"}},
      {"a field given twice",
       described("<friendlyName>First</friendlyName><friendlyName>Second</friendlyName>"),
       {.friendlyName = "First"}},
      {"a second root device",
       "<root><device><friendlyName>First</friendlyName></device>"
       "<device><friendlyName>Second</friendlyName><modelName>M</modelName></device></root>",
       {.friendlyName = "First"}},
      {"an element inside a field",
       described("<friendlyName>Office <b>bold</b>Printer</friendlyName>"),
       {.friendlyName = "Office Printer"}},
      {"predefined entities, references and CDATA",
       described("<friendlyName>Tom &amp; Jerry&#x2019;s &lt;TV&gt;</friendlyName>"
                 "<manufacturer>Caf&#233;</manufacturer><modelName><![CDATA[<NAS>]]></modelName>"),
       {.friendlyName = "Tom & Jerry’s <TV>", .manufacturer = "Café", .modelName = "<NAS>"}},
      {"a Latin-1 document, read as UTF-8",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><root><device><friendlyName>Caf\xe9</friendlyName>"
       "</device></root>",
       {.friendlyName = "Café"}},
      {"control characters dropped, white space trimmed",
       described("<friendlyName>\r\n\t Living\tRoom\x7f&#10;TV \r\n</friendlyName>"
                 "<modelName>&#9;&#13;Model&#9;</modelName>"),
       {.friendlyName = "LivingRoomTV", .modelName = "Model"}},
      {"over-long names cut to 63 bytes",
       described("<friendlyName>" + std::string(70, 'n') + "</friendlyName><manufacturer>" + std::string(80, 'x') +
                 "</manufacturer>"),
       {.friendlyName = std::string(63, 'n'), .manufacturer = std::string(63, 'x')}},
      {"a cut that would split a character",
       // 31 two-byte characters are 62 bytes; the 32nd would end at 64.
       described("<friendlyName>" + repeated("é", 40) + "</friendlyName>"),
       {.friendlyName = repeated("é", 31)}},
      {"a cut that ends in white space",
       described("<friendlyName>" + std::string(62, 'n') + " tail</friendlyName>"),
       {.friendlyName = std::string(62, 'n')}},
      {"a field over the limit once control characters are gone",
       described("<friendlyName>" + std::string(63, 'n') + "&#9;&#9;</friendlyName>"),
       {.friendlyName = std::string(63, 'n')}},
  };
  for (const Case& c : cases) {
    // The cleaning cases trace learntText's order. Tab, CR, LF and DEL are dropped, not turned
    // into spaces, so "Living\tRoom" becomes "LivingRoom". Cutting happens after dropping: 63 'n'
    // plus two tabs is 65 bytes, but it is kept whole at 63. Trimming follows the cut: 62 'n' plus
    // " tail" is cut at 63 to end in a space, then trimmed to 62.
    EXPECT_EQ(parseUpnpDescription(c.xml), std::optional(c.fields)) << c.what << ":\n" << c.xml;
  }
}

TEST(UpnpDescriptionTest, RefusesWhatIsNotAPlainDescription) {
  // A description padded with a comment to `size` bytes.
  const auto paddedTo = [](size_t size) {
    // Fills a comment after the root element so the total is exactly `size`. The 3 subtracted is
    // the closing "-->", since "<!--" has already been appended. So `size` must be at least the
    // base document plus seven bytes.
    std::string xml = described("<friendlyName>Padded</friendlyName>");
    xml += "<!--";
    xml += std::string(size - xml.size() - 3, 'p');
    xml += "-->";
    return xml;
  };
  struct Case {
    const char* what;
    std::string xml;
  };
  // Each document fails for one reason. It may not be XML, have the wrong document element, or
  // have no device directly under root. A document type declaration fails even with no entity, as
  // does an undeclared entity. Truncated or mismatched markup fails, as do trailing content and a
  // byte invalid in the default UTF-8 encoding. So do a character reference XML forbids and a
  // length one over the bound. The Latin-1 byte is accepted earlier only because that document
  // declares its encoding.
  const Case cases[] = {
      {"nothing", ""},
      {"not XML", "HTTP/1.1 200 OK\r\n\r\n"},
      {"another document", "<html><body><device><friendlyName>Page</friendlyName></device></body></html>"},
      {"a device that is not the root's child",
       "<root><wrapper><device><friendlyName>Deep</friendlyName></device></wrapper></root>"},
      {"a document type declaration alone",
       "<!DOCTYPE root><root><device><friendlyName>Typed</friendlyName></device></root>"},
      {"an external document type", R"(<!DOCTYPE root SYSTEM "http://127.0.0.1:1/description.dtd">)"
                                    "<root><device><friendlyName>Typed</friendlyName></device></root>"},
      {"an external entity", R"(<?xml version="1.0"?><!DOCTYPE root [<!ENTITY name SYSTEM "file:///etc/hostname">]>)"
                             "<root><device><friendlyName>&name;</friendlyName></device></root>"},
      {"an internal entity", R"(<!DOCTYPE root [<!ENTITY name "Declared">]>)"
                             "<root><device><friendlyName>&name;</friendlyName></device></root>"},
      {"an entity never declared", described("<friendlyName>&name;</friendlyName>")},
      {"a truncated document", std::string(kMediaServer.substr(0, kMediaServer.size() / 2))},
      {"mismatched tags", described("<friendlyName>Name</modelName>")},
      {"a second document element", std::string(kMediaServer) + "<root/>"},
      {"a byte that is not UTF-8", described("<friendlyName>Caf\xe9</friendlyName>")},
      {"a control character XML forbids", described("<friendlyName>a&#1;b</friendlyName>")},
      {"one byte over the limit", paddedTo(kMaxUpnpDescriptionBytes + 1)},
  };
  for (const Case& c : cases) {
    // Only the first 400 bytes are printed, because the padded cases are about 64 KiB long.
    EXPECT_EQ(parseUpnpDescription(c.xml), std::nullopt) << c.what << ":\n" << c.xml.substr(0, 400);
  }
  // The same padding at the limit itself is read.
  const std::string atLimit = paddedTo(kMaxUpnpDescriptionBytes);
  // This guards paddedTo's arithmetic, so the next check really sits at the bound.
  // kMaxUpnpDescriptionBytes bytes are read and one more is refused, so the size test is strictly
  // greater-than.
  ASSERT_EQ(atLimit.size(), kMaxUpnpDescriptionBytes);
  EXPECT_EQ(parseUpnpDescription(atLimit), std::optional(UpnpDescription{.friendlyName = "Padded"}));
}

// No proper prefix of a description is a whole document.
TEST(UpnpDescriptionTest, RefusesEveryTruncation) {
  // `end` stops just after the last "</root>", which leaves out the raw string's final newline.
  // The assertion first proves this cut is a valid document. Every shorter prefix, from empty up
  // to one byte short, must then fail, including prefixes that end inside a tag, an attribute, a
  // comment or text.
  const size_t end = kMediaServer.rfind("</root>") + std::string_view("</root>").size();
  ASSERT_EQ(parseUpnpDescription(kMediaServer.substr(0, end)), std::optional(kMediaServerFields));
  for (size_t size = 0; size < end; ++size) {
    EXPECT_EQ(parseUpnpDescription(kMediaServer.substr(0, size)), std::nullopt) << "first " << size << " bytes";
  }
}

// Ten nested entities of ten references each would expand to 10^10 copies of
// "lol". The parse stops where the document type declaration starts, long
// before any entity is declared; the generous bound on the time is there so
// that a parser that expanded would fail rather than hang the run.
TEST(UpnpDescriptionTest, RefusesEntityExpansionAtOnce) {
  std::string xml = "<?xml version=\"1.0\"?>\n<!DOCTYPE root [\n<!ENTITY lol0 \"lol\">\n";
  // Level n is ten references to level n - 1, so each level only names the one below. The document
  // stays well under a kilobyte while its expansion grows tenfold per level.
  for (int level = 1; level <= 10; ++level) {
    xml += "<!ENTITY lol" + std::to_string(level) + " \"";
    for (int i = 0; i < 10; ++i) xml += "&lol" + std::to_string(level - 1) + ";";
    xml += "\">\n";
  }
  xml += "]>\n<root><device><friendlyName>&lol10;</friendlyName></device></root>";
  // Only the parse is timed, not the building of the document above.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(parseUpnpDescription(xml), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

}  // namespace
}  // namespace brimol
