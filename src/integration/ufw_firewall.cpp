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

// The next line of `text`, white space trimmed, taken off its front.
std::string_view takeLine(std::string_view& text) {
  const size_t end = text.find('\n');
  const std::string_view line = trimmedWhiteSpace(text.substr(0, end));
  text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  return line;
}

// Whether ufw's configuration enables it, read as ufw reads it: a line
// "ENABLED=yes", any letter case, the value possibly quoted.
bool enabledIn(std::string_view config) {
  while (!config.empty()) {
    const std::string_view line = takeLine(config);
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
  // ufw prints a single address without its "/32".
  std::string network = subnet.value_or("");
  if (network.ends_with("/32")) network.resize(network.size() - 3);
  re2::StringPiece input(rules);
  std::string to, from;
  while (RE2::FindAndConsume(&input, allowRule, &to, &from)) {
    if (to != bare && to != bare + "/tcp") continue;
    if (from == "Anywhere" || (subnet && from == network)) return true;
  }
  return false;
}

// The agent's rules in `ufw show added`, which lists every rule as the
// command that adds it ("ufw allow from 192.168.1.0/24 to any port 7621
// proto tcp comment 'Brimol Agent'"): the words between "ufw" and the
// comment, which `ufw delete` takes to delete that rule.
std::vector<std::vector<std::string>> agentRules(std::string_view added) {
  const std::string suffixes[] = {std::string(" comment '") + kRuleComment + "'",
                                  std::string(" comment '") + kMdnsRuleComment + "'"};
  std::vector<std::vector<std::string>> rules;
  while (!added.empty()) {
    std::string_view line = takeLine(added);
    if (!line.starts_with("ufw ")) continue;
    for (const std::string& suffix : suffixes) {
      // "ufw" and the comment may share their space; a line without a word
      // between them names no rule, and `ufw delete` must not run without one.
      if (!line.ends_with(suffix) || line.size() < 4 + suffix.size()) continue;
      line = line.substr(4, line.size() - 4 - suffix.size());
      std::vector<std::string> words;
      while (!line.empty()) {
        const size_t space = line.find(' ');
        if (space != 0) words.emplace_back(line.substr(0, space));
        line.remove_prefix(space == std::string_view::npos ? line.size() : space + 1);
      }
      if (!words.empty()) rules.push_back(std::move(words));
      break;
    }
  }
  return rules;
}

}  // namespace

UfwFirewall::UfwFirewall(Tools& tools, std::function<int()> port,
                         std::function<std::optional<std::string>()> localSubnet, std::string configPath)
    : tools_(tools), port_(std::move(port)), localSubnet_(std::move(localSubnet)), configPath_(std::move(configPath)) {}

bool UfwFirewall::isAdmin() {
  const ToolRun run = tools_.run({"id", "-u"});
  return run.status().ok() && trimmedWhiteSpace(run.output) == "0";
}

std::string UfwFirewall::allowNeedsAdminText() const { return "run this as root (sudo brimol-agent allow)"; }

// Whether ufw is enabled comes from its configuration, as ufw itself decides
// it: anybody may read that file, while `ufw status` needs root and words
// its "Status:" line in the user's language. Its rule lines are not
// translated.
UfwFirewall::Reading UfwFirewall::status() {
  auto config = readWholeFile(configPath_);
  if (!config || !enabledIn(*config)) return {};
  ToolRun run = tools_.run({"ufw", "status"});
  if (run.startError) return {};                            // removed, its configuration left behind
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
  if (!tcp.status()) {
    const std::string why = tcp.startError ? tcp.startError->message() : std::string(trimmedWhiteSpace(tcp.output));
    return {{},
            {"ufw: could not add the rule (" + why + "). Allow it with: sudo ufw allow from " + *subnet +
             " to any port " + portText + " proto tcp"}};
  }
  // mDNS helps the phone find the agent; without it pairing by address still works.
  tools_.run(
      {"ufw", "allow", "from", *subnet, "to", "any", "port", "5353", "proto", "udp", "comment", kMdnsRuleComment});
  return {{"ufw: allowed Brimol Agent from the local network (" + *subnet + ")"}, {}};
}

// `ufw status` lists no rules while ufw is disabled, but `ufw show added`
// does, so rules made before ufw was turned off go too.
void UfwFirewall::close() {
  const ToolRun added = tools_.run({"ufw", "show", "added"});
  if (!added.status()) return;
  for (const std::vector<std::string>& rule : agentRules(added.output)) {
    std::vector<std::string> argv{"ufw", "delete"};
    argv.insert(argv.end(), rule.begin(), rule.end());
    tools_.run(argv);
  }
}

}  // namespace brimol
