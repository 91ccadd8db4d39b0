#include "app/command_line.h"

#include <charconv>

#include "agent/config.h"
#include "app/pair_banner.h"
#include "app/run.h"
#include "app/single_instance.h"
#include "app/status_command.h"
#include "common/version.h"
#include "integration/firewall_commands.h"
#include "notify/alert_channels.h"
#include "platform/outside_addresses.h"
#include "app/host_integration.h"
#include "platform/program_files.h"

namespace brimol {

namespace {

// A decimal integer with an optional sign and nothing else; 0 otherwise.
int integerOrZero(const std::string& text) {
  std::string_view digits = text;
  if (digits.starts_with('+') && !digits.starts_with("+-")) digits.remove_prefix(1);
  int value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty()) return 0;
  return value;
}

int versionCommand(Console& c) {
  c.out << kProductName << ' ' << kVersion << ' ' << buildTarget() << '\n';
  return 0;
}

int usage(Console& c) {
  c.out << kProductName << ' ' << kVersion
        << " — commands: run, install, uninstall, allow, pair, open, status, test-alert, smtp, version\n";
  return 2;
}

int smtpCommand(const std::vector<std::string>& args, Console& c) {
  if (args.size() < 6) {
    c.out << "usage: brimol-agent smtp <host> <port> <user> <password> <from>\n";
    return 2;
  }
  auto config = loadConfig(dataDir(c.env));
  if (!config) return must(config.error(), c.err);
  Config& cfg = **config;
  // A running agent saves its own copy of the configuration every minute,
  // which would silently undo these settings.
  if (apiPortOwner(cfg.settings().apiPort()) == PortOwner::agent) {
    return must(Error("the agent is running on this computer; stop it first, then run smtp "
                      "again (it would overwrite the new settings)"),
                c.err);
  }
  const Smtp settings{args[1], integerOrZero(args[2]), args[3], args[4], args[5]};
  if (int status = must(cfg.setSmtp(settings), c.err); status != 0) return status;
  c.out << "Email settings saved. Restart the agent.\n";
  return 0;
}

// Sends a test message on every alert channel set up in config.json now,
// whether an agent runs or not: one line per channel, status 1 when any
// failed or none is set up.
int testAlertCommand(Console& c) {
  auto config = readConfig(dataDir(c.env));
  if (!config) return must(config.error(), c.err);
  const std::vector<ChannelTest> tests = sendTestAlerts(**config, OutsideAddresses::fromEnvironment(c.env), c.clock);
  if (tests.empty()) {
    c.out << "No alert channel is set up: add telegramChat, webhookUrl or emailTo (with smtp) to the rules.\n";
    return 1;
  }
  bool allSent = true;
  for (const ChannelTest& test : tests) {
    c.out << channelName(test.channel) << ": " << (test.outcome.delivered() ? "sent" : test.outcome.failure) << '\n';
    allSent = allSent && test.outcome.delivered();
  }
  return allSent ? 0 : 1;
}

int openCommand(Console& c) {
  const std::string url = "http://localhost:" + std::to_string(agentPort(c.env) + 1);
  if (!c.tools.start(c.flavour.openUrlCommand(url))) {
    c.out << "Open " << url << " in your browser (accept the self-signed certificate).\n";
  }
  return 0;
}

// The firewall and service manager for a console command, reading the
// configuration only when they need it, and never writing it: these
// commands run with sudo, which must not take the user's file over.
HostIntegration consoleIntegration(Console& c) {
  return hostIntegration(
      c.tools, c.env, [&c] { return agentPort(c.env); },
      [&c] {
        auto config = readConfig(dataDir(c.env));
        return detectSubnet(c.tools, config ? (*config)->settings().iface : std::string());
      });
}

int allow(Console& c) {
  HostIntegration host = consoleIntegration(c);
  return must(allowCommand(
                  *host.firewall, runningProgramPath(), [&c] { return agentPort(c.env); }, c.out),
              c.err);
}

int install(Console& c) {
  HostIntegration host = consoleIntegration(c);
  InstallContext context{c.tools, *host.firewall, c.env, c.out, runningProgramPath()};
  return must(host.service->install(context), c.err);
}

int uninstall(Console& c) {
  HostIntegration host = consoleIntegration(c);
  InstallContext context{c.tools, *host.firewall, c.env, c.out, runningProgramPath()};
  return must(host.service->uninstall(context), c.err);
}

int status(Console& c) {
  HostIntegration host = consoleIntegration(c);
  return statusCommand(c, *host.firewall, host.service->installedProgram(runningProgramPath()));
}

}  // namespace

int must(const Status& status, std::ostream& err) {
  if (status) return 0;
  err << "error: " << status.error().message() << '\n';
  return 1;
}

int runCommandLine(const std::vector<std::string>& args, Console& console) {
  const std::string command = args.empty() ? "run" : args[0];
  if (command == "run") return runAgent(console);
  if (command == "version" || command == "--version" || command == "-v") {
    return versionCommand(console);
  }
  if (command == "smtp") return smtpCommand(args, console);
  if (command == "open") return openCommand(console);
  if (command == "install") return install(console);
  if (command == "uninstall") return uninstall(console);
  if (command == "allow") return allow(console);
  if (command == "pair") return showPair(console);
  if (command == "status") return status(console);
  if (command == "test-alert") return testAlertCommand(console);
  return usage(console);
}

}  // namespace brimol
