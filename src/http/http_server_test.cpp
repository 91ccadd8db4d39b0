// The server on real loopback sockets, talked to byte by byte: what goes
// over the wire for keep-alive, HEAD, the size limits, bodies kept and
// dropped, streamed downloads, TLS, the connection bound and the stop.
#include "http/http_server.h"

#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include "http/session_limits.h"
#include "testing/loopback_listener.h"
#include "testing/manual_clock.h"
#include "testing/temp_dir.h"
#include "testing/test_tls_context.h"

namespace brimol {
namespace {

// A port that was free a moment ago.
int freePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof a;
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
  close(fd);
  return ntohs(a.sin_port);
}

// A blocking client with a 5-second limit on every receive.
class Client {
 public:
  explicit Client(int port) { connected_ = test::connectToLoopback(port, fd_); }
  ~Client() { close(fd_); }

  bool connected() const { return connected_; }
  void send(const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<size_t>(n);
    }
  }
  // Reads until `text` has arrived (true) or the peer closes or times out.
  bool receiveUntil(const std::string& text) {
    while (received_.find(text) == std::string::npos) {
      if (!receiveSome()) return false;
    }
    return true;
  }
  // Reads until the peer closes; false on a time-out.
  bool receiveToEnd() {
    while (receiveSome()) {
    }
    return closed_;
  }
  const std::string& received() const { return received_; }
  bool receiveMore() { return receiveSome(); }
  int fd() const { return fd_; }

 private:
  bool receiveSome() {
    char chunk[65536];
    const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) {
      closed_ = n == 0 || errno == ECONNRESET;
      return false;
    }
    received_.append(chunk, static_cast<size_t>(n));
    return true;
  }

  int fd_ = -1;
  bool connected_ = false;
  bool closed_ = false;
  std::string received_;
};

size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

HttpReply textReply(std::string body) {
  HttpReply reply;
  reply.contentType = "text/plain";
  reply.body = std::move(body);
  return reply;
}

// A streamed body of `size` bytes that has only `has` of them: the digits
// 0 to 9 over and over, handed out in pieces of at most 1000 bytes.
class Digits final : public StreamedBody {
 public:
  Digits(uint64_t size, uint64_t has) : size_(size), has_(has) {}
  static char at(uint64_t i) { return static_cast<char>('0' + i % 10); }
  uint64_t size() const override { return size_; }
  std::span<const char> next(size_t most) override {
    piece_.clear();
    while (piece_.size() < std::min<size_t>(most, 1000) && made_ < has_) piece_ += at(made_++);
    return piece_;
  }

 private:
  uint64_t size_;
  uint64_t has_;
  uint64_t made_ = 0;
  std::string piece_;
};

// A streamed body of `size` bytes of 'f', handed out as fast as asked for.
class Filler final : public StreamedBody {
 public:
  explicit Filler(uint64_t size) : size_(size) {}
  uint64_t size() const override { return size_; }
  std::span<const char> next(size_t most) override {
    static const std::string kPiece(256 * 1024, 'f');
    const size_t n = static_cast<size_t>(std::min<uint64_t>({most, kPiece.size(), size_ - made_}));
    made_ += n;
    return {kPiece.data(), n};
  }

 private:
  uint64_t size_;
  uint64_t made_ = 0;
};

// Far more than the socket buffers of both ends hold on loopback, so that
// a client that does not read stops the server's writes.
constexpr uint64_t kHugeBody = uint64_t{96} << 20;

class HttpServerTest : public ::testing::Test {
 protected:
  HttpServerTest() {
    routes_.add({"GET", "/hello", {}, [](const HttpRequest& r) { return textReply("hello from " + r.peerAddress); }});
    routes_.add({"POST", "/keep", {}, [](const HttpRequest& r) { return textReply(std::to_string(r.body.size())); }});
    routes_.add({"POST",
                 "/drop",
                 {},
                 [](const HttpRequest& r) { return textReply(std::to_string(r.body.size())); },
                 BodyUse::discard});
    // A body over the size sent with the header, then a shared one.
    routes_.add(
        {"GET", "/large", {}, [shared = std::make_shared<const std::string>(100 * 1024, 's')](const HttpRequest&) {
           HttpReply reply = textReply(std::string(40 * 1024, 'b') + "<end of own>");
           reply.sharedBody = shared;
           return reply;
         }});
    routes_.add({"GET", "/streamed", {}, [](const HttpRequest&) {
                   HttpReply reply;
                   reply.streamed = std::make_shared<Digits>(600 * 1024 + 7, 600 * 1024 + 7);
                   return reply;
                 }});
    routes_.add({"GET", "/huge", {}, [](const HttpRequest&) {
                   HttpReply reply;
                   reply.streamed = std::make_shared<Filler>(kHugeBody);
                   return reply;
                 }});
    routes_.add({"GET", "/query", {}, [](const HttpRequest& r) { return textReply(r.path + " ? " + r.query); }});
    // Says more than it has: the connection can only end.
    routes_.add({"GET", "/short", {}, [](const HttpRequest&) {
                   HttpReply reply;
                   reply.streamed = std::make_shared<Digits>(1000, 10);
                   return reply;
                 }});
  }
  ~HttpServerTest() override { stopServer(); }

