/*
 * Tests the probes at two levels: pingReplyTime and isSafeHostArgument on fixed texts, then
 * RealProbes against FakeTools and real sockets. FakeTools records every call, so a test can check
 * both the parsed result and the exact argument list each flavour builds. Socket tests stay on
 * loopback or in network namespaces the test makes, and skip through BRIMOL_NO_NETWORK_NAMESPACE
 * when no namespace can be had.
 */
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

#include "testing/fake_tools.h"
#include "testing/network_namespace_skip.h"
#include "testing/own_name_lookups.h"
#include "testing/own_network_namespace.h"

namespace brimol {
namespace {

using namespace std::chrono_literals;

// "time<1ms" reads as 1, the number after "<". "TIME=7MS" matches through the case-insensitive
// unit. "time=. ms" captures a lone "." that from_chars rejects, so it gives 0. Text with no
// millisecond unit right after a number behind "=" or "<" gives -1.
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
      {"", -1},
  };
  // EXPECT_DOUBLE_EQ tolerates rounding, so 0.045 read from text compares equal; the output is
  // streamed so a failing row names itself.
  for (const Row& r : rows) EXPECT_DOUBLE_EQ(pingReplyTime(r.output), r.ms) << r.output;
}

// The tool's output in the languages of Windows and Linux systems, in the
// bytes the tool writes (Windows: the console's code page): a reply's time
// is read, and no output without a reply gives one.
TEST(ProbesTest, PingReplyTimeInOtherLanguages) {
  // Rows expecting -1 still hold numbers after "=" ("Gesendet = 1", "Bytes=32") but never a
  // millisecond unit right after one. In the first row the statistics repeat "= 3ms", and the
  // first match, the reply, is what counts.
  struct Row {
    const char* system;
    const char* output;
    double ms;
  } rows[] = {
      {"Windows German",
       "Antwort von 192.168.1.1: Bytes=32 Zeit=3ms TTL=64\r\n\r\nPing-Statistik f\x81r 192.168.1.1:\r\n    Pakete: "
       "Gesendet = 1, Empfangen = 1, Verloren = 0\r\n    (0% Verlust),\r\nCa. Zeitangaben in Millisek.:\r\n    Minimum "
       "= 3ms, Maximum = 3ms, Mittelwert = 3ms\r\n",
       3},
      {"Windows German", "Antwort von 192.168.1.1: Bytes=32 Zeit<1ms TTL=64\r\n", 1},
      {"Windows German",
       "Zeit\x81"
       "berschreitung der Anforderung.\r\n\r\nPing-Statistik f\x81r 192.168.1.9:\r\n    Pakete: Gesendet = 1, "
       "Empfangen = 0, Verloren = 1\r\n    (100% Verlust),\r\n",
       -1},
      {"Windows German",
       "Antwort von 192.168.1.10: Zielhost nicht erreichbar.\r\n\r\nPing-Statistik f\x81r 192.168.1.9:\r\n    Pakete: "
       "Gesendet = 1, Empfangen = 1, Verloren = 0\r\n    (0% Verlust),\r\n",
       -1},
      {"Windows French", "R\x82ponse de 192.168.1.1 : octets=32 temps=14 ms TTL=64\r\n", 14},
      {"Windows French", "R\x82ponse de 192.168.1.1 : octets=32 temps<1ms TTL=64\r\n", 1},
      {"Windows French",
       "D\x82lai d'attente de la demande d\x82pass\x82.\r\n\r\nStatistiques Ping pour 192.168.1.9:\r\n    Paquets : "
       "envoy\x82s = 1, re\x87us = 0, perdus = 1 (perte 100%),\r\n",
       -1},
      {"Windows French", "R\x82ponse de 192.168.1.10 : Impossible de joindre l'h\x93te de destination.\r\n", -1},
      {"Windows Spanish", "Respuesta desde 192.168.1.1: bytes=32 tiempo=3ms TTL=64\r\n", 3},
      {"Windows Spanish: \"m\" for ms", "Respuesta desde 192.168.1.1: bytes=32 tiempo<1m TTL=64\r\n", 1},
      {"Windows Spanish", "Tiempo de espera agotado para esta solicitud.\r\n", -1},
      {"Windows Spanish", "Respuesta desde 192.168.1.10: Host de destino inaccesible.\r\n", -1},
      {"Windows Russian (code page 866)",
       "\x8E\xE2\xA2\xA5\xE2 \xAE\xE2 192.168.1.1: \xE7\xA8\xE1\xAB\xAE \xA1\xA0\xA9\xE2=32 "
       "\xA2\xE0\xA5\xAC\xEF=3\xAC\xE1 TTL=64\r\n\r\n\x91\xE2\xA0\xE2\xA8\xE1\xE2\xA8\xAA\xA0 Ping \xA4\xAB\xEF "
       "192.168.1.1:\r\n    \x8F\xA0\xAA\xA5\xE2\xAE\xA2: \xAE\xE2\xAF\xE0\xA0\xA2\xAB\xA5\xAD\xAE = 1, "
       "\xAF\xAE\xAB\xE3\xE7\xA5\xAD\xAE = 1, \xAF\xAE\xE2\xA5\xE0\xEF\xAD\xAE = 0\r\n    (0% "
       "\xAF\xAE\xE2\xA5\xE0\xEC)\r\n\x8F\xE0\xA8\xA1\xAB\xA8\xA7\xA8\xE2\xA5\xAB\xEC\xAD\xAE\xA5 \xA2\xE0\xA5\xAC\xEF "
       "\xAF\xE0\xA8\xA5\xAC\xA0-\xAF\xA5\xE0\xA5\xA4\xA0\xE7\xA8 \xA2 \xAC\xE1:\r\n    "
       "\x8C\xA8\xAD\xA8\xAC\xA0\xAB\xEC\xAD\xAE\xA5 = 3\xAC\xE1\xA5\xAA, "
       "\x8C\xA0\xAA\xE1\xA8\xAC\xA0\xAB\xEC\xAD\xAE\xA5 = 3 \xAC\xE1\xA5\xAA, \x91\xE0\xA5\xA4\xAD\xA5\xA5 = 3 "
       "\xAC\xE1\xA5\xAA\r\n",
       3},
      {"Windows Russian (code page 866)",
       "\x8E\xE2\xA2\xA5\xE2 \xAE\xE2 192.168.1.1: \xE7\xA8\xE1\xAB\xAE \xA1\xA0\xA9\xE2=32 "
       "\xA2\xE0\xA5\xAC\xEF<1\xAC\xE1 TTL=64\r\n",
       1},
      {"Windows Russian (code page 866)",
       "\x8F\xE0\xA5\xA2\xEB\xE8\xA5\xAD \xA8\xAD\xE2\xA5\xE0\xA2\xA0\xAB \xAE\xA6\xA8\xA4\xA0\xAD\xA8\xEF "
       "\xA4\xAB\xEF \xA7\xA0\xAF\xE0\xAE\xE1\xA0.\r\n",
       -1},
      {"Windows Russian (code page 866)",
       "\x8E\xE2\xA2\xA5\xE2 \xAE\xE2 192.168.1.10: \x87\xA0\xA4\xA0\xAD\xAD\xEB\xA9 \xE3\xA7\xA5\xAB "
       "\xAD\xA5\xA4\xAE\xE1\xE2\xE3\xAF\xA5\xAD.\r\n",
       -1},
      {"Windows Russian (UTF-8)",
       "\xD0\x9E\xD1\x82\xD0\xB2\xD0\xB5\xD1\x82 \xD0\xBE\xD1\x82 192.168.1.1: "
       "\xD1\x87\xD0\xB8\xD1\x81\xD0\xBB\xD0\xBE \xD0\xB1\xD0\xB0\xD0\xB9\xD1\x82=32 "
       "\xD0\xB2\xD1\x80\xD0\xB5\xD0\xBC\xD1\x8F=12\xD0\xBC\xD1\x81 TTL=64\r\n",
       12},
      {"Windows Chinese (code page 936)",
       "\xC0\xB4\xD7\xD4 192.168.1.1 \xB5\xC4\xBB\xD8\xB8\xB4: \xD7\xD6\xBD\xDA=32 \xCA\xB1\xBC\xE4=3ms TTL=64\r\n", 3},
      {"Windows Chinese (code page 936)",
       "\xC0\xB4\xD7\xD4 192.168.1.1 \xB5\xC4\xBB\xD8\xB8\xB4: \xD7\xD6\xBD\xDA=32 \xCA\xB1\xBC\xE4<1ms TTL=64\r\n", 1},
      {"Windows Chinese (code page 936)", "\xC7\xEB\xC7\xF3\xB3\xAC\xCA\xB1\xA1\xA3\r\n", -1},
      {"Windows Chinese (code page 936)",
       "\xC0\xB4\xD7\xD4 192.168.1.10 \xB5\xC4\xBB\xD8\xB8\xB4: "
       "\xCE\xDE\xB7\xA8\xB7\xC3\xCE\xCA\xC4\xBF\xB1\xEA\xD6\xF7\xBB\xFA\xA1\xA3\r\n",
       -1},
      {"Linux German",
       "PING 192.168.1.1 (192.168.1.1) 56(84) Bytes an Daten.\n64 Bytes von 192.168.1.1: icmp_seq=1 ttl=64 Zeit=0,045 "
       "ms\n\n--- 192.168.1.1 Ping-Statistiken ---\n1 Pakete \xC3\xBC"
       "bertragen, 1 empfangen, 0% Paketverlust, Zeit 0ms\nrtt min/avg/max/mdev = 0,045/0,045/0,045/0,000 ms\n",
       0.045},
      {"Linux German",
       "PING 192.168.1.9 (192.168.1.9) 56(84) Bytes an Daten.\n\n--- 192.168.1.9 Ping-Statistiken ---\n1 Pakete "
       "\xC3\xBC"
       "bertragen, 0 empfangen, 100% Paketverlust, Zeit 0ms\n",
       -1},
      {"Linux French", "64 octets de 192.168.1.1 : icmp_seq=1 ttl=64 temps=1,25 ms\n", 1.25},
      {"Linux Spanish", "64 bytes desde 192.168.1.1: icmp_seq=1 ttl=64 tiempo=0.812 ms\n", 0.812},
      {"Linux Russian",
       "64 \xD0\xB1\xD0\xB0\xD0\xB9\xD1\x82 \xD0\xBE\xD1\x82 192.168.1.1: icmp_seq=1 ttl=64 "
       "\xD0\xB2\xD1\x80\xD0\xB5\xD0\xBC\xD1\x8F=0,045 \xD0\xBC\xD1\x81\n",
       0.045},
      {"Linux Russian",
       "From 192.168.1.10 icmp_seq=1 \xD0\xA3\xD0\xB7\xD0\xB5\xD0\xBB "
       "\xD0\xBD\xD0\xB0\xD0\xB7\xD0\xBD\xD0\xB0\xD1\x87\xD0\xB5\xD0\xBD\xD0\xB8\xD1\x8F "
       "\xD0\xBD\xD0\xB5\xD0\xB4\xD0\xBE\xD1\x81\xD1\x82\xD1\x83\xD0\xBF\xD0\xB5\xD0\xBD\n\n--- 192.168.1.10 "
       "\xD1\x81\xD1\x82\xD0\xB0\xD1\x82\xD0\xB8\xD1\x81\xD1\x82\xD0\xB8\xD0\xBA\xD0\xB0 ping ---\n1 "
       "\xD0\xBF\xD0\xB0\xD0\xBA\xD0\xB5\xD1\x82\xD0\xBE\xD0\xB2 "
       "\xD0\xBF\xD0\xB5\xD1\x80\xD0\xB5\xD0\xB4\xD0\xB0\xD0\xBD\xD0\xBE, 0 "
       "\xD0\xBF\xD0\xBE\xD0\xBB\xD1\x83\xD1\x87\xD0\xB5\xD0\xBD\xD0\xBE, +1 "
       "\xD0\xBE\xD1\x88\xD0\xB8\xD0\xB1\xD0\xBE\xD0\xBA, 100% "
       "\xD0\xBF\xD0\xB0\xD0\xBA\xD0\xB5\xD1\x82\xD0\xBE\xD0\xB2 "
       "\xD0\xBF\xD0\xBE\xD1\x82\xD0\xB5\xD1\x80\xD1\x8F\xD0\xBD\xD0\xBE, \xD0\xB2\xD1\x80\xD0\xB5\xD0\xBC\xD1\x8F "
       "0\xD0\xBC\xD1\x81\n",
       -1},
      {"Linux Chinese",
       "64 \xE5\xAD\x97\xE8\x8A\x82\xEF\xBC\x8C\xE6\x9D\xA5\xE8\x87\xAA 192.168.1.1: icmp_seq=1 ttl=64 "
       "\xE6\x97\xB6\xE9\x97\xB4=0.045 \xE6\xAF\xAB\xE7\xA7\x92\n",
       0.045},
      {"Linux Chinese",
       "--- 192.168.1.9 ping \xE7\xBB\x9F\xE8\xAE\xA1 ---\n\xE5\xB7\xB2\xE5\x8F\x91\xE9\x80\x81 1 "
       "\xE4\xB8\xAA\xE5\x8C\x85\xEF\xBC\x8C \xE5\xB7\xB2\xE6\x8E\xA5\xE6\x94\xB6 0 \xE4\xB8\xAA\xE5\x8C\x85, 100% "
       "\xE5\x8C\x85\xE4\xB8\xA2\xE5\xA4\xB1, \xE8\x80\x97\xE6\x97\xB6 0 \xE6\xAF\xAB\xE7\xA7\x92\n",
       -1},
  };
  // The system label goes into the failure message, so a failing row shows its language and code
  // page.
  for (const Row& r : rows) EXPECT_DOUBLE_EQ(pingReplyTime(r.output), r.ms) << r.system << ": " << r.output;
}

