#include "platform/curl_transfer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "testing/loopback_listener.h"
#include "testing/temp_dir.h"

namespace brimol {
namespace {

// An HTTP server on loopback that answers every request (headers only, no
// body expected) with `reply`, until it has answered `requests` of them or
// ten seconds have passed. connections() and answered() are read after
// finish().
class LoopbackHttpServer {
 public:
  LoopbackHttpServer(std::string reply, int requests)
      : reply_(std::move(reply)), requests_(requests), thread_([this] { serve(); }) {}
  ~LoopbackHttpServer() { finish(); }

  int port() const { return listener_.port(); }
  void finish() {
    if (thread_.joinable()) thread_.join();
  }
  int connections() const { return connections_; }
  int answered() const { return answered_; }

 private:
  // Milliseconds left before the deadline, at least 0.
  int left() const {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
    return ms.count() > 0 ? static_cast<int>(ms.count()) : 0;
  }

  bool readable(int fd) const {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, left()) == 1;
  }

  void serve() {
    while (answered_ < requests_ && left() > 0) {
      if (!readable(listener_.fd())) return;
      const int connection = accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) return;
      ++connections_;
      std::string received;
      while (answered_ < requests_ && readable(connection)) {
        char chunk[4096];
        const ssize_t n = read(connection, chunk, sizeof chunk);
        if (n <= 0) break;  // the client closed this connection
        received.append(chunk, static_cast<size_t>(n));
        for (size_t end; (end = received.find("\r\n\r\n")) != std::string::npos;) {
          received.erase(0, end + 4);
          (void)!write(connection, reply_.data(), reply_.size());
          ++answered_;
        }
      }
      close(connection);
    }
  }

  const std::string reply_;
  const int requests_;
  const std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  test::LoopbackListener listener_;
  int connections_ = 0;
  int answered_ = 0;
  std::jthread thread_;  // last: starts once the members above exist
};

constexpr const char* kOk = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";

