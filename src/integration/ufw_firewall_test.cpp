/*
 * Tests UfwFirewall against FakeTools, which records every command line and plays back each tool's
 * scripted runs in order. The fixture writes ufw's configuration into a temporary folder and keeps
 * the port and local network as fields, which the firewall reads through lambdas on each call, so
 * a test may change them after the firewall is built. The cases cover `id -u` for isAdmin, reading
 * the `ufw status` table in check, the ENABLED line that decides whether ufw is asked at all, the
 * TCP and mDNS rules added by open, and the deletions that close takes from `ufw show added`. They
 * also run the shared allowCommand and ensureFirewall over this firewall.
 */
#include "integration/ufw_firewall.h"

#include <filesystem>
#include <sstream>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "integration/firewall_commands.h"
#include "testing/fake_tools.h"
#include "platform/owner_only_files.h"
#include "testing/temp_dir.h"

namespace brimol {
namespace {

using Argv = std::vector<std::string>;

// The local network the fixture reports by default; the expected `ufw allow` command lines repeat
// it.
constexpr char kSubnet[] = "192.168.1.0/24";

// The head of `ufw status` output for an active firewall. The French case below drops it and still
// finds the rule, so check does not depend on this header.
const char kHeader[] =
    "Status: active\n"
    "\n"
    "To                         Action      From\n"
    "--                         ------      ----\n";

// activeWith("") is an active firewall with an empty rules table, which is how tests get "ufw
// asked, no rule found".
std::string activeWith(const std::string& rules) { return kHeader + rules; }

// One rule as `ufw status` prints it: columns padded to 26, 12 and 26
// characters, then the comment.
std::string rule(const std::string& to, const std::string& action, const std::string& from,
                 const std::string& comment = "") {
  // For example, rule("7621/tcp", "ALLOW", "Anywhere") pads the three columns to 26, 12 and 26
  // characters, with one space after the first column and none after the action. A non-empty
  // comment appends " # Brimol Agent".
  return fmt::format("{:<26} {:<12}{:<26}{}\n", to, action, from, comment.empty() ? "" : " # " + comment);
}

// ufw enabled in its configuration unless a test says otherwise.
struct UfwFixture {
  // Members are built in declaration order, so `config` can use `dir`. The firewall comes last, so
  // tools, subnet and port exist before it binds to them.
  TempDir dir;
  std::string config = dir.path() + "/ufw.conf";
  FakeTools tools;
  std::optional<std::string> subnet = kSubnet;
  int port = 7621;
  // The lambdas capture `this`, so check and open see the current f.port and f.subnet, not the
  // values at construction.
  UfwFirewall firewall{tools, [this] { return port; }, [this] { return subnet; }, config};