TEST(ProbesTest, PingToolLinesPerPlatform) {
  FakeTools tools;
  // The two scripts answer the first two ping calls in order. The third call has no script of its
  // own and must come back as -1.
  tools.script("ping", {"Reply from 192.168.1.20: bytes=32 time=4ms TTL=64\r\n", 0, {}});
  tools.script("ping", {"64 bytes from 192.168.1.20: icmp_seq=1 ttl=64 time=0.8 ms\n", 0, {}});
  // PingWay::tool bypasses the ICMP socket, so every ping reaches FakeTools and shows up in
  // calls().
  RealProbes windows(tools, windowsFlavour(), PingWay::tool);
  RealProbes linux(tools, linuxFlavour(), PingWay::tool);
  EXPECT_EQ(windows.ping("192.168.1.20", 1500ms), 4);
  EXPECT_EQ(linux.ping("192.168.1.20", 800ms), 0.8);
  EXPECT_EQ(linux.ping("192.168.1.20", 2000ms), -1);  // the tool is gone: no reply
  const auto calls = tools.calls();
  ASSERT_EQ(calls.size(), 3u);
  // Each flavour writes the timeout in its own unit: Windows' -w takes 1500 milliseconds, while
  // Linux' -W takes seconds, so 800 ms becomes 0.8 and 2000 ms becomes "2" at argv[4].
  EXPECT_EQ(calls[0].argv, (std::vector<std::string>{"ping", "-n", "1", "-w", "1500", "192.168.1.20"}));
  EXPECT_TRUE(calls[0].options.hideWindow);
  EXPECT_EQ(calls[1].argv, (std::vector<std::string>{"ping", "-c", "1", "-W", "0.8", "-n", "192.168.1.20"}));
  EXPECT_EQ(calls[2].argv[4], "2");
}

