/*
 * Checks the SSDP helpers against fixed datagrams. The search request must match byte for byte.
 * ssdpDescriptionAddress is run over a table of replies around one sender address, each paired
 * with the URL it should give or with nullopt. A second table makes each LOCATION name exactly the
 * sender it is given, so that only the sender's own form can cause the refusal. The tests share no
 * state, and each case calls the function afresh.
 */
#include "monitor/ssdp_reply.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace brimol {
namespace {

// The comparison is exact, so any change in ssdpSearchRequest to header order, spacing, letter
// case or the CRLF line ends fails here, including a missing blank line at the end.
TEST(SsdpReplyTest, SearchRequestAsksEveryDeviceWithinASecond) {
  EXPECT_EQ(ssdpSearchRequest(),
            "M-SEARCH * HTTP/1.1\r\n"
            "HOST: 239.255.255.250:1900\r\n"
            "MAN: \"ssdp:discover\"\r\n"
            "MX: 1\r\n"
            "ST: ssdp:all\r\n"
            "\r\n");
}

// Every case in the first table is judged against this sender, so a LOCATION host passes only when
// it is these exact characters. The .6, .50 and 077 spellings below each differ from it by a
// single digit or a leading zero.
constexpr std::string_view kSender = "192.168.77.5";

// A search reply as a media server sends it, with `location` as its
// LOCATION header's line.
std::string replyWith(const std::string& locationLine) {
  // The CRLF after the location line is added here, not by the caller. A caller that joins two
  // lines with CRLF therefore produces two LOCATION headers, which the duplicate case relies on.
  // The headers before it are fixed filler, so LOCATION is never the first header.
  return "HTTP/1.1 200 OK\r\n"
         "CACHE-CONTROL: max-age=1810\r\n"
         "DATE: Sat, 16 Dec 2026 14:05:00 GMT\r\n"
         "ST: upnp:rootdevice\r\n"
         "USN: uuid:4d696e69-444c-164e-9d41-b827eb8a2c51::upnp:rootdevice\r\n"
         "EXT:\r\n"
         "SERVER: Debian/12 DLNADOC/1.50 UPnP/1.0 MiniDLNA/1.3.0\r\n" +
         locationLine +
         "\r\n"
         "Content-Length: 0\r\n"
         "\r\n";
}

TEST(SsdpReplyTest, TakesTheLocationOnTheSendersOwnAddress) {
  struct Case {
    std::string datagram;
    std::optional<std::string> address;
  };
  const Case cases[] = {
      {replyWith("LOCATION: http://192.168.77.5:8200/rootDesc.xml"), "http://192.168.77.5:8200/rootDesc.xml"},
      {replyWith("Location:http://192.168.77.5/desc.xml?x=1 "), "http://192.168.77.5/desc.xml?x=1"},
      {replyWith("location: \tHTTP://192.168.77.5:1/"), "HTTP://192.168.77.5:1/"},
      {replyWith("LOCATION: http://192.168.77.5:65535/a/b%20c.xml"), "http://192.168.77.5:65535/a/b%20c.xml"},
      {"HTTP/1.0 200 OK\nLOCATION: http://192.168.77.5/d.xml\n\n", "http://192.168.77.5/d.xml"},
      {"HTTP/1.1 200\r\nLOCATION: http://192.168.77.5/d.xml", "http://192.168.77.5/d.xml"},
      {replyWith("LOCATION: http://192.168.77.5/" + std::string(kMaxSsdpLocationBytes - 20, 'p')),
       "http://192.168.77.5/" + std::string(kMaxSsdpLocationBytes - 20, 'p')},
      // Another address, or the sender's in another spelling.
      {replyWith("LOCATION: http://192.168.77.6:8200/rootDesc.xml"), std::nullopt},
      {replyWith("LOCATION: http://192.168.77.50/rootDesc.xml"), std::nullopt},
      {replyWith("LOCATION: http://192.168.077.5/rootDesc.xml"), std::nullopt},
      {replyWith("LOCATION: http://router.local/rootDesc.xml"), std::nullopt},
      {replyWith("LOCATION: http://[::1]/rootDesc.xml"), std::nullopt},
      // User information, and other ways to put another host in the URL.
      {replyWith("LOCATION: http://192.168.77.5@evil/"), std::nullopt},
      {replyWith("LOCATION: http://evil@192.168.77.5/"), std::nullopt},
      {replyWith("LOCATION: http://192.168.77.5:80@evil/"), std::nullopt},
      {replyWith("LOCATION: http://192.168.77.5.evil/"), std::nullopt},
      {replyWith("LOCATION: http://192.168.77.5?@evil/"), std::nullopt},
      {replyWith("LOCATION: http://192.168.77.5#@evil/"), std::nullopt},
      {replyWith("LOCATION: http://192.168.77.5\\@evil/"), std::nullopt},
      {replyWith("LOCATION: http:/192.168.77.5/"), std::nullopt},
      {replyWith("LOCATION: //192.168.77.5/rootDesc.xml"), std::nullopt},
      // Other schemes, ports and shapes.
      {replyWith("LOCATION: https://192.168.77.5/rootDesc.xml"), std::nullopt},
      {replyWith("LOCATION: file:///etc/passwd"), std::nullopt},
      {replyWith("LOCATION: http://192.168.77.5"), std::nullopt},
      {replyWith("LOCATION: http://192.168.77.5:8200"), std::nullopt},
      {replyWith("LOCATION: http://192.168.77.5:/x"), std::nullopt},
      {replyWith("LOCATION: http://192.168.77.5:0/x"), std::nullopt},
      {replyWith("LOCATION: http://192.168.77.5:65536/x"), std::nullopt},
      {replyWith("LOCATION: http://192.168.77.5:008200/x"), std::nullopt},
      {replyWith("LOCATION: http://192.168.77.5:+80/x"), std::nullopt},
      {replyWith("LOCATION: http://192.168.77.5:80a/x"), std::nullopt},
      // Spaces, control characters, bytes outside ASCII, length.
      {replyWith("LOCATION: http://192.168.77.5/root Desc.xml"), std::nullopt},
      {replyWith("LOCATION: http://192.168.77.5/root\tDesc.xml"), std::nullopt},
      {replyWith("LOCATION: http://192.168.77.5/root\x7f"), std::nullopt},
      {replyWith(std::string("LOCATION: http://192.168.77.5/a\0b", 33)), std::nullopt},
      {replyWith("LOCATION: http://192.168.77.5/caf\xc3\xa9.xml"), std::nullopt},
      {replyWith("LOCATION: http://192.168.77.5/" + std::string(kMaxSsdpLocationBytes - 19, 'p')), std::nullopt},
      // No LOCATION, an empty one, two of them.
      {replyWith("X-LOCATION: http://192.168.77.5/d.xml"), std::nullopt},
      {replyWith("LOCATION:"), std::nullopt},
      {replyWith("LOCATION: http://192.168.77.5/a.xml\r\nLOCATION: http://192.168.77.5/a.xml"), std::nullopt},
      {"HTTP/1.1 200 OK\r\n\r\nLOCATION: http://192.168.77.5/body.xml\r\n", std::nullopt},
      // Not a search reply.
      {"NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nNTS: ssdp:alive\r\n"
       "LOCATION: http://192.168.77.5:8200/rootDesc.xml\r\n\r\n",
       std::nullopt},
      {"M-SEARCH * HTTP/1.1\r\nLOCATION: http://192.168.77.5/d.xml\r\n\r\n", std::nullopt},
      {"HTTP/1.1 404 Not Found\r\nLOCATION: http://192.168.77.5/d.xml\r\n\r\n", std::nullopt},
      {"HTTP/1.1 2000 OK\r\nLOCATION: http://192.168.77.5/d.xml\r\n\r\n", std::nullopt},
      {"HTTP/2 200\r\nLOCATION: http://192.168.77.5/d.xml\r\n\r\n", std::nullopt},
      {" HTTP/1.1 200 OK\r\nLOCATION: http://192.168.77.5/d.xml\r\n\r\n", std::nullopt},
      {"", std::nullopt},
      {std::string("\0\xff\r\n\r\n", 5), std::nullopt},
  };
  // Only the datagram varies between cases; printing it on failure shows which reply broke,
  // including those whose LOCATION sits after the blank line that ends the headers.
  for (const Case& c : cases) {
    EXPECT_EQ(ssdpDescriptionAddress(c.datagram, kSender), c.address) << c.datagram;
  }
}

// The sender must be an IPv4 address, or a LOCATION could name a host
// through it.
TEST(SsdpReplyTest, SenderMustBeADottedAddress) {
  struct Case {
    const char* sender;
    const char* location;
  };
  // In each row the LOCATION host is exactly the sender's text, so host matching alone would
  // accept every row. The refusals must come from the sender itself: a name, an empty string, an
  // address with a port, or an octet with a leading zero.
  const Case cases[] = {
      {"evil", "http://evil/d.xml"},
      {"", "http:///d.xml"},
      {"192.168.77.5:80", "http://192.168.77.5:80/d.xml"},
      {"192.168.077.5", "http://192.168.077.5/d.xml"},
  };
  for (const Case& c : cases) {
    // replyWith wraps every location in the same well-formed 200 reply, so the status line and the
    // other headers are never the reason for nullopt.
    EXPECT_EQ(ssdpDescriptionAddress(replyWith(std::string("LOCATION: ") + c.location), c.sender), std::nullopt)
        << c.sender;
  }
}

}  // namespace
}  // namespace brimol