  // The default configuration sets ENABLED=yes between a comment line and another key, so the
  // parser must pick that key out.
  UfwFixture() { configure("# /etc/ufw/ufw.conf\n\nENABLED=yes\nLOGLEVEL=low\n"); }
  // nullptr: no configuration, as without ufw.
  void configure(const char* text) {
    // Removing the file is how a test models a computer without ufw.
    if (text == nullptr) {
      std::filesystem::remove(config);
    } else {
      EXPECT_TRUE(writeFileAtomically(config, text));
    }
  }
  // Every command the firewall ran, in order, including runs that had no scripted output.
  std::vector<Argv> argvs() const { return tools.argvs(); }
};

// isAdmin runs `id -u` once and is true only when id exits 0 and prints 0.
TEST(UfwFirewallTest, AdminIsUserIdZero) {
  struct Case {
    const char* name;
    std::optional<ToolRun> id;  // nullopt: id can't be started
    bool admin;
  };
  // "id failing" prints 0 but exits 1, so the output alone does not make an admin. "no id" leaves
  // id unscripted, which counts as id not starting.
  const Case cases[] = {
      {"root", toolRun("0\n"), true},
      {"a user", toolRun("1000\n"), false},
      {"id failing", toolRun("0\n", 1), false},
      {"no id", std::nullopt, false},
  };
  for (const Case& c : cases) {
    UfwFixture f;
    if (c.id) f.tools.script("id", *c.id);
    EXPECT_EQ(f.firewall.isAdmin(), c.admin) << c.name;
    EXPECT_EQ(f.argvs(), (std::vector<Argv>{{"id", "-u"}})) << c.name;
  }
}

// Each case runs exactly one `ufw status`. The program path passed to check plays no part in
// matching.
TEST(UfwFirewallTest, CheckFindsAnAllowRuleForTheApiPort) {
  struct Case {
    const char* name;
    ToolRun status;
    bool inPlace;
  };
  // A rule counts when To is the bare port or port/tcp, the action is ALLOW or ALLOW IN, and From
  // is the local network or Anywhere. A neighbouring port (17621), udp, another network, DENY, an
  // address or interface in To, and v6-only lines all fail. A non-zero exit counts as not in
  // place.
  const Case cases[] = {
      {"the agent's rule",
       toolRun(activeWith(rule("22/tcp", "ALLOW", "Anywhere") +
                          rule("7621/tcp", "ALLOW", "192.168.1.0/24", "Brimol Agent"))),
       true},
      {"the port from anywhere, both protocols", toolRun(activeWith(rule("7621", "ALLOW", "Anywhere"))), true},
      {"ALLOW IN", toolRun(activeWith(rule("7621/tcp", "ALLOW IN", "192.168.1.0/24"))), true},
      {"no rule", toolRun(activeWith(rule("22/tcp", "ALLOW", "Anywhere"))), false},
      {"another port", toolRun(activeWith(rule("17621/tcp", "ALLOW", "Anywhere"))), false},
      {"udp only", toolRun(activeWith(rule("7621/udp", "ALLOW", "Anywhere"))), false},
      {"another network", toolRun(activeWith(rule("7621/tcp", "ALLOW", "10.0.0.0/24"))), false},
      {"denied", toolRun(activeWith(rule("7621/tcp", "DENY", "192.168.1.0/24"))), false},
      {"to one address only", toolRun(activeWith(rule("192.168.1.9 7621/tcp", "ALLOW", "Anywhere"))), false},
      {"on one interface only", toolRun(activeWith(rule("7621/tcp on eth1", "ALLOW", "Anywhere"))), false},
      {"IPv6 only", toolRun(activeWith(rule("7621/tcp (v6)", "ALLOW", "Anywhere (v6)"))), false},
      {"the status line in French", toolRun("État : actif\n\n" + rule("7621/tcp", "ALLOW", "Anywhere")), true},
      {"only root may ask", toolRun("ERROR: You need to be root to run this script\n", 1), false},
  };
  for (const Case& c : cases) {
    UfwFixture f;
    f.tools.script("ufw", c.status);
    EXPECT_EQ(f.firewall.check("/opt/b/brimol-agent").inPlace, c.inPlace) << c.name;
    EXPECT_EQ(f.argvs(), (std::vector<Argv>{{"ufw", "status"}})) << c.name;
  }
}

// ufw's configuration says whether it is enabled, as ufw itself reads it;
// `ufw status` is asked only then.
TEST(UfwFirewallTest, OnlyAnEnabledUfwIsAsked) {
  // ENABLED is read with any case, surrounding blanks, quotes and a trailing \r. Commented lines
  // are ignored, and a file without the key counts as disabled.
  struct Case {
    const char* config;  // nullptr: none, as without ufw
    bool asked;
  };
  const Case cases[] = {
      {nullptr, false},          {"ENABLED=no\n", false}, {"#ENABLED=yes\nENABLED=no\n", false},
      {"LOGLEVEL=low\n", false}, {"ENABLED=yes", true},   {"  enabled = \"YES\"  \r\n", true},
      {"ENABLED='yes'\n", true},
  };
  for (const Case& c : cases) {
    UfwFixture f;
    f.configure(c.config);
    // The status shows an active ufw with no rule, so a check that asks ufw reports not in place.
    // One that doesn't ask reports in place, which is how `inPlace` tells the two apart.
    f.tools.script("ufw", toolRun(activeWith("")));
    const bool inPlace = f.firewall.check("/b").inPlace;
    const char* name = c.config ? c.config : "no configuration";
    EXPECT_EQ(inPlace, !c.asked) << name;
    EXPECT_EQ(f.argvs().size(), c.asked ? 1u : 0u) << name;
  }

  // The configuration says enabled, but ufw is unscripted and cannot start; check asks once and
  // still reports the rule in place.
  UfwFixture removed;  // the package removed, its configuration left behind
  EXPECT_TRUE(removed.firewall.check("/b").inPlace);
  EXPECT_EQ(removed.argvs(), (std::vector<Argv>{{"ufw", "status"}}));
}

// The program path is quoted in the advice, so a path with a space such as "/opt/my files" stays
// one word for the shell.
TEST(UfwFirewallTest, CheckTellsHowToAddTheRule) {
  UfwFixture f;
  f.tools.script("ufw", toolRun(activeWith("")));
  EXPECT_EQ(f.firewall.check("/opt/my files/brimol-agent").message,
            "ufw has no rule for the agent yet. Run as root:  sudo \"/opt/my files/brimol-agent\" allow");

  // Each check consumes the next scripted ufw run, so this second check sees the root-only error
  // and gets a different message.
  f.tools.script("ufw", toolRun("ERROR: You need to be root to run this script\n", 1));
  EXPECT_EQ(f.firewall.check("/opt/b/brimol-agent").message,
            "ufw is active and only root can read its rules. If the phone can't connect, run:  sudo "
            "\"/opt/b/brimol-agent\" allow");
}

TEST(UfwFirewallTest, CheckFindsASingleAddressAsUfwPrintsIt) {
  UfwFixture f;
  f.subnet = "192.168.1.7/32";
  f.tools.script("ufw", toolRun(activeWith(rule("7621/tcp", "ALLOW", "192.168.1.7"))));
  EXPECT_TRUE(f.firewall.check("/b").inPlace);
}

// Without a local network, only a rule from Anywhere counts; a rule for a specific network no
// longer matches.
TEST(UfwFirewallTest, CheckWithoutALocalNetworkAcceptsOnlyRulesFromAnywhere) {
  UfwFixture f;
  f.subnet = std::nullopt;
  f.tools.script("ufw", toolRun(activeWith(rule("7621/tcp", "ALLOW", "192.168.1.0/24"))));
  EXPECT_FALSE(f.firewall.check("/b").inPlace);
  f.tools.script("ufw", toolRun(activeWith(rule("7621/tcp", "ALLOW", "Anywhere"))));
  EXPECT_TRUE(f.firewall.check("/b").inPlace);
}

// open reads the status first, then adds the TCP rule and the UDP 5353 mDNS rule, each commented.
// The rule uses the port passed to open (9000), not the fixture's 7621.
TEST(UfwFirewallTest, OpenAddsTheTcpAndMdnsRulesForTheLocalNetwork) {
  UfwFixture f;
  f.tools.script("ufw", toolRun(activeWith("")));
  f.tools.script("ufw", toolRun("Rule added\n"));
  f.tools.script("ufw", toolRun("Rule added\n"));
  const FirewallReport report = f.firewall.open("/opt/b/brimol-agent", 9000);
  EXPECT_EQ(report.done,
            (std::vector<std::string>{"ufw: allowed Brimol Agent from the local network (192.168.1.0/24)"}));
  EXPECT_TRUE(report.problems.empty());
  EXPECT_EQ(f.argvs(), (std::vector<Argv>{
                           {"ufw", "status"},
                           {"ufw", "allow", "from", "192.168.1.0/24", "to", "any", "port", "9000", "proto", "tcp",
                            "comment", "Brimol Agent"},
                           {"ufw", "allow", "from", "192.168.1.0/24", "to", "any", "port", "5353", "proto", "udp",
                            "comment", "Brimol Agent (mDNS)"},
                       }));
}

// open changes nothing when ufw is absent, disabled or already allows the port. Only the enabled
// case runs `ufw status`.
TEST(UfwFirewallTest, OpenChangesNothingWhenNothingBlocksThePhone) {
  struct Case {
    const char* name;
    const char* config;
    std::vector<Argv> calls;
  };
  const std::vector<Case> cases = {
      {"ufw not installed", nullptr, {}},
      {"ufw not enabled", "ENABLED=no\n", {}},
      {"rule in place", "ENABLED=yes\n", {{"ufw", "status"}}},
  };
  for (const Case& c : cases) {
    UfwFixture f;
    f.configure(c.config);
    // This scripted status is only consumed in the "rule in place" case; the other two never run
    // ufw.
    f.tools.script("ufw", toolRun(activeWith(rule("7621/tcp", "ALLOW", "192.168.1.0/24"))));
    const FirewallReport report = f.firewall.open("/b", 7621);
    EXPECT_TRUE(report.done.empty() && report.problems.empty()) << c.name;
    EXPECT_EQ(f.argvs(), c.calls) << c.name;
  }
}

// When the TCP add exits non-zero, its output is trimmed at both ends and quoted in the problem,
// together with the command the user can run by hand.
TEST(UfwFirewallTest, OpenReportsWhatTheUserCanDoInstead) {
  UfwFixture f;
  f.tools.script("ufw", toolRun(activeWith("")));
  f.tools.script("ufw", toolRun("\n  ERROR: Could not update running firewall  \n", 1));
  FirewallReport report = f.firewall.open("/b", 7621);
  EXPECT_TRUE(report.done.empty());
  EXPECT_EQ(report.problems,
            (std::vector<std::string>{"ufw: could not add the rule (ERROR: Could not update running firewall). "
                                      "Allow it with: sudo ufw allow from 192.168.1.0/24 to any port 7621 proto tcp"}));
  // This count shows that open stops after the failed TCP rule and never adds the mDNS rule.
  EXPECT_EQ(f.argvs().size(), 2u) << "no mDNS rule after a failed TCP rule";

  // Without a local network, open adds nothing after reading the status and reports advice
  // instead.
  UfwFixture none;
  none.subnet = std::nullopt;
  none.tools.script("ufw", toolRun(activeWith("")));
  report = none.firewall.open("/b", 7621);
  EXPECT_EQ(report.problems,
            (std::vector<std::string>{"ufw: no local network found, so no rule was added. Allow TCP port 7621 "
                                      "from your local network in ufw."}));
  EXPECT_EQ(none.argvs(), (std::vector<Argv>{{"ufw", "status"}}));
}

// `ufw show added` lists the rules whether ufw is enabled or not; each of
// the agent's is deleted by its own words.
TEST(UfwFirewallTest, CloseDeletesEveryRuleOfTheAgent) {
  // ufw is disabled here, yet close still lists the added rules. Only lines whose comment is
  // exactly 'Brimol Agent' or 'Brimol Agent (mDNS)' are deleted; 'Brimol Agent 2' and the "#" line
  // are left alone.
  UfwFixture f;
  f.configure("ENABLED=no\n");
  f.tools.script("ufw", toolRun("Added user rules (see 'ufw status' for running firewall):\n"
                                "ufw allow 22/tcp\n"
                                "ufw allow from 10.0.0.0/24 to any port 7621 proto tcp comment 'Brimol Agent'\n"
                                "ufw allow 8080/tcp comment 'Brimol Agent 2'\n"
                                "ufw allow from 192.168.1.0/24 to any port 7621 proto tcp comment 'Brimol Agent'\n"
                                "ufw allow from 192.168.1.0/24 to any port 5353 proto udp comment "
                                "'Brimol Agent (mDNS)'\n"
                                "ufw allow 9/tcp comment 'Brimol Agent'\n"
                                "# ufw allow 1/tcp comment 'Brimol Agent'\n"));
  // Each delete argv is the rule's words without the comment, for example "allow 9/tcp" from "ufw
  // allow 9/tcp comment 'Brimol Agent'".
  f.firewall.close();  // the deletions are not scripted: they fail, and close goes on
  EXPECT_EQ(f.argvs(),
            (std::vector<Argv>{
                {"ufw", "show", "added"},
                {"ufw", "delete", "allow", "from", "10.0.0.0/24", "to", "any", "port", "7621", "proto", "tcp"},
                {"ufw", "delete", "allow", "from", "192.168.1.0/24", "to", "any", "port", "7621", "proto", "tcp"},
                {"ufw", "delete", "allow", "from", "192.168.1.0/24", "to", "any", "port", "5353", "proto", "udp"},
                {"ufw", "delete", "allow", "9/tcp"}}));

  // With no configuration at all, close still runs `ufw show added`; that unscripted run yields no
  // rules, so nothing is deleted.
  UfwFixture absent;
  absent.configure(nullptr);
  absent.firewall.close();
  EXPECT_EQ(absent.argvs(), (std::vector<Argv>{{"ufw", "show", "added"}}));
}

// A line with the agent's comment but no rule words before it deletes
// nothing: `ufw delete` never runs without a rule, nor with the comment's
// words taken for one.
TEST(UfwFirewallTest, CloseSkipsAgentLinesWithoutARule) {
  // The four lines have no rule words at all, extra spaces before `comment`, or no `comment`
  // keyword.
  const char* lines[] = {"ufw comment 'Brimol Agent'\n", "ufw  comment 'Brimol Agent'\n",
                         "ufw    comment 'Brimol Agent (mDNS)'\n", "ufw 'Brimol Agent'\n"};
  for (const char* line : lines) {
    UfwFixture f;
    f.tools.script("ufw", toolRun(std::string("Added user rules (see 'ufw status' for running firewall):\n") + line));
    f.firewall.close();
    EXPECT_EQ(f.argvs(), (std::vector<Argv>{{"ufw", "show", "added"}})) << line;
  }
}

// The shared console commands over this firewall.
TEST(UfwFirewallTest, AllowCommand) {
  // A non-root user gets an error carrying the sudo hint, and nothing is printed.
  UfwFixture notRoot;
  notRoot.tools.script("id", toolRun("1000\n"));
  std::ostringstream out;
  Status status = allowCommand(
      notRoot.firewall, std::string("/b"), [] { return 7621; }, out);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(), "run this as root (sudo brimol-agent allow)");
  EXPECT_EQ(out.str(), "");

