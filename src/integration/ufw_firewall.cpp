#include "integration/ufw_firewall.h"

#include <algorithm>

#include <re2/re2.h>

#include "common/white_space.h"
#include "platform/owner_only_files.h"

namespace brimol {

namespace {

// The comments that name the agent's rules, so that close() finds them
// whatever network they were made for.
constexpr char kRuleComment[] = "Brimol Agent";
constexpr char kMdnsRuleComment[] = "Brimol Agent (mDNS)";

// Whether ufw's configuration enables it, read as ufw reads it: a line
// "ENABLED=yes", any letter case, the value possibly quoted.
bool enabledIn(std::string_view config) {
  while (!config.empty()) {
    const size_t end = config.find('\n');
    const std::string_view line = trimmedWhiteSpace(config.substr(0, end));
    config.remove_prefix(end == std::string_view::npos ? config.size() : end + 1);
    const size_t equals = line.find('=');
    if (line.starts_with('#') || equals == std::string_view::npos) continue;
    std::string key(trimmedWhiteSpace(line.substr(0, equals)));
    std::string value(trimmedWhiteSpace(line.substr(equals + 1)));
    std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
    std::transform(value.begin(), value.end(), value.begin(), [](unsigned char c) { return std::tolower(c); });
    if (key != "enabled") continue;
    while (!value.empty() && (value.front() == '"' || value.front() == '\'')) value.erase(0, 1);
    while (!value.empty() && (value.back() == '"' || value.back() == '\'')) value.pop_back();
    return value == "yes";
  }
  return false;
}

// Whether a rule of `ufw status` (IPv4 only) allows TCP to `port` from
// `subnet` or from anywhere. ufw pads the To and Action columns to 26 and 12
// characters and the From column to 26, then adds " # comment"; a rule
// limited to an address or an interface has more words in its column and is
// not counted.
bool allowsPort(const std::string& rules, int port, const std::optional<std::string>& subnet) {
  static const RE2 allowRule(R"((?m)^(\S+) {2,}ALLOW(?: IN)? +(\S+)(?: *$| {2,}.*$))");
  const std::string bare = std::to_string(port);
  re2::StringPiece input(rules);
  std::string to, from;
  while (RE2::FindAndConsume(&input, allowRule, &to, &from)) {
    if (to != bare && to != bare + "/tcp") continue;
    if (from == "Anywhere" || (subnet && from == *subnet)) return true;
  }
  return false;
}

// The numbers of the agent's rules in `ufw status numbered`, highest first,
// so that deleting one does not renumber those still to delete.
std::vector<int> agentRuleNumbers(const std::string& numbered) {
  static const RE2 numberedRule(R"((?m)^\[ *(\d+)\].* # ([^\n]*?)[ \t\r]*$)");
  re2::StringPiece input(numbered);
  int number = 0;
  std::string comment;
  std::vector<int> numbers;
  while (RE2::FindAndConsume(&input, numberedRule, &number, &comment)) {
    if (comment == kRuleComment || comment == kMdnsRuleComment) numbers.push_back(number);
  }
  std::sort(numbers.rbegin(), numbers.rend());
  return numbers;
}

}  // namespace

UfwFirewall::UfwFirewall(Tools& tools, std::function<int()> port,
                         std::function<std::optional<std::string>()> localSubnet, std::string configPath)
    : tools_(tools),
      port_(std::move(port)),
      localSubnet_(std::move(localSubnet)),
      configPath_(std::move(configPath)) {}

bool UfwFirewall::isAdmin() {
  const ToolRun run = tools_.run({"id", "-u"});
  return !run.startError && run.exitStatus == 0 && trimmedWhiteSpace(run.output) == "0";
}

std::string UfwFirewall::allowNeedsAdminText() const { return "run this as root (sudo brimol-agent allow)"; }

// Whether ufw is enabled comes from its configuration, as ufw itself decides
// it: anybody may read that file, while `ufw status` needs root and words
// its "Status:" line in the user's language. Its rule lines are not
// translated.
UfwFirewall::Reading UfwFirewall::status() {
  auto config = readWholeFile(configPath_);
  if (!config || config->missing || !enabledIn(config->contents)) return {};
  ToolRun run = tools_.run({"ufw", "status"});
  if (run.startError) return {};  // removed, its configuration left behind
  if (run.exitStatus != 0) return {Activity::unknown, {}};  // only root may ask
  return {Activity::active, std::move(run.output)};
}

FirewallCheck UfwFirewall::check(const std::string& program) {
  const Reading now = status();
  if (now.activity == Activity::none) return {true, {}};
  if (now.activity == Activity::active && allowsPort(now.rules, port_(), localSubnet_())) return {true, {}};
  const std::string allow = "sudo \"" + program + "\" allow";
  if (now.activity == Activity::unknown) {
    return {false, "ufw is active and only root can read its rules. If the phone can't connect, run:  " + allow};
  }
  return {false, "ufw has no rule for the agent yet. Run as root:  " + allow};
}

FirewallReport UfwFirewall::open(const std::string&, int port) {
  const Reading now = status();
  if (now.activity == Activity::none) return {};
  const std::optional<std::string> subnet = localSubnet_();
  if (now.activity == Activity::active && allowsPort(now.rules, port, subnet)) return {};
  const std::string portText = std::to_string(port);
  if (!subnet) {
    return {{},
            {"ufw: no local network found, so no rule was added. Allow TCP port " + portText +
             " from your local network in ufw."}};
  }
  const ToolRun tcp = tools_.run(
      {"ufw", "allow", "from", *subnet, "to", "any", "port", portText, "proto", "tcp", "comment", kRuleComment});
  if (tcp.startError || tcp.exitStatus != 0) {
    const std::string why =
        tcp.startError ? tcp.startError->message() : std::string(trimmedWhiteSpace(tcp.output));
    return {{},
            {"ufw: could not add the rule (" + why + "). Allow it with: sudo ufw allow from " + *subnet +
             " to any port " + portText + " proto tcp"}};
  }
  // mDNS helps the phone find the agent; without it pairing by address still works.
  tools_.run({"ufw", "allow", "from", *subnet, "to", "any", "port", "5353", "proto", "udp", "comment",
              kMdnsRuleComment});
  return {{"ufw: allowed Brimol Agent from the local network (" + *subnet + ")"}, {}};
}

void UfwFirewall::close() {
  const ToolRun numbered = tools_.run({"ufw", "status", "numbered"});
  if (numbered.startError || numbered.exitStatus != 0) return;
  for (int number : agentRuleNumbers(numbered.output)) {
    tools_.run({"ufw", "--force", "delete", std::to_string(number)});
  }
}

}  // namespace brimol
