#include "monitor/probes.h"

#include <algorithm>
#include <charconv>

#include <re2/re2.h>

#include "common/control_characters.h"
#include "platform/icmp_socket.h"
#include "platform/reverse_lookup.h"
#include "platform/tcp_connect.h"

namespace brimol {

double pingReplyTime(const std::string& output) {
  // The labels ("time", "Zeit", "temps", "время", "时间") follow the
  // system's language and so do the units; the layout does not: the reply
  // time is the first number after "=" or "<" that a unit of milliseconds
  // follows — "ms", Spanish Windows' "m", Russian "мс" in UTF-8 or code page
  // 866, Chinese "毫秒" — with a decimal point or comma. Other numbers are
  // not written that way ("bytes=32 ", "ttl=64 ", "mdev = 0.045/..."), and
  // Windows' statistics ("Minimum = 3ms") come after a reply and only with
  // one. Read as bytes: Windows tools write in the console's code page.
  static const RE2 replyTime(
      R"([=<]\s*([\d.,]+)\s*(?:(?i:ms)|(?i:m)\b|\xD0\xBC\xD1\x81|\xAC\xE1|\xE6\xAF\xAB\xE7\xA7\x92))", RE2::Latin1);
  std::string number;
  if (!RE2::PartialMatch(output, replyTime, &number)) return -1;
  std::replace(number.begin(), number.end(), ',', '.');
  double ms = 0;
  // Digits and dots that don't read as a number (a lone ".") count as 0.
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), ms);
  return ec == std::errc() ? ms : 0;
}

bool isSafeHostArgument(const std::string& host) {
  if (host.empty() || host.front() == '-') return false;
  for (char c : host) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7F) return false;
  }
  return true;
}

double RealProbes::ping(const std::string& host, std::chrono::milliseconds timeout) {
  // Host texts come from the network and from users; one that a tool could
  // take for an option never reaches it.
  if (!isSafeHostArgument(host)) return -1;
  if (const std::optional<double> ms = icmpPing(pingWay_, host, timeout)) return *ms;
  const ToolLine line = flavour_.pingCommand(host, timeout);
  return pingReplyTime(tools_.run(line.argv, line.options).output);
}

namespace {

TcpProbe probeOf(ConnectOutcome outcome) {
  switch (outcome) {
    case ConnectOutcome::connected:
      return {true, true};
    case ConnectOutcome::refused:
      return {true, false};
    case ConnectOutcome::failed:
      break;
  }
  return {};
}

}  // namespace

TcpProbe RealProbes::tcpAlive(const std::string& host, int port, std::chrono::milliseconds timeout) {
  return probeOf(tcpConnect(host, port, timeout));
}

std::vector<TcpProbe> RealProbes::tcpAliveEach(const std::string& ip, const std::vector<int>& ports,
                                               std::chrono::milliseconds timeout) {
  std::vector<TcpProbe> probes;
  for (ConnectOutcome outcome : tcpConnectEach(ip, ports, timeout)) probes.push_back(probeOf(outcome));
  return probes;
}

std::string RealProbes::reverseLookup(const std::string& ip) {
  return withoutControlCharacters(brimol::reverseLookup(ip));
}

std::optional<std::chrono::microseconds> RealProbes::connectTime(const std::string& host, int port,
                                                                 std::chrono::milliseconds timeout) {
  const auto started = std::chrono::steady_clock::now();
  if (tcpConnect(host, port, timeout) != ConnectOutcome::connected) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
}

}  // namespace brimol