TEST(ProbesTest, HostArgumentsThatCouldSteerTheToolNeverReachIt) {
  FakeTools tools;
  RealProbes probes(tools, linuxFlavour(), PingWay::tool);
  // Each of these hosts is empty, starts with "-", or holds a space, tab, newline or DEL, the
  // cases isSafeHostArgument refuses. ping returns -1 for all of them.
  for (const char* host : {"", "-f", "--help", "192.168.1.1 -f", "a\tb", "host\n-x", "x\x7f"}) {
    EXPECT_EQ(probes.ping(host, 800ms), -1) << host;
    EXPECT_FALSE(isSafeHostArgument(host)) << host;
  }
  // An empty call list shows that the check runs before the flavour builds any command line.
  EXPECT_TRUE(tools.calls().empty());
  // Inner dashes and IPv6 colons stay allowed; only a leading "-" reads as an option.
  for (const char* host : {"192.168.1.1", "fe80::1", "printer.lan", "nas-1"}) {
    EXPECT_TRUE(isSafeHostArgument(host)) << host;
  }
}

// Listeners on loopback only; nothing leaves the machine.
TEST(ProbesTest, TcpAliveTellsOpenFromRefused) {
  // Binding to port 0 of a zeroed address lets the kernel pick a free loopback port, which
  // getsockname then reads back.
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
  // Once the socket is closed nothing listens on the port, so loopback refuses the connection,
  // which counts as alive but not open.
  const TcpProbe refused = probes.tcpAlive("127.0.0.1", port, 400ms);
  EXPECT_TRUE(refused.alive);
  EXPECT_FALSE(refused.open);
  // The listener was IPv4 only and is closed, so an IPv6 literal on the same port must also come
  // back as refused.
  const TcpProbe refused6 = probes.tcpAlive("::1", port, 400ms);  // an IPv6 literal
  EXPECT_TRUE(refused6.alive);
  EXPECT_FALSE(refused6.open);
}

