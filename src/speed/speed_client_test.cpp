// The speed-test client against a real HTTP service on loopback, written here
// with Asio and Beast: it streams /__down, reads chunked /__up bodies, answers
// /meta, and counts what it sees on the wire.
#include "speed/speed_client.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <thread>

#include <boost/asio.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <gtest/gtest.h>

#include "testing/recording_clock.h"
#include "speed/speed_service.h"
#include "speed/transfer.h"

namespace brimol {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// The completion token makes each await yield (error code, result) instead of throwing, so every
// step checks ec itself.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
// 25 MiB, which the client asks for in each download request.
constexpr int64_t kDownloadBytes = 26'214'400;

// The service, on 127.0.0.1 and one thread of its own. A connection that
// closes before sending a request counts as a latency probe.
struct ServiceOptions {
  // The /meta answer's body; none: the connection is closed instead.
  std::optional<std::string> meta = R"({"asOrganization":"Example Net","colo":"AMS"})";
  // A pause after each 64 KiB of a download, to make a slow link.
  std::chrono::milliseconds downloadPace{0};
};

// One io_context runs every session as a coroutine on thread_. The counters are atomics because
// the test thread reads them while the service thread writes them, and downloadTarget_ is guarded
// by mu_.
class LocalSpeedService {
 public:
  // The acceptor is a member initialized before this body runs, so it is already bound to a free
  // port when acceptLoop is spawned. The pending accept keeps ioc_.run() from returning.
  explicit LocalSpeedService(ServiceOptions options = {}) : options_(std::move(options)) {
    asio::co_spawn(ioc_, acceptLoop(), asio::detached);
    thread_ = std::thread([this] { ioc_.run(); });
  }
  ~LocalSpeedService() {
    // stop() makes run() return and abandons any open sessions. The join happens before the
    // io_context and acceptor are destroyed.
    ioc_.stop();
    thread_.join();
  }

  // The acceptor was bound to port 0, so the system chose the port; it is read back here.
  std::string url() const { return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()); }

  std::string downloadTarget() const {
    std::lock_guard lock(mu_);
    return downloadTarget_;
  }

  std::atomic<int> bareConnections{0};
  std::atomic<int> downloads{0};
  std::atomic<int64_t> downloadedBytes{0};  // written to the clients
  std::atomic<int> downloadsCutShort{0};    // the client went away mid-body
  std::atomic<int> uploads{0};
  std::atomic<int> chunkedUploads{0};
  std::atomic<int> octetStreamUploads{0};
  std::atomic<int64_t> uploadedBytes{0};  // body bytes read
  std::atomic<int> metaRequests{0};

 private:
  asio::awaitable<void> acceptLoop() {
    for (;;) {
      // Any accept error ends the loop, and with it new connections.
      auto [ec, socket] = co_await acceptor_.async_accept(kTuple);
      if (ec) co_return;
      asio::co_spawn(ioc_, session(std::move(socket)), asio::detached);
    }
  }

  // Serves one request per iteration on a kept-alive connection. buffer outlives each parser, so
  // bytes read past one request's header stay for the next request.
  asio::awaitable<void> session(tcp::socket socket) {
    boost::beast::flat_buffer buffer;
    for (bool first = true;; first = false) {
      // A buffer_body parser lets upload bodies be read in caller-supplied blocks. Lifting the
      // body limit admits uploads of any length.
      http::request_parser<http::buffer_body> parser;
      parser.body_limit(boost::none);
      auto [ec, n] = co_await http::async_read_header(socket, buffer, parser, kTuple);
      if (ec) {
        // Only a connection that fails before its first request counts as a probe. One that closes
        // after a request is just finished.
        if (first) ++bareConnections;
        co_return;
      }
      const auto& request = parser.get();
      const std::string target(request.target());
      bool carryOn;
      if (request.method() == http::verb::get && target.starts_with("/__down?bytes=")) {
        {
          std::lock_guard lock(mu_);
          downloadTarget_ = target;
        }
        // The byte count is the text after the '='. For "/__down?bytes=26214400", that is
        // 26214400.
        carryOn = co_await download(socket, std::stoll(target.substr(target.find('=') + 1)));
      } else if (request.method() == http::verb::post && target == "/__up") {
        carryOn = co_await upload(socket, buffer, parser);
      } else if (request.method() == http::verb::get && target == "/meta") {
        ++metaRequests;
        // With no configured answer, the connection is closed without a response.
        if (!options_.meta) co_return;
        carryOn = co_await answer(socket, *options_.meta);
      } else {
        carryOn = co_await answer(socket, "", "404 Not Found");
      }
      // A failed write ends the session; otherwise the loop waits for the next request.
      if (!carryOn) co_return;
    }
  }

