/*
 * Tests serve() over real loopback sockets. The fixture writes a config.json with a chosen API
 * port, loads the config and state into an Agent, and passes serve() a manual clock, an empty
 * interface list and a fresh pairing state. plainRequest speaks raw HTTP to the dashboard, which
 * is always one port above the API port. The cases cover a certificate that fails to load, serving
 * both listeners on a jthread until a stop is requested, and an API port that is already taken.
 */
#include "api/serve.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "agent/agent.h"
#include "api/agent_certificate.h"
#include "testing/fake_interfaces.h"
#include "testing/loopback_listener.h"
#include "testing/manual_clock.h"
#include "testing/temp_dir.h"

namespace brimol {
namespace {

// One plain HTTP request to 127.0.0.1:`port`; what came back, "" when
// nothing listens.
std::string plainRequest(int port, const std::string& request) {
  int fd = -1;
  std::string got;
  if (test::connectToLoopback(port, fd)) {
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    char chunk[4096];
    // Reads until recv returns 0 or an error, so the whole reply is gathered; the requests below
    // send Connection: close so that the server ends the stream.
    for (ssize_t n; (n = recv(fd, chunk, sizeof chunk, 0)) > 0;) got.append(chunk, static_cast<size_t>(n));
  }
  close(fd);
  return got;
}

class ServeTest : public ::testing::Test {
 protected:
  // The agent of a config.json with the API port `port`.
  void startAgent(int port) {
    // Only the port is written, so the API port the tests read back from config_ is the one chosen
    // here.
    std::ofstream(dir_.path() + "/config.json") << "{\"port\":" << port << "}";
    config_ = loadConfig(dir_.path(), "test-host").value();
    state_ = loadState(dir_.path(), clock_);
    agent_ = std::make_unique<Agent>(*config_, *state_, dir_.path(), clock_.now());
  }

  // Starts the agent on a port pair that was free a moment ago.
  void pickPorts() {
    test::ClosedPort api;
    test::ClosedPort dashboard;
    // Two ephemeral ports are rarely neighbours: look for a free pair.
    for (int p = api.port(); p > 1024 && p < 65000; p += 2) {
      if (plainRequest(p, "") == "" && plainRequest(p + 1, "") == "") {
        return startAgent(p);
      }
    }
  }

  TempDir dir_;
  ManualClock clock_{*Instant::parse("2026-12-16T10:00:00Z")};
  std::unique_ptr<Config> config_;
  std::unique_ptr<State> state_;
  std::unique_ptr<Agent> agent_;
  // No network interfaces at all; serving the hello route does not need any.
  FakeInterfaces interfaces_{std::vector<NetInterface>{}};
  PairingState pairing_;
  // Declared after the clock, interfaces and pairing it refers to, so that those are built first.
  ApiServices services_{clock_, interfaces_, pairing_, {}};
};

TEST_F(ServeTest, CertificateFailureReturnsBeforeListening) {
  // A certificate without its key is never replaced: the load fails.
  TempDir other;
  // A full certificate is made elsewhere, and only its agent.crt is copied in, leaving the agent's
  // folder with a certificate and no key.
  ASSERT_TRUE(loadOrCreateCert(other.path(), "x", clock_));
  std::ifstream crt(other.path() + "/agent.crt");
  std::ofstream(dir_.path() + "/agent.crt") << crt.rdbuf();
  pickPorts();
  std::stop_source stop;
  const Status served = serve(*agent_, services_, stop.get_token());
  ASSERT_FALSE(served);
  // setFingerprint never ran, and nothing is bound on the dashboard port, so the request gets no
  // reply.
  EXPECT_EQ(agent_->fingerprint(), "");
  EXPECT_EQ(plainRequest(config_->settings().apiPort() + 1, "GET /api/hello HTTP/1.1\r\n\r\n"), "");
}

TEST_F(ServeTest, PublishesTheFingerprintAndServesBothListenersUntilStop) {
  pickPorts();
  const int dashboard = config_->settings().apiPort() + 1;
  std::promise<Status> result;
  // The jthread hands its own stop_token to serve(); the promise carries the returned Status back
  // to this thread.
  std::jthread server([&](std::stop_token stop) { result.set_value(serve(*agent_, services_, stop)); });
  std::string hello;
  // Polls for up to 200 × 20 ms = 4 s, because the listeners only open after the other thread has
  // loaded or made the certificate.
  for (int i = 0; i < 200 && hello.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    hello = plainRequest(dashboard, "GET /api/hello HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(dashboard) +
                                        "\r\nConnection: close\r\n\r\n");
  }
  EXPECT_EQ(agent_->fingerprint().size(), 64u);
  EXPECT_EQ(hello.find("HTTP/1.1 200 OK\r\n"), 0u) << hello;
  EXPECT_NE(hello.find("{\"id\":\"" + config_->settings().id + "\",\"name\":\"test-host\",\"os\":\""),
            std::string::npos)
      << hello;
  EXPECT_NE(hello.find("\",\"version\":\"1.0.0\"}\n"), std::string::npos) << hello;
  // The same route table behind the Host guard.
  EXPECT_EQ(plainRequest(dashboard, "GET /api/hello HTTP/1.1\r\nHost: example.com:" + std::to_string(dashboard) +
                                        "\r\nConnection: close\r\n\r\n")
                .find("HTTP/1.1 403 Forbidden\r\n"),
            0u);
  // Ends server.run(); get() then blocks until serve() has returned its success.
  server.request_stop();
  auto ended = result.get_future();
  EXPECT_TRUE(ended.get());
}

TEST_F(ServeTest, ATakenApiPortIsTheError) {
  test::LoopbackListener holder;
  // The held listener keeps the API port busy, so listenTls fails.
  startAgent(holder.port());
  std::stop_source stop;
  const Status served = serve(*agent_, services_, stop.get_token());
  ASSERT_FALSE(served);
  EXPECT_NE(served.error().message().find(":" + std::to_string(holder.port()) + ": Address already in use"),
            std::string::npos)
      << served.error().message();
  // The fingerprint is already published, because that step comes before any port is bound.
  EXPECT_EQ(agent_->fingerprint().size(), 64u);
}

}  // namespace
}  // namespace brimol