// Sets an environment variable for the life of the object, then puts back
// what was there.
class EnvironmentOverride {
 public:
  EnvironmentOverride(const char* name, const std::string& value) : name_(name) {
    if (const char* was = std::getenv(name)) previous_ = was;
    setenv(name, value.c_str(), 1);
  }
  ~EnvironmentOverride() {
    if (previous_) {
      setenv(name_, previous_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> previous_;
};

size_t keep(char* data, size_t size, size_t n, void* into) {
  static_cast<std::string*>(into)->append(data, size * n);
  return size * n;
}

// Each case runs on a fresh transfer and on one that already ran a request
// and was reset, since reset() must put the shared settings back.
void prepare(CurlTransfer& transfer, bool afterReset) {
  if (!afterReset) return;
  curl_easy_setopt(transfer.handle(), CURLOPT_URL, "file:///dev/null");
  (void)transfer.perform();
  EXPECT_TRUE(transfer.reset());
}

TEST(CurlTransferTest, SchemesOutsideTheCallersProtocolsAreRefusedBeforeAnyConnection) {
  TempDir dir;
  const std::string existing = dir.path() + "/existing";
  std::ofstream(existing) << "secret";
  struct Case {
    const char* protocols;
    std::string url;
  };
  const Case cases[] = {
      {"http,https", "file://" + existing},  {"http,https", "gopher://127.0.0.1:1/"},
      {"http,https", "dict://127.0.0.1:1/"}, {"http,https", "ftp://127.0.0.1:1/"},
      {"http,https", "smtp://127.0.0.1:1/"}, {"http,https", "ldap://127.0.0.1:1/"},
      {"http", "https://127.0.0.1:1/"},      {"smtp", "http://127.0.0.1:1/"},
      {"smtp", "smtps://127.0.0.1:1/"},      {"smtp", "file://" + existing},
  };
  for (bool afterReset : {false, true}) {
    for (const Case& c : cases) {
      const std::string row = std::string(c.protocols) + " " + c.url + (afterReset ? " (after reset)" : "");
      CurlTransfer transfer(c.protocols);
      ASSERT_TRUE(transfer.ok()) << row;
      prepare(transfer, afterReset);
      std::string read;
      curl_easy_setopt(transfer.handle(), CURLOPT_URL, c.url.c_str());
      curl_easy_setopt(transfer.handle(), CURLOPT_WRITEFUNCTION, keep);
      curl_easy_setopt(transfer.handle(), CURLOPT_WRITEDATA, &read);
      const CURLcode code = transfer.perform();
      EXPECT_EQ(code, CURLE_UNSUPPORTED_PROTOCOL) << row << ": " << transfer.error(code);
      EXPECT_EQ(read, "") << row;
    }
  }
}

// A redirect may not lead to a protocol that the first request could not
// use; libcurl's own default would follow it to ftp and https.
TEST(CurlTransferTest, RedirectsToOtherProtocolsAreRefused) {
  struct Case {
    const char* protocols;
    const char* target;
  };
  const Case cases[] = {
      {"http,https", "ftp://127.0.0.1:1/"},
      {"http", "https://127.0.0.1:1/"},
  };
  for (bool afterReset : {false, true}) {
    for (const Case& c : cases) {
      const std::string row = std::string(c.protocols) + " to " + c.target + (afterReset ? " (after reset)" : "");
      LoopbackHttpServer server(
          std::string("HTTP/1.1 302 Found\r\nLocation: ") + c.target + "\r\nContent-Length: 0\r\n\r\n", 1);
      ASSERT_NE(server.port(), 0);
      CurlTransfer transfer(c.protocols);
      ASSERT_TRUE(transfer.ok()) << row;
      prepare(transfer, afterReset);
      const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/";
      curl_easy_setopt(transfer.handle(), CURLOPT_URL, url.c_str());
      curl_easy_setopt(transfer.handle(), CURLOPT_FOLLOWLOCATION, 1L);
      curl_easy_setopt(transfer.handle(), CURLOPT_TIMEOUT_MS, 5000L);
      const CURLcode code = transfer.perform();
      EXPECT_EQ(code, CURLE_UNSUPPORTED_PROTOCOL) << row << ": " << transfer.error(code);
      EXPECT_EQ(transfer.responseStatus(), 302) << row;
      server.finish();
      EXPECT_EQ(server.answered(), 1) << row;
    }
  }
}

// A proxy named by the environment is not used: the request reaches the
// server directly and the proxy sees no connection.
TEST(CurlTransferTest, ProxyFromTheEnvironmentIsNotUsed) {
  test::LoopbackListener proxy;
  ASSERT_NE(proxy.port(), 0);
  const std::string proxyUrl = "http://127.0.0.1:" + std::to_string(proxy.port());
  const EnvironmentOverride httpProxy("http_proxy", proxyUrl);
  const EnvironmentOverride allProxy("ALL_PROXY", proxyUrl);
  const EnvironmentOverride noProxy("no_proxy", "");
  const EnvironmentOverride noProxyUpper("NO_PROXY", "");
  for (bool afterReset : {false, true}) {
    LoopbackHttpServer server(kOk, 1);
    ASSERT_NE(server.port(), 0);
    CurlTransfer transfer("http,https");
    ASSERT_TRUE(transfer.ok());
    prepare(transfer, afterReset);
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/";
    curl_easy_setopt(transfer.handle(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(transfer.handle(), CURLOPT_TIMEOUT_MS, 2000L);
    const CURLcode code = transfer.perform();
    EXPECT_EQ(code, CURLE_OK) << afterReset << ": " << transfer.error(code);
    EXPECT_EQ(transfer.responseStatus(), 200) << afterReset;
    EXPECT_FALSE(proxy.connectionPending()) << afterReset;
    server.finish();
    EXPECT_EQ(server.answered(), 1) << afterReset;
  }
}

// error() gives libcurl's text about this transfer (which peer, which
// port), not only the general text of the code.
TEST(CurlTransferTest, ErrorNamesWhatFailed) {
  const test::LoopbackListener closed(test::LoopbackListener::kBoundOnly);
  ASSERT_NE(closed.port(), 0);
  const std::string port = std::to_string(closed.port());
  for (bool afterReset : {false, true}) {
    CurlTransfer transfer("http,https");
    ASSERT_TRUE(transfer.ok());
    prepare(transfer, afterReset);
    const std::string url = "http://127.0.0.1:" + port + "/";
    curl_easy_setopt(transfer.handle(), CURLOPT_URL, url.c_str());
    const CURLcode code = transfer.perform();
    ASSERT_EQ(code, CURLE_COULDNT_CONNECT) << afterReset;
    const std::string text = transfer.error(code);
    EXPECT_NE(text.find("port " + port), std::string::npos) << afterReset << ": " << text;
    EXPECT_EQ(transfer.responseStatus(), 0) << afterReset;
  }
}

// The speed test sends request after request on one handle: after reset()
// the next request goes on the connection that the last one left open.
TEST(CurlTransferTest, ResetKeepsTheOpenConnection) {
  LoopbackHttpServer server(kOk, 2);
  ASSERT_NE(server.port(), 0);
  CurlTransfer transfer("http,https");
  ASSERT_TRUE(transfer.ok());
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/";
  for (int request = 0; request < 2; ++request) {
    ASSERT_TRUE(transfer.reset());
    curl_easy_setopt(transfer.handle(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(transfer.handle(), CURLOPT_TIMEOUT_MS, 5000L);
    const CURLcode code = transfer.perform();
    ASSERT_EQ(code, CURLE_OK) << request << ": " << transfer.error(code);
    EXPECT_EQ(transfer.responseStatus(), 200) << request;
  }
  server.finish();
  EXPECT_EQ(server.answered(), 2);
  EXPECT_EQ(server.connections(), 1);
}

}  // namespace
}  // namespace brimol
