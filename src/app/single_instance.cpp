/*
 * Tells what holds the agent's API port: it first tries to listen on the port, then asks the
 * dashboard port just above it. It also builds the two messages that run prints when it must not
 * start.
 */
#include "app/single_instance.h"

#include <fmt/core.h>

#include "platform/http_probe.h"
#include "platform/port_probe.h"

namespace brimol {

namespace {

constexpr auto kHelloTimeout = std::chrono::seconds(2);  // for the whole request

}  // namespace

PortOwner apiPortOwner(int port) {
  if (canListenTcp(port)) return PortOwner::nobody;
  auto status = httpGetStatus(fmt::format("http://127.0.0.1:{}/api/hello", port + 1), kHelloTimeout);
  // No status counts as another program, whether from no connection or no answer within 2 s, and
  // so does a 5xx. For example, a 404 from port 7622 still counts as an agent.
  return status && *status < 500 ? PortOwner::agent : PortOwner::otherProgram;
}

std::string alreadyRunningText(int port) {
  return fmt::format(
      "The Brimol Agent is already running on this computer (port {}) —\n"
      "probably as the background service you installed. You don't need to start it again.\n"
      "\n"
      "  brimol-agent pair     show the pairing QR code for the phone\n"
      "  brimol-agent open     open the dashboard (http://localhost:{})\n"
      "  brimol-agent status   check it\n"
      "\n"
      "To run it in this terminal instead, first stop the service: brimol-agent uninstall\n",
      port, port + 1);
}

std::string portUsedText(int port) {
  return fmt::format(
      "Port {} is already used by another program, so the agent can't start.\n"
      "Close that program, or set another port in the agent's config file and restart.\n",
      port);
}

}  // namespace brimol