  // `ufw status` is never asked when ufw is disabled, so allowCommand reports success with the
  // "already" line.
  UfwFixture inactive;
  inactive.configure("ENABLED=no\n");
  inactive.tools.script("id", toolRun("0\n"));
  EXPECT_TRUE(allowCommand(
      inactive.firewall, std::string("/b"), [] { return 7621; }, out));
  EXPECT_EQ(out.str(), "✓ The firewall already lets the phone reach the agent (or no firewall is active).\n");

  UfwFixture active;
  active.tools.script("id", toolRun("0\n"));
  active.tools.script("ufw", toolRun(activeWith("")));
  // "Rule added" with exit status 1 is a failure: the exit status decides, not the text.
  active.tools.script("ufw", toolRun("Rule added\n", 1));
  // The stream is emptied so that this expectation sees only this call's output.
  out.str("");
  EXPECT_TRUE(allowCommand(
      active.firewall, std::string("/b"), [] { return 7621; }, out))
      << "problems are printed, not returned";
  EXPECT_EQ(out.str(),
            "! ufw: could not add the rule (Rule added). Allow it with: sudo ufw allow from 192.168.1.0/24 to "
            "any port 7621 proto tcp\n");

  // When the program path is an Error, allowCommand returns it without running id or ufw.
  UfwFixture unknown;
  status = allowCommand(
      unknown.firewall, Error("no /proc/self/exe"), [] { return 7621; }, out);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(), "no /proc/self/exe");
  EXPECT_TRUE(unknown.argvs().empty());
}