  // Starts a server of `maxConnections` with a plain listener.
  void startPlain(size_t maxConnections = 100, int loops = 2) { startPlainOn(clock_, maxConnections, loops); }
  void startPlainOn(const Clock& clock, size_t maxConnections = 100, int loops = 2) {
    server_ = std::make_unique<HttpServer>(loops, maxConnections, clock);
    port_ = freePort();
    ASSERT_TRUE(server_->listenPlain("127.0.0.1", port_, {routes_, {}}));
    runServer();
  }
  void startTls();
  void runServer() {
    thread_ = std::jthread([this](std::stop_token stop) { server_->run(stop); });
  }
  void stopServer() {
    thread_ = {};  // requests the stop and joins
    server_.reset();
  }

  // For the tests that measure time as it passes.
  SystemClock realClock_;
  // Moves only when a test moves it: every time limit is judged on it.
  ManualClock clock_{*Instant::parse("2026-12-16T10:00:00Z")};
  Router routes_;
  std::unique_ptr<HttpServer> server_;
  int port_ = 0;
  std::jthread thread_;
};

TEST_F(HttpServerTest, KeepAliveServesPipelinedRequestsInOrder) {
  startPlain();
  Client c(port_);
  ASSERT_TRUE(c.connected());
  c.send(
      "GET /hello HTTP/1.1\r\nHost: a\r\n\r\nGET /nothing HTTP/1.1\r\nHost: a\r\n\r\n"
      "HEAD /hello HTTP/1.1\r\nHost: a\r\n\r\n");
  ASSERT_TRUE(c.receiveUntil("404 page not found\n"));
  while (count(c.received(), "\r\n\r\n") < 3) ASSERT_TRUE(c.receiveMore());
  const std::string& got = c.received();
  EXPECT_EQ(got.find("HTTP/1.1 200 OK\r\nDate: "), 0u) << got;
  EXPECT_NE(got.find("Content-Type: text/plain\r\nContent-Length: 20\r\n\r\nhello from 127.0.0.1HTTP/1.1 404"),
            std::string::npos)
      << got;
  // HEAD: the GET's length, no body.
  const size_t head = got.rfind("HTTP/1.1 200 OK");
  EXPECT_NE(got.find("Content-Length: 20\r\n\r\n", head), std::string::npos) << got;
  EXPECT_EQ(got.substr(got.size() - 4), "\r\n\r\n") << got;
  EXPECT_EQ(count(got, "Connection: close"), 0u);
}

TEST_F(HttpServerTest, LargeAndSharedBodiesFollowTheirHeaderWhole) {
  startPlain();
  Client c(port_);
  const std::string body = std::string(40 * 1024, 'b') + "<end of own>" + std::string(100 * 1024, 's');
  const std::string length = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  c.send(
      "GET /large HTTP/1.1\r\nHost: a\r\n\r\nHEAD /large HTTP/1.1\r\nHost: a\r\n\r\n"
      "GET /large HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n");
  ASSERT_TRUE(c.receiveToEnd());
  const std::string& got = c.received();
  const size_t first = got.find(length);
  ASSERT_NE(first, std::string::npos) << got.substr(0, 300);
  EXPECT_EQ(got.substr(first + length.size(), body.size()), body);
  // HEAD: the same length, no body; then the last reply whole.
  const size_t head = got.find(length, first + length.size() + body.size());
  ASSERT_NE(head, std::string::npos);
  EXPECT_EQ(got.find("HTTP/1.1 200 OK", head), head + length.size());
  EXPECT_TRUE(got.ends_with("Connection: close\r\n\r\n" + body));
}