  // Sends a Content-Length header, then zeros in blocks of up to 64 KiB; 25 MiB is 400 blocks.
  // Only completed block writes are added to downloadedBytes.
  asio::awaitable<bool> download(tcp::socket& socket, int64_t bytes) {
    ++downloads;
    static const std::string zeros(64 * 1024, '\0');
    const std::string head =
        "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
        "Content-Length: " +
        std::to_string(bytes) + "\r\n\r\n";
    if (auto [ec, n] = co_await asio::async_write(socket, asio::buffer(head), kTuple); ec) {
      co_return false;
    }
    for (int64_t left = bytes; left > 0;) {
      const size_t block = static_cast<size_t>(std::min<int64_t>(left, zeros.size()));
      auto [ec, n] = co_await asio::async_write(socket, asio::buffer(zeros.data(), block), kTuple);
      if (ec) {
        ++downloadsCutShort;
        co_return false;
      }
      downloadedBytes += static_cast<int64_t>(block);
      left -= static_cast<int64_t>(block);
      // Each pause comes after a block, so a paced 25 MiB takes 400 × the pace.
      if (options_.downloadPace > 0ms) {
        asio::steady_timer pause(socket.get_executor(), options_.downloadPace);
        co_await pause.async_wait(kTuple);
      }
    }
    co_return true;
  }

  // Records the framing and content type, then reads the body into one 64 KiB block over and over
  // until the parser is done.
  asio::awaitable<bool> upload(tcp::socket& socket, boost::beast::flat_buffer& buffer,
                               http::request_parser<http::buffer_body>& parser) {
    ++uploads;
    if (parser.get().chunked()) ++chunkedUploads;
    if (parser.get()[http::field::content_type] == "application/octet-stream") ++octetStreamUploads;
    std::vector<char> block(64 * 1024);
    while (!parser.is_done()) {
      parser.get().body().data = block.data();
      parser.get().body().size = block.size();
      auto [ec, n] = co_await http::async_read(socket, buffer, parser, kTuple);
      // need_buffer only means the block filled up; any other error ends the session.
      if (ec && ec != http::error::need_buffer) co_return false;
      // The bytes read this round are the block size less what is left unused of it.
      uploadedBytes += static_cast<int64_t>(block.size() - parser.get().body().size);
    }
    // The answer is sent only after the whole body is read, which is why the client's count can
    // match uploadedBytes exactly.
    co_return co_await answer(socket, "");
  }

  asio::awaitable<bool> answer(tcp::socket& socket, const std::string& body, const char* status = "200 OK") {
    // Content-Length is always sent, even for an empty body, so a keep-alive client knows where
    // the answer ends.
    const std::string message =
        std::string("HTTP/1.1 ") + status + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    auto [ec, n] = co_await asio::async_write(socket, asio::buffer(message), kTuple);
    co_return !ec;
  }

  const ServiceOptions options_;
  asio::io_context ioc_;
  tcp::acceptor acceptor_{ioc_, {asio::ip::make_address("127.0.0.1"), 0}};
  std::thread thread_;
  mutable std::mutex mu_;
  std::string downloadTarget_;
};

// An address on loopback where nothing listens.
std::string closedUrl() {
  // Binding port 0 yields a free port; closing the acceptor leaves nothing listening there.
  asio::io_context ioc;
  tcp::acceptor probe(ioc, {asio::ip::make_address("127.0.0.1"), 0});
  const auto port = probe.local_endpoint().port();
  probe.close();
  return "http://127.0.0.1:" + std::to_string(port);
}