// Root: the rule is added and its done line is printed, indented by two spaces.
TEST(UfwFirewallTest, EnsureFirewallAtStart) {
  UfwFixture root;
  root.tools.script("id", toolRun("0\n"));
  root.tools.script("ufw", toolRun(activeWith("")));
  root.tools.script("ufw", toolRun("Rule added\n"));
  root.tools.script("ufw", toolRun("Rule added\n"));
  std::ostringstream out;
  ensureFirewall(root.firewall, std::string("/b"), 7621, out);
  EXPECT_EQ(out.str(), "  ✓ ufw: allowed Brimol Agent from the local network (192.168.1.0/24)\n");

  // Non-root with an active ufw it cannot read: the check message is printed inside the "may not
  // be able to connect" block.
  UfwFixture user;
  user.tools.script("id", toolRun("1000\n"));
  user.tools.script("ufw", toolRun("ERROR: You need to be root to run this script\n", 1));
  out.str("");
  ensureFirewall(user.firewall, std::string("/opt/b"), 7621, out);
  EXPECT_EQ(out.str(),
            "\n  ! The phone may not be able to connect:\n"
            "    ufw is active and only root can read its rules. If the phone can't connect, run:  sudo \"/opt/b\" "
            "allow\n\n");

  // Non-root without ufw: the rule counts as in place, so nothing is printed.
  UfwFixture userWithoutUfw;
  userWithoutUfw.configure(nullptr);
  userWithoutUfw.tools.script("id", toolRun("1000\n"));
  out.str("");
  ensureFirewall(userWithoutUfw.firewall, std::string("/opt/b"), 7621, out);
  EXPECT_EQ(out.str(), "");

  // An unknown program path prints nothing and runs no command.
  UfwFixture unknownProgram;
  ensureFirewall(unknownProgram.firewall, Error("gone"), 7621, out);
  EXPECT_EQ(out.str(), "");
  EXPECT_TRUE(unknownProgram.argvs().empty());
}

}  // namespace
}  // namespace brimol