TEST_F(HttpServerTest, BadOrOversizedHeadersAreAnsweredAndClosed) {
  startPlain();
  struct Case {
    std::string request;
    const char* status;
  };
  const Case cases[] = {
      {"GET /hello HTTP/1.1\r\nHost: a\r\nX-Big: " + std::string(17 * 1024, 'b') + "\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large"},
      {"GET /hello HTTP/1.1\r\nHost: a\r\nBad Header\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"GET\r\n\r\n", "HTTP/1.1 400 Bad Request"},
  };
  for (const Case& k : cases) {
    Client c(port_);
    c.send(k.request);
    EXPECT_TRUE(c.receiveToEnd());
    EXPECT_EQ(c.received().find(k.status), 0u) << c.received();
    EXPECT_NE(c.received().find("Connection: close\r\n"), std::string::npos);
  }
}

// The limit counts the whole header however it arrives: short fields sent
// piece by piece, each piece well under the limit, add up.
TEST_F(HttpServerTest, HeaderLimitCountsEveryPieceOfTheHeader) {
  startPlain();
  struct Case {
    int fields;  // "X-A: b\r\n", 8 bytes each
    const char* status;
  };
  const Case cases[] = {{1800, "HTTP/1.1 200 OK"}, {2500, "HTTP/1.1 431 Request Header Fields Too Large"}};
  for (const Case& k : cases) {
    Client c(port_);
    c.send("GET /hello HTTP/1.1\r\nHost: a\r\n");
    std::string fields;
    for (int i = 0; i < k.fields; ++i) fields += "X-A: b\r\n";
    constexpr size_t kPiece = 4096;
    for (size_t at = 0; at < fields.size(); at += kPiece) {
      c.send(fields.substr(at, kPiece));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    c.send("Connection: close\r\n\r\n");
    EXPECT_TRUE(c.receiveToEnd());
    EXPECT_EQ(c.received().find(k.status), 0u) << k.fields << ": " << c.received().substr(0, 200);
  }
}

// The limit is exact. Counted are the request line, every field with its
// line end and the blank line that ends the header: a header of exactly
// kMaxHeaderBytes is served, one byte more is refused, whether it arrives
// at once or in two pieces.
TEST_F(HttpServerTest, AHeaderOfExactlyTheLimitIsServedAndOneByteMoreIsNot) {
  startPlain();
  struct Case {
    size_t bytes;
    bool inPieces;
    const char* status;
  };
  const Case cases[] = {
      {kMaxHeaderBytes, false, "HTTP/1.1 200 OK\r\n"},
      {kMaxHeaderBytes + 1, false, "HTTP/1.1 431 Request Header Fields Too Large\r\n"},
      {kMaxHeaderBytes, true, "HTTP/1.1 200 OK\r\n"},
      {kMaxHeaderBytes + 1, true, "HTTP/1.1 431 Request Header Fields Too Large\r\n"},
  };
  const std::string start = "GET /hello HTTP/1.1\r\nHost: a\r\nConnection: close\r\nX-Pad: ";
  const std::string end = "\r\n\r\n";
  for (const Case& k : cases) {
    const std::string header = start + std::string(k.bytes - start.size() - end.size(), 'p') + end;
    ASSERT_EQ(header.size(), k.bytes);
    const std::string what = std::to_string(k.bytes) + (k.inPieces ? " bytes in two pieces" : " bytes at once");
    Client c(port_);
    if (k.inPieces) {
      c.send(header.substr(0, k.bytes / 2));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      c.send(header.substr(k.bytes / 2));
    } else {
      c.send(header);
    }
    EXPECT_TRUE(c.receiveToEnd()) << what;
    EXPECT_EQ(c.received().find(k.status), 0u) << what << ": " << c.received().substr(0, 200);
  }
}

// A request refused before its body was read ends its connection: what
// follows its header is never read as a request of its own, even when it
// is one.
TEST_F(HttpServerTest, ARefusalBeforeTheBodyIsReadClosesTheConnection) {
  routes_.add({"POST", "/guarded",
               [](const HttpRequest&) -> std::optional<HttpReply> { return errorReply(401, "not paired"); },
               [](const HttpRequest&) { return textReply("admitted"); }});
  startPlain();
  Client c(port_);
  const std::string inner = "GET /hello HTTP/1.1\r\nHost: a\r\n\r\n";
  c.send("POST /guarded HTTP/1.1\r\nHost: a\r\nContent-Length: " + std::to_string(inner.size()) + "\r\n\r\n" + inner);
  EXPECT_TRUE(c.receiveToEnd()) << "still open after: " << c.received();
  const std::string& got = c.received();
  EXPECT_EQ(got.find("HTTP/1.1 401 Unauthorized\r\n"), 0u) << got;
  EXPECT_NE(got.find("Connection: close\r\n"), std::string::npos) << got;
  EXPECT_TRUE(got.ends_with("\r\n\r\nnot paired\n")) << got;
  EXPECT_EQ(count(got, "HTTP/1.1 "), 1u) << got;
}

// A body is read only in the chunked coding alone: a request with any other
// transfer coding is refused and its connection closed, so that what
// follows its header is never served as a request of its own.
TEST_F(HttpServerTest, ATransferCodingOtherThanChunkedAloneIsNotImplemented) {
  startPlain();
  const std::string smuggled = "GET /hello HTTP/1.1\r\nHost: a\r\n\r\n";
  for (const char* codings :
       {"Transfer-Encoding: gzip\r\n", "Transfer-Encoding: identity\r\n", "Transfer-Encoding: gzip, chunked\r\n",
        "Transfer-Encoding: chunked, gzip\r\n", "Transfer-Encoding: chunked, chunked\r\n",
        "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n"}) {
    Client c(port_);
    c.send(std::string("POST /keep HTTP/1.1\r\nHost: a\r\n") + codings + "\r\n" + smuggled);
    EXPECT_TRUE(c.receiveToEnd()) << codings;
    const std::string& got = c.received();
    EXPECT_EQ(got.find("HTTP/1.1 501 Not Implemented\r\n"), 0u) << codings << got;
    EXPECT_NE(got.find("Connection: close\r\n"), std::string::npos) << codings << got;
    EXPECT_EQ(count(got, "HTTP/1.1 "), 1u) << codings << got;
    EXPECT_EQ(got.find("hello from"), std::string::npos) << codings << got;
  }
}

// An HTTP/1.1 request names its host once; no request names it twice.
TEST_F(HttpServerTest, ARequestWithoutItsHostOrWithTwoIsBad) {
  startPlain();
  struct Case {
    const char* request;
    const char* status;
  };
  const Case cases[] = {
      {"GET /hello HTTP/1.1\r\nConnection: close\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
      {"GET /hello HTTP/1.1\r\nHost: a\r\nHost: a\r\nConnection: close\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
      {"GET /hello HTTP/1.1\r\nHost: a\r\nhost: b\r\nConnection: close\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
      {"GET /hello HTTP/1.0\r\nHost: a\r\nHost: b\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
      {"GET /hello HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n", "HTTP/1.1 200 OK\r\n"},
      {"GET /hello HTTP/1.0\r\n\r\n", "HTTP/1.1 200 OK\r\n"},  // HTTP/1.0 may leave it out
  };
  for (const Case& k : cases) {
    Client c(port_);
    c.send(k.request);
    EXPECT_TRUE(c.receiveToEnd()) << k.request;
    EXPECT_EQ(c.received().find(k.status), 0u) << k.request << c.received();
  }
}

// A target in absolute form is served as its path and query.
TEST_F(HttpServerTest, AnAbsoluteFormTargetIsServedAsItsPathAndQuery) {
  startPlain();
  struct Case {
    const char* target;
    const char* reply;  // status line ... body
  };
  const Case cases[] = {
      {"http://a/query?x=1", "HTTP/1.1 200 OK\r\n|/query ? x=1"},
      {"https://a:7621/query", "HTTP/1.1 200 OK\r\n|/query ? "},
      {"HTTPS://[::1]:7621/query?t=2&u", "HTTP/1.1 200 OK\r\n|/query ? t=2&u"},
      {"http://a?x=1", "HTTP/1.1 404 Not Found\r\n|404 page not found\n"},  // the path "/"
      {"http://user@a/query", "HTTP/1.1 400 Bad Request\r\n|Bad Request\n"},
      {"/query?x=1", "HTTP/1.1 200 OK\r\n|/query ? x=1"},
  };
  for (const Case& k : cases) {
    Client c(port_);
    c.send(std::string("GET ") + k.target + " HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(c.receiveToEnd()) << k.target;
    const std::string reply = k.reply;
    const std::string& got = c.received();
    const size_t bar = reply.find('|');
    EXPECT_EQ(got.find(reply.substr(0, bar)), 0u) << k.target << ": " << got;
    EXPECT_TRUE(got.ends_with("\r\n\r\n" + reply.substr(bar + 1))) << k.target << ": " << got;
  }
}

// A kept body over the limit is refused as soon as its length is known,
// without waiting for it, and without asking for it with 100 Continue.
TEST_F(HttpServerTest, AKeptBodyOverTheLimitIsRefusedBeforeItIsSent) {
  startPlain();
  for (const char* expect : {"", "Expect: 100-continue\r\n"}) {
    Client c(port_);
    c.send("POST /keep HTTP/1.1\r\nHost: a\r\n" + std::string(expect) +
           "Content-Length: " + std::to_string(kMaxKeptBody + 1) + "\r\n\r\n");
    EXPECT_TRUE(c.receiveToEnd()) << expect;
    EXPECT_EQ(c.received().find("HTTP/1.1 413 Content Too Large\r\n"), 0u) << expect << c.received();
    EXPECT_EQ(c.received().find("100 Continue"), std::string::npos) << expect << c.received();
  }
}

// After a refusal the server reads and drops what the client still sends
// for a second in all, however the connection's timer stood; measured on
// the real clock, with the refusal at several points of the timer's period.
TEST_F(HttpServerTest, TheLingerAfterARefusalLastsASecondAtMost) {
  startPlainOn(realClock_);
  for (int offsetMs : {0, 250, 500, 750, 950}) {
    Client c(port_);
    std::this_thread::sleep_for(std::chrono::milliseconds(offsetMs));
    c.send("POST /nothing HTTP/1.1\r\nHost: a\r\nContent-Length: 10000000\r\n\r\n");
    ASSERT_TRUE(c.receiveUntil("404 page not found\n")) << offsetMs;
    const auto replied = std::chrono::steady_clock::now();
    // The client goes on sending; the server drops it until it closes, and
    // a send after that fails (the server has sent its FIN at once, with
    // the reply, so reading tells nothing).
    bool closed = false;
    const std::string more(1000, 'x');
    while (!closed && std::chrono::steady_clock::now() - replied < std::chrono::seconds(4)) {
      closed = ::send(c.fd(), more.data(), more.size(), MSG_NOSIGNAL) < 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const auto lingered =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - replied);
    std::printf("linger after a refusal %d ms into the connection: %lld ms\n", offsetMs,
                static_cast<long long>(lingered.count()));
    EXPECT_TRUE(closed) << offsetMs;
    EXPECT_LE(lingered, kLingerLimit + std::chrono::milliseconds(250)) << offsetMs;
  }
}

// Whether the server has closed `c` within the time a deadline takes to be
// seen (kDeadlineCheckEvery), with room for a loaded machine.
bool closedSoon(Client& c) {
  timeval limit{3, 0};
  setsockopt(c.fd(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  return c.receiveToEnd();
}

// Whether `c` is still open after the server has had the time to see a
// deadline: nothing arrives, and the peer has not closed.
bool stillOpenAfterACheck(Client& c) {
  std::this_thread::sleep_for(kDeadlineCheckEvery + std::chrono::milliseconds(500));
  char byte;
  return recv(c.fd(), &byte, 1, MSG_DONTWAIT) < 0 && errno == EAGAIN;
}

TEST_F(HttpServerTest, AHeaderHasTenSecondsFromItsFirstByte) {
  startPlain();
  Client slow(port_);
  slow.send("GET /hello HTTP/1.1\r\n");
  ASSERT_TRUE(stillOpenAfterACheck(slow));  // connecting starts the first request's time
  clock_.advance(std::chrono::milliseconds(9900));
  ASSERT_TRUE(stillOpenAfterACheck(slow));
  slow.send("Host: a\r\n\r\n");
  EXPECT_TRUE(slow.receiveUntil("hello from"));

  // The next request's header gets its own ten seconds, from its first byte.
  clock_.advance(std::chrono::seconds(60));
  slow.send("GET /hello HTTP/1.1\r\n");
  ASSERT_TRUE(stillOpenAfterACheck(slow));
  clock_.advance(std::chrono::seconds(10));
  EXPECT_TRUE(closedSoon(slow));
}

TEST_F(HttpServerTest, AKeptBodyTrickledInIsCutTenSecondsAfterItsHeader) {
  startPlain();
  Client trickle(port_);
  trickle.send("POST /keep HTTP/1.1\r\nHost: a\r\nContent-Length: 100\r\n\r\n");
  ASSERT_TRUE(stillOpenAfterACheck(trickle));  // the header has been read by now
  for (int second = 0; second < 9; ++second) {
    trickle.send("x");
    clock_.advance(std::chrono::seconds(1));
  }
  ASSERT_TRUE(stillOpenAfterACheck(trickle));
  trickle.send("x");
  clock_.advance(std::chrono::seconds(1));
  EXPECT_TRUE(closedSoon(trickle));
  EXPECT_EQ(trickle.received(), "");
}

TEST_F(HttpServerTest, AConnectionWaitingForItsNextRequestHasNoLimit) {
  startPlain();
  Client idle(port_);
  idle.send("GET /hello HTTP/1.1\r\nHost: a\r\n\r\n");
  ASSERT_TRUE(idle.receiveUntil("hello from"));
  clock_.advance(std::chrono::hours(24));
  ASSERT_TRUE(stillOpenAfterACheck(idle));
  idle.send("GET /hello HTTP/1.1\r\nHost: a\r\n\r\n");
  while (count(idle.received(), "hello from") < 2 && idle.receiveMore()) {
  }
  EXPECT_EQ(count(idle.received(), "hello from"), 2u);
}

TEST_F(HttpServerTest, KeptBodiesUpToTheLimit) {
  startPlain();
  Client c(port_);
  const std::string full(kMaxKeptBody, 'j');
  c.send("POST /keep HTTP/1.1\r\nHost: a\r\nContent-Length: " + std::to_string(full.size()) + "\r\n\r\n" + full);
  ASSERT_TRUE(c.receiveUntil("\r\n\r\n65536"));
  c.send("POST /keep HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n");
  ASSERT_TRUE(c.receiveUntil("\r\n\r\n5"));

  Client over(port_);
  over.send("POST /keep HTTP/1.1\r\nHost: a\r\nContent-Length: " + std::to_string(full.size() + 1) + "\r\n\r\n" + full +
            "j");
  EXPECT_TRUE(over.receiveToEnd());
  EXPECT_EQ(over.received().find("HTTP/1.1 413 Content Too Large\r\n"), 0u) << over.received();
  EXPECT_NE(over.received().find("request body too large\n"), std::string::npos);
}

TEST_F(HttpServerTest, DroppedBodyAfterContinueKeepsTheConnection) {
  startPlain();
  Client c(port_);
  const size_t size = 2 * 1024 * 1024 + 3;
  c.send("POST /drop HTTP/1.1\r\nHost: a\r\nExpect: 100-continue\r\nContent-Length: " + std::to_string(size) +
         "\r\n\r\n");
  ASSERT_TRUE(c.receiveUntil("HTTP/1.1 100 Continue\r\n\r\n"));
  c.send(std::string(size, 'u'));
  ASSERT_TRUE(c.receiveUntil("\r\n\r\n0"));
  c.send("GET /hello HTTP/1.1\r\nHost: a\r\n\r\n");
  EXPECT_TRUE(c.receiveUntil("hello from"));
}

TEST_F(HttpServerTest, StreamsABodyPieceByPieceInOrder) {
  startPlain();
  Client c(port_);
  c.send("GET /streamed HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n");
  ASSERT_TRUE(c.receiveToEnd());
  const std::string& got = c.received();
  const size_t bodyAt = got.find("\r\n\r\n") + 4;
  EXPECT_NE(got.find("Content-Length: 614407\r\nConnection: close\r\n"), std::string::npos) << got.substr(0, bodyAt);
  ASSERT_EQ(got.size() - bodyAt, 614407u);
  size_t outOfOrder = 0;
  for (size_t i = 0; i < 614407; ++i) outOfOrder += got[bodyAt + i] != Digits::at(i);
  EXPECT_EQ(outOfOrder, 0u);
}

TEST_F(HttpServerTest, AStreamedBodyThatEndsEarlyEndsTheConnection) {
  startPlain();
  Client c(port_);
  c.send("GET /short HTTP/1.1\r\nHost: a\r\n\r\n");
  ASSERT_TRUE(c.receiveToEnd());
  const std::string& got = c.received();
  EXPECT_NE(got.find("Content-Length: 1000\r\n"), std::string::npos) << got;
  EXPECT_EQ(got.substr(got.find("\r\n\r\n") + 4), "0123456789");
}

TEST_F(HttpServerTest, AtTheBoundTheLongestIdleConnectionMakesRoom) {
  startPlain(2);
  Client first(port_);
  first.send("GET /hello HTTP/1.1\r\nHost: a\r\n\r\n");
  ASSERT_TRUE(first.receiveUntil("hello from"));
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  Client second(port_);
  second.send("GET /hello HTTP/1.1\r\nHost: a\r\n\r\n");
  ASSERT_TRUE(second.receiveUntil("hello from"));

  Client third(port_);
  third.send("GET /hello HTTP/1.1\r\nHost: a\r\n\r\n");
  EXPECT_TRUE(third.receiveUntil("hello from"));
  EXPECT_TRUE(first.receiveToEnd());
  second.send("GET /hello HTTP/1.1\r\nHost: a\r\n\r\n");
  EXPECT_TRUE(second.receiveUntil("hello from 127.0.0.1HTTP/1.1 200 OK"));
}

// Bytes waiting in `c`'s receive buffer.
size_t queued(const Client& c) {
  int n = 0;
  ioctl(c.fd(), FIONREAD, &n);
  return static_cast<size_t>(n);
}

// Waits until the server's write to `c` waits on `c` to read: what `c`
// holds has stopped growing, so both ends' buffers are full.
void awaitStalled(const Client& c) {
  size_t last = queued(c);
  for (int stable = 0, tries = 0; stable < 3 && tries < 100; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const size_t now = queued(c);
    stable = now == last ? stable + 1 : 0;
    last = now;
  }
}

// Reads what `c` holds without waiting for more; the number of bytes.
uint64_t readQueued(Client& c) {
  uint64_t total = 0;
  static char chunk[1 << 16];
  for (ssize_t n; (n = recv(c.fd(), chunk, sizeof chunk, MSG_DONTWAIT)) > 0;) total += static_cast<uint64_t>(n);
  return total;
}

struct ReadToEnd {
  uint64_t bytes = 0;
  bool closed = false;  // false: the 5-second receive limit passed first
};
// Reads from `c` until the server closes, counting the bytes.
ReadToEnd readToEnd(Client& c) {
  ReadToEnd got;
  static char chunk[1 << 16];
  for (;;) {
    const ssize_t n = recv(c.fd(), chunk, sizeof chunk, 0);
    if (n <= 0) {
      got.closed = n == 0 || errno == ECONNRESET;
      return got;
    }
    got.bytes += static_cast<uint64_t>(n);
  }
}

// A client that stops reading holds its connection for ten seconds without
// progress at most; one that reads again before then gets the whole reply.
TEST_F(HttpServerTest, AWriteThatMakesNoProgressForTenSecondsEndsItsConnection) {
  startPlain();
  struct Case {
    std::chrono::milliseconds stalled;
    bool cut;
  };
  const Case cases[] = {{std::chrono::milliseconds(9900), false}, {std::chrono::milliseconds(10000), true}};
  for (const Case& k : cases) {
    Client c(port_);
    c.send("GET /huge HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n");
    awaitStalled(c);
    clock_.advance(k.stalled);
    std::this_thread::sleep_for(kDeadlineCheckEvery + std::chrono::milliseconds(500));
    const ReadToEnd got = readToEnd(c);
    EXPECT_TRUE(got.closed) << k.stalled.count();
    if (k.cut) {
      EXPECT_LT(got.bytes, kHugeBody) << k.stalled.count();
    } else {
      EXPECT_GT(got.bytes, kHugeBody) << k.stalled.count();
    }
  }
}

// Progress is what the socket takes: a download that keeps moving, however
// slowly, is never cut, even when it takes far longer than the limit.
TEST_F(HttpServerTest, ASlowDownloadThatKeepsMovingIsNotCut) {
  startPlain();
  Client c(port_);
  c.send("GET /huge HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n");
  uint64_t bytes = 0;
  for (int step = 0; step < 4; ++step) {
    awaitStalled(c);
    clock_.advance(std::chrono::seconds(6));
    bytes += readQueued(c);
  }
  const ReadToEnd rest = readToEnd(c);
  EXPECT_TRUE(rest.closed);
  EXPECT_GT(bytes + rest.bytes, kHugeBody);
}

// A connection whose reply waits on its client to read is idle, not busy:
// at the bound it makes room for a new connection.
TEST_F(HttpServerTest, AConnectionWaitingForItsClientToReadMakesRoom) {
  startPlain(1);
  Client stuck(port_);
  stuck.send("GET /huge HTTP/1.1\r\nHost: a\r\n\r\n");
  awaitStalled(stuck);
  Client next(port_);
  next.send("GET /hello HTTP/1.1\r\nHost: a\r\n\r\n");
  EXPECT_TRUE(next.receiveUntil("hello from"));
  const ReadToEnd got = readToEnd(stuck);
  EXPECT_TRUE(got.closed);
  EXPECT_LT(got.bytes, kHugeBody);
}

TEST_F(HttpServerTest, WhenEveryConnectionIsBusyANewOneIsTurnedAway) {
  startPlain(1);
  Client busy(port_);
  busy.send("GET /hello HTTP/1.1\r\n");  // its header still coming
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  Client turnedAway(port_);
  EXPECT_TRUE(turnedAway.receiveToEnd());
  EXPECT_EQ(turnedAway.received(), "");
  busy.send("Host: a\r\n\r\n");
  EXPECT_TRUE(busy.receiveUntil("hello from"));
}

TEST_F(HttpServerTest, AConnectionThatHasSentNothingMakesRoom) {
  startPlain(1);
  Client silent(port_);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  Client speaking(port_);
  speaking.send("GET /hello HTTP/1.1\r\nHost: a\r\n\r\n");
  EXPECT_TRUE(speaking.receiveUntil("hello from"));
  EXPECT_TRUE(silent.receiveToEnd());
  EXPECT_EQ(silent.received(), "");
}

TEST_F(HttpServerTest, StopEndsRunWithConnectionsOpen) {
  startPlain();
  Client idle(port_);
  idle.send("GET /hello HTTP/1.1\r\nHost: a\r\n\r\n");
  ASSERT_TRUE(idle.receiveUntil("hello from"));
  Client half(port_);
  half.send("GET /hel");
  stopServer();
  EXPECT_TRUE(idle.receiveToEnd());
  EXPECT_TRUE(half.receiveToEnd());
}

TEST_F(HttpServerTest, BlockingRoutesHoldNoLoopUp) {
  std::mutex mu;
  std::condition_variable released;
  bool free = false;
  routes_.add({"GET",
               "/slow",
               {},
               [&](const HttpRequest&) {
                 std::unique_lock lock(mu);
                 released.wait_for(lock, std::chrono::seconds(10), [&] { return free; });
                 return textReply(free ? "released" : "timed out");
               },
               BodyUse::keep,
               true});
  routes_.add({"GET", "/release", {}, [&](const HttpRequest&) {
                 std::lock_guard lock(mu);
                 free = true;
                 released.notify_all();
                 return textReply("done");
               }});
  startPlain(100, 1);  // one loop: a handler on it would hold every connection
  Client slow(port_);
  slow.send("GET /slow HTTP/1.1\r\nHost: a\r\n\r\n");
  Client other(port_);
  other.send("GET /release HTTP/1.1\r\nHost: a\r\n\r\n");
  EXPECT_TRUE(other.receiveUntil("\r\n\r\ndone"));
  EXPECT_TRUE(slow.receiveUntil("\r\n\r\nreleased"));
  // The connection goes on after a reply that came from another thread.
  slow.send("GET /hello HTTP/1.1\r\nHost: a\r\n\r\n");
  EXPECT_TRUE(slow.receiveUntil("hello from"));
}

// Requests that wait for a reply from elsewhere hold no thread: however
// many wait, the routes that block still get both of their threads.
TEST_F(HttpServerTest, RepliesGivenLaterHoldNoThread) {
  std::mutex mu;
  std::vector<Reply> waiting;
  Route later{"GET", "/later", {}, {}};
  later.later = [&](const HttpRequest&, Reply reply) {
    std::lock_guard lock(mu);
    waiting.push_back(std::move(reply));
  };
  routes_.add(std::move(later));
  routes_.add({"GET", "/save", {}, [](const HttpRequest&) { return textReply("saved"); }, BodyUse::keep, true});
  startPlain(100, 1);
  std::vector<std::unique_ptr<Client>> waiters;
  for (int i = 0; i < 4; ++i) {
    waiters.push_back(std::make_unique<Client>(port_));
    waiters.back()->send("GET /later HTTP/1.1\r\nHost: a\r\n\r\n");
  }
  for (int i = 0; i < 2; ++i) {
    Client saver(port_);
    saver.send("GET /save HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(saver.receiveUntil("\r\n\r\nsaved"));
  }
  std::vector<Reply> replies;
  for (int tries = 0; tries < 500 && replies.size() < 4; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::lock_guard lock(mu);
    replies = waiting;
  }
  ASSERT_EQ(replies.size(), 4u);
  for (size_t i = 0; i < replies.size(); ++i) {
    replies[i](textReply("answer " + std::to_string(i)));
    replies[i](textReply("a second answer is dropped"));
  }
  for (size_t i = 0; i < waiters.size(); ++i) {
    // Which connection's reply is which depends on arrival: each gets one.
    EXPECT_TRUE(waiters[i]->receiveUntil("\r\n\r\nanswer ")) << i;
    waiters[i]->send("GET /hello HTTP/1.1\r\nHost: a\r\n\r\n");
    EXPECT_TRUE(waiters[i]->receiveUntil("hello from")) << i;
    EXPECT_EQ(waiters[i]->received().find("second"), std::string::npos) << i;
  }
}

// A reply that comes after the server has gone does nothing, and what it
// held goes with the server.
TEST_F(HttpServerTest, AReplyAfterTheServerStoppedDoesNothing) {
  std::mutex mu;
  std::optional<Reply> waiting;
  Route later{"GET", "/later", {}, {}};
  later.later = [&](const HttpRequest&, Reply reply) {
    std::lock_guard lock(mu);
    waiting = std::move(reply);
  };
  routes_.add(std::move(later));
  startPlain();
  Client c(port_);
  c.send("GET /later HTTP/1.1\r\nHost: a\r\n\r\n");
  for (int tries = 0; tries < 500; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::lock_guard lock(mu);
    if (waiting) break;
  }
  std::lock_guard lock(mu);
  ASSERT_TRUE(waiting);
  stopServer();
  (*waiting)(textReply("too late"));
  EXPECT_TRUE(c.receiveToEnd());  // closed with the server
  EXPECT_EQ(c.received(), "");
}

TEST_F(HttpServerTest, ATakenPortIsAnError) {
  startPlain();
  HttpServer other(1, 10, clock_);
  const Status taken = other.listenPlain("127.0.0.1", port_, {routes_, {}});
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().message().find("listen on 127.0.0.1:" + std::to_string(port_) + ": "), 0u)
      << taken.error().message();
}

// One GET over TLS of at most `maxVersion`, offering only the TLS 1.2
// `ciphers` when given: the reply, or "" when the handshake failed.
std::string tlsGet(int port, int maxVersion, const char* ciphers = nullptr) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_security_level(ctx, 0);  // so that it may offer TLS 1.1 at all
  SSL_CTX_set_min_proto_version(ctx, TLS1_VERSION);
  SSL_CTX_set_max_proto_version(ctx, maxVersion);
  if (ciphers != nullptr) SSL_CTX_set_cipher_list(ctx, ciphers);
  Client c(port);
  SSL* ssl = SSL_new(ctx);
  SSL_set_fd(ssl, c.fd());
  std::string got;
  if (SSL_connect(ssl) == 1) {
    const std::string request = "GET /hello HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n";
    SSL_write(ssl, request.data(), static_cast<int>(request.size()));
    char chunk[4096];
    for (int n; (n = SSL_read(ssl, chunk, sizeof chunk)) > 0;) got.append(chunk, static_cast<size_t>(n));
  }
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  return got;
}

void HttpServerTest::startTls() {
  auto tls = testTlsContext();
  ASSERT_TRUE(tls) << tls.error().message();
  server_ = std::make_unique<HttpServer>(2, 100, clock_);
  port_ = freePort();
  ASSERT_TRUE(server_->listenTls(port_, *tls, {routes_, {}}));
  runServer();
}

// TLS 1.2 goes only with forward secrecy and an AEAD cipher: ECDHE with
// AES-GCM or ChaCha20-Poly1305, never CBC, never static key exchange.
TEST_F(HttpServerTest, Tls12OffersOnlyForwardSecretAeadSuites) {
  startTls();
  struct Case {
    const char* cipher;
    bool accepted;
  };
  const Case cases[] = {
      {"ECDHE-ECDSA-AES128-GCM-SHA256", true},
      {"ECDHE-ECDSA-AES256-GCM-SHA384", true},
      {"ECDHE-ECDSA-CHACHA20-POLY1305", true},
      {"ECDHE-ECDSA-AES128-SHA", false},
      {"ECDHE-ECDSA-AES256-SHA", false},
      {"ECDHE-ECDSA-AES128-SHA256", false},
      {"ECDHE-ECDSA-AES256-SHA384", false},
      {"AES128-SHA", false},
      {"AES128-GCM-SHA256", false},
      {"ECDHE-ECDSA-AES128-CCM", false},
  };
  for (const Case& k : cases) {
    const std::string got = tlsGet(port_, TLS1_2_VERSION, k.cipher);
    EXPECT_EQ(got.find("HTTP/1.1 200 OK\r\n") == 0, k.accepted) << k.cipher << ": " << got;
  }
}

TEST_F(HttpServerTest, TlsFromVersion12) {
  auto tls = testTlsContext();
  ASSERT_TRUE(tls) << tls.error().message();
  server_ = std::make_unique<HttpServer>(2, 100, clock_);
  port_ = freePort();
  ASSERT_TRUE(server_->listenTls(port_, *tls, {routes_, {}}));
  runServer();

  for (int version : {TLS1_2_VERSION, TLS1_3_VERSION}) {
    const std::string got = tlsGet(port_, version);
    EXPECT_EQ(got.find("HTTP/1.1 200 OK\r\n"), 0u) << version << ": " << got;
    // The listener takes IPv4 peers on its dual-stack socket.
    EXPECT_NE(got.find("hello from "), std::string::npos) << got;
  }
  EXPECT_EQ(tlsGet(port_, TLS1_1_VERSION), "");
}

}  // namespace
}  // namespace brimol
