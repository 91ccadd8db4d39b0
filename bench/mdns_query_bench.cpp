// Benchmark of the mDNS receive path against crafted datagrams: the cost of
// reading a datagram and answering it (asksForAgent, then mdnsAnswer when
// it asks for the agent, as the responder does) for the worst datagrams a
// device on the LAN can send, each beside an ordinary query for the agent
// measured in the same run. Every datagram fits the responder's 9000-byte
// receive buffer.
//
// Usage: mdns_query_bench
//
// No network, no files (the agent's config lives in a temporary directory).

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "common/dns_name.h"
#include "mdns/mdns_answer.h"
#include "mdns/mdns_query.h"
#include "mdns/testdata/test_agent.h"
#include "bench_rounds.h"
#include "figure_line.h"

namespace brimol {
namespace {

using bench::nanosSince;
using bench::printFigure;
using bench::Samples;
using bench::Stopwatch;
using namespace std::chrono_literals;

constexpr size_t kDatagramBytes = 9000;      // the responder's receive buffer
constexpr auto kMinRoundTime = 20ms;         // one round repeats a datagram this long at least
constexpr double kTargetCraftedMicros = 50;  // per crafted datagram

void put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

// A query header: ID 0, flags 0, `questions` counted, nothing else.
std::vector<uint8_t> header(uint16_t questions) {
  std::vector<uint8_t> out;
  put16(out, 0);
  put16(out, 0);
  put16(out, questions);
  for (int i = 0; i < 3; ++i) put16(out, 0);
  return out;
}

void putQuestionTail(std::vector<uint8_t>& out) {
  put16(out, 12);  // PTR
  put16(out, 1);   // IN
}

// What a browser sends: one PTR question for the service type.
std::vector<uint8_t> ordinaryQuery() {
  std::vector<uint8_t> out = header(1);
  const std::vector<uint8_t> name = encodeName("_brimol._tcp.local.");
  out.insert(out.end(), name.begin(), name.end());
  putQuestionTail(out);
  return out;
}

// 65535 questions counted. The first, at offset 12, has a name that begins
// as the service type, goes on with 63-byte labels over half the datagram
// and ends in a pointer back to its own start, so that it never ends; then,
// as many as fit, questions whose name is a pointer to it. A reader without bounds
// reads the long name once per pointer it allows, for every question.
std::vector<uint8_t> pointerLoops() {
  std::vector<uint8_t> out = header(0xFFFF);
  std::vector<uint8_t> name = encodeName("_brimol._tcp.local.");
  name.pop_back();  // no zero byte: the labels go on
  while (name.size() + 64 + 2 < kDatagramBytes / 2) {
    name.push_back(63);
    name.insert(name.end(), 63, 'a');
  }
  name.push_back(0xC0);
  name.push_back(12);
  out.insert(out.end(), name.begin(), name.end());
  putQuestionTail(out);
  while (out.size() + 6 <= kDatagramBytes) {
    out.push_back(0xC0);
    out.push_back(12);
    putQuestionTail(out);
  }
  return out;
}

// 65535 questions counted, each a pointer to the one before it, the first
// a name of 250 bytes: every name is the longest chain of pointers a
// reader follows, then the long name.
std::vector<uint8_t> pointerChains() {
  std::vector<uint8_t> out = header(0xFFFF);
  const std::vector<uint8_t> longName = encodeName(std::string(63, 'b') + "." + std::string(63, 'c') + "." +
                                                   std::string(63, 'd') + "." + std::string(57, 'e') + ".");
  size_t previous = out.size();
  out.insert(out.end(), longName.begin(), longName.end());
  putQuestionTail(out);
  while (out.size() + 6 <= kDatagramBytes) {
    const size_t here = out.size();
    out.push_back(static_cast<uint8_t>(0xC0 | (previous >> 8)));
    out.push_back(static_cast<uint8_t>(previous));
    putQuestionTail(out);
    previous = here;
  }
  return out;
}

// 65535 questions counted, as many as fit: each the root name, a type and
// a class, 5 bytes.
std::vector<uint8_t> mostQuestions() {
  std::vector<uint8_t> out = header(0xFFFF);
  while (out.size() + 5 <= kDatagramBytes) {
    out.push_back(0);
    putQuestionTail(out);
  }
  return out;
}

// Every answer's size is used, so that no call can be left out as unused.
volatile size_t gSink;

// What the responder does with one datagram, without the socket.
void readAndAnswer(const std::vector<uint8_t>& datagram, const Agent& agent) {
  if (!asksForAgent(datagram)) return;
  if (auto answer = mdnsAnswer(agent)) gSink = answer->size();
}

// Nanoseconds per datagram, one value per round; a warm-up round sets how
// many datagrams a round reads.
Samples timeDatagram(const std::vector<uint8_t>& datagram, const Agent& agent) {
  int calls = 1;
  for (;;) {
    const auto start = Stopwatch::now();
    for (int i = 0; i < calls; ++i) readAndAnswer(datagram, agent);
    if (nanosSince(start) >= std::chrono::duration<double, std::nano>(kMinRoundTime).count()) break;
    calls *= 2;
  }
  Samples perDatagram;
  bench::runRounds([&](int) {
    const auto start = Stopwatch::now();
    for (int i = 0; i < calls; ++i) readAndAnswer(datagram, agent);
    perDatagram.add(nanosSince(start) / calls);
    return true;
  });
  return perDatagram;
}

std::string micros(const Samples& s) { return fmt::format("{:.2f} µs", s.median() / 1e3); }

int run() {
  test::TestAgent t;
  LocalNet net;
  net.ip = "192.168.77.10";
  t.agent.setNet(net);
  t.agent.setFingerprint(std::string(64, 'e'));

  const std::vector<uint8_t> ordinary = ordinaryQuery();
  if (!asksForAgent(ordinary) || !mdnsAnswer(t.agent)) {
    fmt::print(stderr, "the ordinary query is not answered\n");
    return 1;
  }
  struct Crafted {
    const char* name;
    std::vector<uint8_t> datagram;
  };
  const Crafted crafted[] = {
      {"pointer loops", pointerLoops()},
      {"pointer chains", pointerChains()},
      {"most questions", mostQuestions()},
  };

  int status = 0;
  for (const Crafted& c : crafted) {
    if (asksForAgent(c.datagram)) {
      fmt::print(stderr, "{}: answered, but it asks for nothing of the agent's\n", c.name);
      status = 1;
    }
    // The reference first, then the crafted datagram, each in bounded rounds.
    const Samples reference = timeDatagram(ordinary, t.agent);
    const Samples figure = timeDatagram(c.datagram, t.agent);
    fmt::print("mdns {} ({} bytes): {} per datagram (min {:.2f}, max {:.2f}); ordinary query {}\n", c.name,
               c.datagram.size(), micros(figure), figure.min() / 1e3, figure.max() / 1e3, micros(reference));
    printFigure(fmt::format("mdns crafted query: {}", c.name), micros(figure), "ordinary query", micros(reference),
                fmt::format("{:.1f}", figure.median() / reference.median()),
                fmt::format("≤ {:.0f} µs", kTargetCraftedMicros));
  }
  return status;
}

}  // namespace
}  // namespace brimol

int main() { return brimol::run(); }