// Waits up to five seconds for `condition`.
template <class Condition>
bool eventually(Condition condition) {
  // Polls every 5 ms until the deadline, then checks once more so that a last-moment change still
  // counts.
  for (auto until = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < until;) {
    if (condition()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return condition();
}

SpeedSettings settingsFor(const std::string& url, std::chrono::nanoseconds transferDuration) {
  SpeedSettings settings;
  settings.baseUrl = url;
  settings.transferDuration = transferDuration;
  return settings;
}

TEST(RunSpeedTestTest, AWholeTestProbesTransfersBothWaysAndReadsTheMetadata) {
  LocalSpeedService service;
  SystemClock system;
  RecordingClock clock(system);
  const Instant before = system.now();
  // RecordingClock passes time through to the system clock and keeps a list of each sleep asked of
  // it.
  const auto result = runSpeedTest(settingsFor(service.url(), 600ms), clock);
  const Instant after = system.now();
  ASSERT_TRUE(result.ok()) << result.error().message();

  EXPECT_GE(result->at, before);
  EXPECT_LE(result->at, after);
  EXPECT_EQ(result->at.offsetSeconds(), 0);
  // Each latency probe opens a connection and closes it without a request.
  EXPECT_EQ(service.bareConnections, kLatencyProbes);
  EXPECT_GE(result->ping, 0);
  EXPECT_LT(result->ping, 3000);
  EXPECT_GE(result->jitter, 0);

  EXPECT_GT(result->down, 0);
  EXPECT_GE(service.downloads, kTransferWorkers);
  // Each download asks for 25 MiB.
  EXPECT_EQ(service.downloadTarget(), "/__down?bytes=26214400");
  EXPECT_GT(result->up, 0);
  EXPECT_GE(service.uploads, kTransferWorkers);
  // Every upload is sent chunked as application/octet-stream.
  EXPECT_EQ(service.chunkedUploads.load(), service.uploads.load());
  EXPECT_EQ(service.octetStreamUploads.load(), service.uploads.load());
  EXPECT_GT(service.uploadedBytes, 0);

  EXPECT_EQ(service.metaRequests, 1);
  EXPECT_EQ(result->isp, "Example Net");
  EXPECT_EQ(result->server, "AMS");
  // Nothing in the test sets Loaded, so it keeps its initial 0.
  EXPECT_EQ(result->loaded, 0);

  // A pause after each probe, then each direction's warm-up; no request
  // failed, so no retry pause.
  std::vector<std::chrono::nanoseconds> expected(kLatencyProbes, 50ms);
  // One warm-up sleep for download and one for upload, after the ten probe pauses.
  expected.push_back(150ms);
  expected.push_back(150ms);
  EXPECT_EQ(clock.sleeps(), expected);
}

TEST(RunSpeedTestTest, MetadataIsTakenOnlyAsStringsOfAJsonObject) {
  struct Case {
    const char* name;
    std::optional<std::string> meta;
    std::string isp, server;
  };
  // Lookup is by exact key and string type. A number, a null or a differently cased key leaves the
  // field empty, and a non-object answer leaves both fields empty.
  const Case cases[] = {
      {"both strings", R"({"colo":"FRA","asOrganization":"Kabel Netz","city":"Frankfurt"})", "Kabel Netz", "FRA"},
      {"colo a number", R"({"asOrganization":"Example Net","colo":17})", "Example Net", ""},
      {"organization null", R"({"asOrganization":null,"colo":"AMS"})", "", "AMS"},
      {"keys in another case", R"({"asorganization":"Example Net","COLO":"AMS"})", "", ""},
      {"not JSON", "<html>busy</html>", "", ""},
      {"not an object", R"(["Example Net","AMS"])", "", ""},
      {"no answer", std::nullopt, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh service, so metaRequests starts at 0. The download pace keeps its
    // default.
    LocalSpeedService service({.meta = c.meta});
    SpeedSettings settings = settingsFor(service.url(), 100ms);
    // Shortens the ten probe pauses so that seven whole runs stay quick.
    settings.probePause = 1ms;
    SystemClock clock;
    const auto result = runSpeedTest(settings, clock);
    ASSERT_TRUE(result.ok()) << result.error().message();
    // /meta is asked once even when the answer is unusable or never comes.
    EXPECT_EQ(service.metaRequests, 1);
    EXPECT_EQ(result->isp, c.isp);
    EXPECT_EQ(result->server, c.server);
  }
}

TEST(RunSpeedTestTest, AnUnreachableServiceIsAnErrorAndNothingElseIsTried) {
  SystemClock system;
  RecordingClock clock(system);
  // A long transfer duration would be noticed if a transfer ran at all.
  const auto result = runSpeedTest(settingsFor(closedUrl(), 8s), clock);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message(), "speed server not reachable");
  // Failed probes do not pause, and a transfer would have waited for its
  // warm-up.
  EXPECT_TRUE(clock.sleeps().empty());
}

TEST(ConnectTimeTest, OpensAndClosesABareConnection) {
  LocalSpeedService service;
  const auto took = connectTime(settingsFor(service.url(), 1s));
  ASSERT_TRUE(took.ok()) << took.error().message();
  EXPECT_GE(took->count(), 0);
  // The service thread sees the closed connection only after connectTime returns, hence the wait.
  EXPECT_TRUE(eventually([&] { return service.bareConnections == 1; }));
  // A bare connection must not reach any handler.
  EXPECT_EQ(service.downloads + service.uploads + service.metaRequests, 0);

  EXPECT_FALSE(connectTime(settingsFor(closedUrl(), 1s)).ok());
  // An unreadable base URL fails as well as a closed port.
  EXPECT_FALSE(connectTime(settingsFor("not a url", 1s)).ok());
}

TEST(SpeedConnectionTest, ADownloadBeforeTheDeadlineCountsTheWholeBody) {
  LocalSpeedService service;
  const SpeedSettings settings = settingsFor(service.url(), 1s);
  SystemClock clock;
  SpeedConnection connection(settings);
  std::atomic<int64_t> moved{0};
  // moved is added to rather than reset, which the second call relies on.
  ASSERT_TRUE(connection.download(clock, clock.steadyNow() + 60s, moved).ok());
  EXPECT_EQ(moved, kDownloadBytes);
  // The connection is kept for the next request.
  ASSERT_TRUE(connection.download(clock, clock.steadyNow() + 60s, moved).ok());
  // Two whole bodies over the same connection: 2 × 26214400 bytes.
  EXPECT_EQ(moved, 2 * kDownloadBytes);
  EXPECT_EQ(service.downloads, 2);
  EXPECT_EQ(service.downloadsCutShort, 0);
}

TEST(SpeedConnectionTest, ADownloadStopsReadingAtTheDeadline) {
  // 64 KiB every 20 ms: 25 MiB would take about eight seconds.
  LocalSpeedService service({.downloadPace = 20ms});
  const SpeedSettings settings = settingsFor(service.url(), 1s);
  SystemClock clock;
  SpeedConnection connection(settings);
  std::atomic<int64_t> moved{0};
  // At 20 ms per 64 KiB, 300 ms allows only about 15 of the 400 blocks.
  ASSERT_TRUE(connection.download(clock, clock.steadyNow() + 300ms, moved).ok());
  EXPECT_GT(moved, 0);
  EXPECT_LT(moved, kDownloadBytes);
  // The rest of the body is left unread and the connection closed.
  EXPECT_TRUE(eventually([&] { return service.downloadsCutShort == 1; }));
}

TEST(SpeedConnectionTest, AnUploadCountsExactlyTheBytesTheServiceReceived) {
  LocalSpeedService service;
  const SpeedSettings settings = settingsFor(service.url(), 1s);
  SystemClock clock;
  SpeedConnection connection(settings);
  std::atomic<int64_t> moved{0};
  ASSERT_TRUE(connection.upload(clock, clock.steadyNow() + 200ms, moved).ok());
  EXPECT_GT(moved, 0);
  // The answer comes once the whole body has been read.
  EXPECT_EQ(moved.load(), service.uploadedBytes.load());
  EXPECT_EQ(service.uploads, 1);
  EXPECT_EQ(service.chunkedUploads, 1);
  EXPECT_EQ(service.octetStreamUploads, 1);
}

TEST(SpeedConnectionTest, RequestsToAClosedPortGetNoAnswer) {
  const SpeedSettings settings = settingsFor(closedUrl(), 1s);
  SystemClock clock;
  SpeedConnection connection(settings);
  std::atomic<int64_t> moved{0};
  EXPECT_FALSE(connection.download(clock, clock.steadyNow() + 1s, moved).ok());
  EXPECT_FALSE(connection.upload(clock, clock.steadyNow() + 1s, moved).ok());
  // The get limit of 1000 does not matter here; the connection itself fails.
  EXPECT_FALSE(connection.get("/meta", 1000).ok());
  EXPECT_EQ(moved, 0);
}

TEST(SpeedConnectionTest, GetAnswersTheBodyUpToItsLimit) {
  LocalSpeedService service({.meta = std::string(100, 'x')});
  const SpeedSettings settings = settingsFor(service.url(), 1s);
  SpeedConnection connection(settings);
  // A limit equal to the body length is accepted; one byte less fails.
  const auto body = connection.get("/meta", 100);
  ASSERT_TRUE(body.ok()) << body.error().message();
  EXPECT_EQ(*body, std::string(100, 'x'));
  EXPECT_FALSE(connection.get("/meta", 99).ok());
}

TEST(TransferTest, BothDirectionsMeasureALocalServiceAndStopAfterTheDuration) {
  LocalSpeedService service;
  const SpeedSettings settings = settingsFor(service.url(), 400ms);
  SystemClock clock;
  // Each direction opens at least kTransferWorkers requests, as the counts below check.
  EXPECT_GT(transfer(true, settings, clock), 0);
  EXPECT_GT(transfer(false, settings, clock), 0);
  EXPECT_GE(service.downloads, kTransferWorkers);
  EXPECT_GE(service.uploads, kTransferWorkers);
}

}  // namespace
}  // namespace brimol
