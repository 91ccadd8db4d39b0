// The description fetch against a device played on loopback by a small
// Asio server: each request path is one way a device can answer.
#include "monitor/upnp_description_fetch.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>

#include <boost/asio.hpp>
#include <gtest/gtest.h>

#include "monitor/upnp_description.h"

namespace brimol {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

const std::string kDescription = "<root><device><friendlyName>Loopback</friendlyName></device></root>";

std::string withLength(const std::string& status, const std::string& body, const std::string& headers = "") {
  return "HTTP/1.1 " + status + "\r\nContent-Type: text/xml\r\n" + headers +
         "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// `body` in chunks of at most 4 KiB, with no length announced.
std::string chunked(const std::string& body) {
  std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (size_t at = 0; at < body.size(); at += 4096) {
    const std::string chunk = body.substr(at, 4096);
    char size[16];
    std::snprintf(size, sizeof size, "%zx\r\n", chunk.size());
    reply += size + chunk + "\r\n";
  }
  return reply + "0\r\n\r\n";
}

// A device's HTTP server on 127.0.0.1, on one thread of its own, until the
// object goes. The path of each request picks the answer:
//   /desc.xml          200 and kDescription
//   /chunked.xml       200 and kDescription, chunked
//   /at-limit.xml      200 and a body of kMaxUpnpDescriptionBytes
//   /over-limit.xml    200 and one byte more, its length announced
//   /over-chunked.xml  200 and one byte more, chunked
//   /moved             302 to /desc.xml
//   /missing           404 with kDescription as its body
//   /silent            nothing: the request is read and left unanswered
//                      for 10 s, then the connection closed
//   /slow              200 and a 100-byte body, one byte every 50 ms
class LoopbackDevice {
 public:
  LoopbackDevice() {
    asio::co_spawn(ioc_, acceptLoop(), asio::detached);
    thread_ = std::thread([this] { ioc_.run(); });
  }
  ~LoopbackDevice() {
    ioc_.stop();
    thread_.join();
  }

  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + path;
  }
  int connections() const { return connections_; }
  int requests() const { return requests_; }

 private:
  asio::awaitable<void> acceptLoop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor_.async_accept(kTuple);
      if (ec) co_return;
      ++connections_;
      asio::co_spawn(ioc_, session(std::move(socket)), asio::detached);
    }
  }

  asio::awaitable<void> session(tcp::socket socket) {
    std::string request;
    auto [ec, n] = co_await asio::async_read_until(socket, asio::dynamic_buffer(request, 16384), "\r\n\r\n", kTuple);
    if (ec) co_return;
    ++requests_;
    const size_t start = request.find(' ') + 1;
    const std::string path = request.substr(start, request.find(' ', start) - start);
    if (path == "/silent") {
      asio::steady_timer longAfterTheTimeout(ioc_, 10s);
      co_await longAfterTheTimeout.async_wait(kTuple);
    } else if (path == "/slow") {
      co_await write(socket, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\n");
      for (int i = 0; i < 100; ++i) {
        asio::steady_timer pause(ioc_, 50ms);
        co_await pause.async_wait(kTuple);
        if (!co_await write(socket, "x")) co_return;
      }
    } else {
      co_await write(socket, answerTo(path));
    }
  }

  static std::string answerTo(const std::string& path) {
    if (path == "/desc.xml") return withLength("200 OK", kDescription);
    if (path == "/chunked.xml") return chunked(kDescription);
    if (path == "/at-limit.xml") return withLength("200 OK", std::string(kMaxUpnpDescriptionBytes, 'a'));
    if (path == "/over-limit.xml") return withLength("200 OK", std::string(kMaxUpnpDescriptionBytes + 1, 'a'));
    if (path == "/over-chunked.xml") return chunked(std::string(kMaxUpnpDescriptionBytes + 1, 'a'));
    if (path == "/moved") return withLength("302 Found", "", "Location: /desc.xml\r\n");
    return withLength("404 Not Found", kDescription);
  }

  asio::awaitable<bool> write(tcp::socket& socket, const std::string& bytes) {
    auto [ec, n] = co_await asio::async_write(socket, asio::buffer(bytes), kTuple);
    co_return !ec;
  }

  asio::io_context ioc_;
  tcp::acceptor acceptor_{ioc_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)};
  std::atomic<int> connections_{0};
  std::atomic<int> requests_{0};
  std::thread thread_;
};

TEST(UpnpDescriptionFetchTest, OnlyAWholeBoundedOkBodyIsAnswered) {
  struct Case {
    const char* path;
    std::optional<std::string> body;
  };
  const Case cases[] = {
      {"/desc.xml", kDescription},
      {"/chunked.xml", kDescription},
      {"/at-limit.xml", std::string(kMaxUpnpDescriptionBytes, 'a')},
      {"/over-limit.xml", std::nullopt},
      {"/over-chunked.xml", std::nullopt},
      {"/missing", std::nullopt},
  };
  for (const Case& c : cases) {
    LoopbackDevice device;
    EXPECT_EQ(fetchUpnpDescription(device.url(c.path), 5s), c.body) << c.path;
    EXPECT_EQ(device.requests(), 1) << c.path;
  }
}

// The redirect's status is the answer: the place it points to, on the same
// device, is never asked.
TEST(UpnpDescriptionFetchTest, RedirectIsNotFollowed) {
  LoopbackDevice device;
  EXPECT_EQ(fetchUpnpDescription(device.url("/moved"), 5s), std::nullopt);
  EXPECT_EQ(device.requests(), 1);
}

// Schemes other than plain HTTP fail before a connection is made.
TEST(UpnpDescriptionFetchTest, OtherSchemesAreNotFetched) {
  LoopbackDevice device;
  const std::string hostAndPath = device.url("/desc.xml").substr(std::string("http://").size());
  for (const char* scheme : {"https://", "ftp://", "gopher://", "dict://"}) {
    EXPECT_EQ(fetchUpnpDescription(scheme + hostAndPath, 5s), std::nullopt) << scheme;
  }
  EXPECT_EQ(device.connections(), 0);
}

// A device that never answers, and one that answers too slowly, hold the
// fetch no longer than its time-out. The upper bound leaves room for a
// loaded machine; the lower one shows that the device was really waited on.
TEST(UpnpDescriptionFetchTest, SilentOrSlowDeviceIsCutAtTheTimeout) {
  for (const char* path : {"/silent", "/slow"}) {
    LoopbackDevice device;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(fetchUpnpDescription(device.url(path), 500ms), std::nullopt) << path;
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 450ms) << path;
    EXPECT_LT(took, 2500ms) << path;
    EXPECT_EQ(device.requests(), 1) << path;
  }
}

}  // namespace
}  // namespace brimol