// A name is looked up only inside a namespace of the test's own, whose
// resolver (127.0.0.1 there, where nothing listens) turns every lookup away.
TEST(ProbesTest, TcpAliveOfANameThatDoesNotResolveIsNotAlive) {
  // There are two ways to skip. inOwnNetworkNamespace gives a reason when no namespace can be
  // made, and useOwnNameLookups gives one when the resolver can't be replaced inside it. The body
  // returns before probing in that second case, so no real lookup is made.
  std::optional<std::string> noOwnLookups;
  const auto refused = test::inOwnNetworkNamespace([&] {
    noOwnLookups = test::useOwnNameLookups("", "nameserver 127.0.0.1\n");
    if (noOwnLookups) return;
    FakeTools tools;
    RealProbes probes(tools, linuxFlavour(), PingWay::tool);
    // The lookup fails against a resolver where nothing listens, and that failure must be folded
    // into a probe that is not alive.
    EXPECT_FALSE(probes.tcpAlive("no-such-host.invalid", 7, 400ms).alive);
  });
  if (refused) BRIMOL_NO_NETWORK_NAMESPACE(*refused);
  if (noOwnLookups) BRIMOL_NO_NETWORK_NAMESPACE(*noOwnLookups);
}

// A host that drops packets: inside a network namespace made here, whose only
// route leads into a veth pair of its own, a connection attempt goes unanswered.
TEST(ProbesTest, TcpAliveGivesUpOnASilentHostWithinItsTimeout) {
  // The namespace work runs in a forked child, so unshare changes only that process. The child
  // reports through exit codes that the parent turns into a skip or a failure.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A plain network namespace needs privilege, so one paired with a user namespace is tried
    // next; 77 means neither could be made.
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
    // The window from 250 ms to 2 s leaves room for scheduling delay. It still catches an attempt
    // that ends well before its timeout or runs far past it.
    if (took < 250ms || took > 2s) ::_exit(2);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A child killed by a signal fails here, before WEXITSTATUS is read.
  ASSERT_TRUE(WIFEXITED(status));
  const int code = WEXITSTATUS(status);
  // Code 77 reflects the machine rather than the code, so the test is skipped; every other nonzero
  // code fails it.
  if (code == 77) BRIMOL_NO_NETWORK_NAMESPACE("neither a network nor a user namespace could be made");
  EXPECT_NE(code, 78) << "the new namespace is not empty: refused";
  EXPECT_NE(code, 79) << "could not set up the veth pair";
  EXPECT_NE(code, 1) << "a silent host counted as alive";
  EXPECT_NE(code, 2) << "the attempt did not end near its 300 ms time-out";
  EXPECT_EQ(code, 0);
}

