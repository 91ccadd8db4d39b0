#include "api/serve.h"

#include <algorithm>
#include <thread>

#include "agent/agent.h"
#include "api/agent_certificate.h"
#include "api/api_routes.h"
#include "http/http_server.h"
#include "platform/log.h"
#include "platform/open_file_limit.h"

namespace brimol {

namespace {

// Connections open at once over both listeners. Each idle TLS connection
// costs some tens of KiB; past the bound the longest-idle one is closed.
constexpr size_t kMaxConnections = 1000;
// Descriptors kept for everything else the agent opens (files, probes,
// the tools it runs).
constexpr size_t kOtherDescriptors = 128;

// Every reply but a page's is data or a refusal: kept out of every cache
// (they hold the network's devices, and a token-guarded reply must not
// outlive the pairing), and, opened as a page, allowed to run and load
// nothing.
const std::vector<std::pair<std::string, std::string>>& replyDefaults() {
  static const std::vector<std::pair<std::string, std::string>> headers = {
      {"Cache-Control", "no-store"},
      {"Content-Security-Policy", "default-src 'none'; frame-ancestors 'none'"},
  };
  return headers;
}

int eventLoops() { return static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 2u)); }

}  // namespace

Status serve(Agent& agent, const ApiServices& services, std::stop_token stop) {
  auto certificate = loadOrCreateCert(agent.dir(), agent.config().name(), services.clock);
  if (!certificate) return certificate.error();
  agent.setFingerprint(certificate->fingerprint);

  const ApiPorts ports{agent.settings().apiPort()};
  const Router routes = apiRoutes(agent, services, ports);
  const size_t descriptors = raiseOpenFileLimit();
  const size_t maxConnections =
      std::clamp(descriptors > kOtherDescriptors ? descriptors - kOtherDescriptors : 1, size_t{1}, kMaxConnections);
  HttpServer server(eventLoops(), maxConnections, services.clock);
  // A stop during start-up (making a certificate takes a moment) ends it
  // here, before anything is announced or bound.
  if (stop.stop_requested()) return {};

  if (Status dashboard = server.listenPlain("127.0.0.1", ports.dashboard(),
                                            {routes, localHostOnly(ports.dashboard()), replyDefaults()});
      !dashboard) {
    logf("dashboard: {} (use https://localhost:{})", dashboard.error().message(), ports.api);
  }
  logf("listening on https://0.0.0.0:{} (fingerprint {}\u2026), dashboard http://localhost:{}", ports.api,
       securityCode(certificate->fingerprint), ports.dashboard());
  auto tls = TlsContext::forCertificate(certificate->chain.get(), certificate->key.get());
  if (!tls) return tls.error();
  if (Status api = server.listenTls(ports.api, *tls, {routes, lanHostOnly(ports.api), replyDefaults()}); !api)
    return api;
  server.run(stop);
  return {};
}

}  // namespace brimol
