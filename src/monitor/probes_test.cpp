#include "monitor/probes.h"

#include <chrono>
#include <cstdlib>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/fake_tools.h"
#include "platform/network_namespace_skip.h"
#include "platform/own_network_namespace_test_support.h"

namespace brimol {
namespace {

using namespace std::chrono_literals;

TEST(ProbesTest, PingReplyTimeFromToolOutput) {
  struct Row {
    const char* output;
    double ms;
  } rows[] = {
      {"Reply from 192.168.1.1: bytes=32 time=23ms TTL=64", 23},
      {"Reply from 192.168.1.1: bytes=32 time<1ms TTL=64", 1},
      {"64 bytes from 127.0.0.1: icmp_seq=1 ttl=64 time=0.045 ms", 0.045},
      {"Reply from 10.0.0.1: TIME=7MS", 7},
      {"time=. ms", 0},
      {"Request timed out.", -1},
      {"Antwort von 192.168.1.1: Bytes=32 Zeit=3ms TTL=64", -1},
      {"", -1},
  };
  for (const Row& r : rows) EXPECT_DOUBLE_EQ(pingReplyTime(r.output), r.ms) << r.output;
}

TEST(ProbesTest, PingToolLinesPerPlatform) {
  FakeTools tools;
  tools.script("ping", {"Reply from 192.168.1.20: bytes=32 time=4ms TTL=64\r\n", 0, {}});
  tools.script("ping", {"64 bytes from 192.168.1.20: icmp_seq=1 ttl=64 time=0.8 ms\n", 0, {}});
  RealProbes windows(tools, windowsFlavour(), PingWay::tool);
  RealProbes linux(tools, linuxFlavour(), PingWay::tool);
  EXPECT_EQ(windows.ping("192.168.1.20", 1500ms), 4);
  EXPECT_EQ(linux.ping("192.168.1.20", 800ms), 0.8);
  EXPECT_EQ(linux.ping("192.168.1.20", 2000ms), -1);  // the tool is gone: no reply
  const auto calls = tools.calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].argv, (std::vector<std::string>{"ping", "-n", "1", "-w", "1500", "192.168.1.20"}));
  EXPECT_TRUE(calls[0].options.hideWindow);
  EXPECT_EQ(calls[1].argv,
            (std::vector<std::string>{"ping", "-c", "1", "-W", "0.8", "-n", "192.168.1.20"}));
  EXPECT_EQ(calls[2].argv[4], "2");
}

TEST(ProbesTest, HostArgumentsThatCouldSteerTheToolNeverReachIt) {
  FakeTools tools;
  RealProbes probes(tools, linuxFlavour(), PingWay::tool);
  for (const char* host : {"", "-f", "--help", "192.168.1.1 -f", "a\tb", "host\n-x", "x\x7f"}) {
    EXPECT_EQ(probes.ping(host, 800ms), -1) << host;
    EXPECT_FALSE(isSafeHostArgument(host)) << host;
  }
  EXPECT_TRUE(tools.calls().empty());
  for (const char* host : {"192.168.1.1", "fe80::1", "printer.lan", "nas-1"}) {
    EXPECT_TRUE(isSafeHostArgument(host)) << host;
  }
}

// Listeners on loopback only; nothing leaves the machine.
TEST(ProbesTest, TcpAliveTellsOpenFromRefused) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(fd, 4), 0);
  socklen_t length = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
  const int port = ntohs(a.sin_port);

  FakeTools tools;
  RealProbes probes(tools, linuxFlavour(), PingWay::tool);
  const TcpProbe open = probes.tcpAlive("127.0.0.1", port, 400ms);
  EXPECT_TRUE(open.alive);
  EXPECT_TRUE(open.open);
  ::close(fd);
  const TcpProbe refused = probes.tcpAlive("127.0.0.1", port, 400ms);
  EXPECT_TRUE(refused.alive);
  EXPECT_FALSE(refused.open);
  const TcpProbe refused6 = probes.tcpAlive("::1", port, 400ms);  // an IPv6 literal
  EXPECT_TRUE(refused6.alive);
  EXPECT_FALSE(refused6.open);
  const TcpProbe badName = probes.tcpAlive("no-such-host.invalid", port, 400ms);
  EXPECT_FALSE(badName.alive);
}

// A host that drops packets: inside a network namespace made here, whose only
// route leads into a veth pair of its own, a connection attempt goes unanswered.
TEST(ProbesTest, TcpAliveGivesUpOnASilentHostWithinItsTimeout) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::unshare(CLONE_NEWNET) != 0 && ::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) ::_exit(77);
    // Refuse unless this namespace holds nothing but loopback.
    if (std::system("test \"$(ip -o link | awk -F': ' '{print $2}')\" = lo") != 0) ::_exit(78);
    // The peer end of the pair has no address, so the SYN that reaches it is
    // dropped; the fixed neighbour entry spares the wait for ARP.
    if (std::system("ip link set lo up && ip link add brtest0 type veth peer name brtest1 && "
                    "ip addr add 10.99.0.1/24 dev brtest0 && ip link set brtest0 up && "
                    "ip link set brtest1 up && "
                    "ip neigh add 10.99.0.2 lladdr 02:00:00:00:00:02 dev brtest0") != 0) {
      ::_exit(79);
    }
    FakeTools tools;
    RealProbes probes(tools, linuxFlavour(), PingWay::tool);
    const auto started = std::chrono::steady_clock::now();
    const TcpProbe silent = probes.tcpAlive("10.99.0.2", 80, 300ms);
    const auto took = std::chrono::steady_clock::now() - started;
    if (silent.alive || silent.open) ::_exit(1);
    if (took < 250ms || took > 2s) ::_exit(2);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  const int code = WEXITSTATUS(status);
  if (code == 77) BRIMOL_NO_NETWORK_NAMESPACE("neither a network nor a user namespace could be made");
  EXPECT_NE(code, 78) << "the new namespace is not empty: refused";
  EXPECT_NE(code, 79) << "could not set up the veth pair";
  EXPECT_NE(code, 1) << "a silent host counted as alive";
  EXPECT_NE(code, 2) << "the attempt did not end near its 300 ms time-out";
  EXPECT_EQ(code, 0);
}

// On loopback in a namespace of the test's own.
TEST(ProbesTest, PingUsesTheToolOnlyWhenTheSocketCannotBeOpened) {
  const auto refused = test::inOwnNetworkNamespace([] {
    FakeTools tools;
    tools.script("ping", {"64 bytes from 127.0.0.1: icmp_seq=1 ttl=64 time=0.8 ms\n", 0, {}});
    RealProbes probes(tools, linuxFlavour(), PingWay::datagram);
    ASSERT_TRUE(test::openPingGroups(true));
    const double bySocket = probes.ping("127.0.0.1", 500ms);
    EXPECT_GE(bySocket, 0);
    EXPECT_LT(bySocket, 500);
    EXPECT_TRUE(tools.calls().empty());
    ASSERT_TRUE(test::openPingGroups(false));
    EXPECT_EQ(probes.ping("127.0.0.1", 500ms), 0.8);
    ASSERT_EQ(tools.calls().size(), 1u);
    EXPECT_EQ(tools.calls()[0].argv, (std::vector<std::string>{"ping", "-c", "1", "-W", "0.5", "-n", "127.0.0.1"}));
    EXPECT_EQ(probes.ping("-f", 500ms), -1) << "host texts are checked before either way";
    EXPECT_EQ(tools.calls().size(), 1u);
  });
  if (refused) BRIMOL_NO_NETWORK_NAMESPACE(*refused);
}

}  // namespace
}  // namespace brimol