// On loopback in a namespace of the test's own.
TEST(ProbesTest, PingUsesTheToolOnlyWhenTheSocketCannotBeOpened) {
  // One probes object uses PingWay::datagram, and test::openPingGroups switches whether its socket
  // may be opened, so the same host is pinged both ways.
  const auto refused = test::inOwnNetworkNamespace([] {
    FakeTools tools;
    tools.script("ping", {"64 bytes from 127.0.0.1: icmp_seq=1 ttl=64 time=0.8 ms\n", 0, {}});
    RealProbes probes(tools, linuxFlavour(), PingWay::datagram);
    ASSERT_TRUE(test::openPingGroups(true));
    // With ping groups open, the reply comes over the socket within the 500 ms timeout and no tool
    // is run.
    const double bySocket = probes.ping("127.0.0.1", 500ms);
    EXPECT_GE(bySocket, 0);
    EXPECT_LT(bySocket, 500);
    EXPECT_TRUE(tools.calls().empty());
    // With ping groups closed, the socket can't be opened and ping falls back to the tool. The
    // tool returns its scripted 0.8 ms, and the 500 ms timeout goes out as "-W 0.5".
    ASSERT_TRUE(test::openPingGroups(false));
    EXPECT_EQ(probes.ping("127.0.0.1", 500ms), 0.8);
    ASSERT_EQ(tools.calls().size(), 1u);
    EXPECT_EQ(tools.calls()[0].argv, (std::vector<std::string>{"ping", "-c", "1", "-W", "0.5", "-n", "127.0.0.1"}));
    // A host starting with "-" is refused before either way is tried, so the call count stays at
    // one.
    EXPECT_EQ(probes.ping("-f", 500ms), -1) << "host texts are checked before either way";
    EXPECT_EQ(tools.calls().size(), 1u);
  });
  if (refused) BRIMOL_NO_NETWORK_NAMESPACE(*refused);
}

}  // namespace
}  // namespace brimol
