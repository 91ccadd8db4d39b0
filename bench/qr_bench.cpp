// Benchmark of the QR encoder: EncodeQR of the longest text it accepts (1273
// bytes, version 25) and of a typical 200-byte pairing payload (version 9),
// each set beside Debian's python3-qrcode making the very same symbol in the
// same run (level L, same version, mask 3, one byte-mode segment), timed
// inside the interpreter with timeit. The program checks that both made the
// same module matrix and exits with status 1 if not.
//
// Usage: qr_bench
//
// Scratch files go to a fresh directory made with mkdtemp under the
// temporary directory ($TMPDIR, else /tmp), removed at the end. No network.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/core.h>

#include "testing/temp_dir.h"
#include "platform/tools.h"
#include "qr/qr.h"
#include "qr/qrcode_reference_test_peer.h"
#include "bench_rounds.h"
#include "figure_line.h"

namespace brimol {
namespace {

using bench::nanosSince;
using bench::printFigure;
using bench::Samples;
using bench::Stopwatch;
using namespace std::chrono_literals;

// Rounds are bounded both ways: at least kMinRounds for a meaningful median,
// at most kMaxRounds, and no new round once the time budget is spent.
constexpr int kMinRounds = 5;
constexpr int kMaxRounds = 31;
constexpr auto kRoundBudget = 3s;  // per text
// One round encodes the text this many times over: a single encode is too
// short for the clock to time well.
constexpr auto kMinRoundTime = 20ms;

constexpr int kMask = 3;  // the mask every caller in the agent uses

// "123.4 µs  (min 120.1, max 140.9)"
std::string micros(double median, double min, double max) {
  return fmt::format("{:9.1f} µs  (min {:.1f}, max {:.1f})", median / 1e3, min / 1e3, max / 1e3);
}

// The agent's pairing payload as a typical installation writes it: compact
// JSON with a fingerprint, two local addresses and a short name; 200 bytes.
std::string pairingPayload() {
  return "{\"code\":\"K7P3QX\",\"fp\":\"9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0"
         "f00a08\",\"hosts\":[\"192.168.1.23\",\"10.8.0.2\"],\"id\":\"3fa9c2e1b07d4a55\",\"name\":"
         "\"Kitchen\",\"os\":\"Windows \xC2\xB7 386\",\"port\":7621}";
}

// 1273 bytes of mixed text: words, digits, punctuation and UTF-8.
std::string longestText() {
  const std::string_view piece =
      "Brimol pairing 0123456789 {\"k\":[1,2,3]} Gr\xC3\xBC\xC3\x9F"
      "e \xE2\x80\x94 ";
  std::string text;
  while (text.size() < kQRMaxBytes) text += piece;
  text.resize(kQRMaxBytes);
  return text;
}

// Every result is used, so that no encode can be left out as unused.
volatile bool gSink;

struct Timed {
  Samples perEncode;  // nanoseconds per EncodeQR call, one value per round
  int perRound = 0;
};

// Times EncodeQR of `text`: one unmeasured warm-up round that also sets how
// many encodes a round makes, then bounded rounds.
Timed timeEncode(const std::string& text) {
  Timed t;
  int calls = 1;
  for (;;) {  // warm-up and calibration
    const auto start = Stopwatch::now();
    for (int i = 0; i < calls; ++i) {
      if (!EncodeQR(text, kMask).ok()) return t;
    }
    if (nanosSince(start) >= std::chrono::duration<double, std::nano>(kMinRoundTime).count()) break;
    calls *= 2;
  }
  t.perRound = calls;
  const auto budgetStart = Stopwatch::now();
  while (static_cast<int>(t.perEncode.size()) < kMaxRounds &&
         (static_cast<int>(t.perEncode.size()) < kMinRounds || Stopwatch::now() - budgetStart < kRoundBudget)) {
    const auto start = Stopwatch::now();
    for (int i = 0; i < calls; ++i) gSink = EncodeQR(text, kMask)->Modules()[8][8];
    t.perEncode.add(nanosSince(start) / calls);
  }
  return t;
}

bool sameMatrix(const QR& qr, const std::vector<std::string>& reference) {
  if (reference.size() != static_cast<size_t>(qr.Size())) return false;
  for (int r = 0; r < qr.Size(); ++r) {
    if (reference[r].size() != static_cast<size_t>(qr.Size())) return false;
    for (int c = 0; c < qr.Size(); ++c) {
      if ((reference[r][c] == '1') != qr.Modules()[r][c]) return false;
    }
  }
  return true;
}

int run() {
  struct Case {
    const char* name;
    std::string text;
  };
  const std::vector<Case> cases = {{"1273-byte text", longestText()}, {"200-byte pairing payload", pairingPayload()}};

  RealTools tools;
  std::string why;
  const bool haveReference = qr::referenceAvailable(tools, &why);
  if (!haveReference) fmt::print("reference unavailable: {}\n\n", why);

  std::vector<QR> symbols;
  std::vector<qr::ReferenceJob> jobs;
  for (size_t i = 0; i < cases.size(); ++i) {
    auto qr = EncodeQR(cases[i].text, kMask);
    if (!qr.ok()) {
      fmt::print(stderr, "qr_bench: {}\n", qr.error().message());
      return 1;
    }
    jobs.push_back({"case" + std::to_string(i), cases[i].text, (qr->Size() - 17) / 4, kMask});
    symbols.push_back(std::move(*qr));
  }

  // The interpreter first, then ours, so the two never share the machine.
  std::vector<qr::ReferenceSymbol> reference;
  if (haveReference) {
    TempDir dir;
    auto made = qr::makeReferenceSymbols(tools, dir.path(), jobs, /*timing=*/true);
    if (!made.ok()) {
      fmt::print(stderr, "qr_bench: {}\n", made.error().message());
      return 1;
    }
    reference = std::move(*made);
  }

  bool ok = true;
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const QR& symbol = symbols[i];
    const Timed ours = timeEncode(c.text);
    if (ours.perEncode.size() == 0) {
      fmt::print(stderr, "qr_bench: EncodeQR failed\n");
      return 1;
    }
    fmt::print("EncodeQR: {} ({} bytes), version {}, {}x{} modules, mask {}\n", c.name, c.text.size(), jobs[i].version,
               symbol.Size(), symbol.Size(), kMask);
    fmt::print("  rounds                                {:>6}   ({} encodes each; medians below)\n",
               ours.perEncode.size(), ours.perRound);
    fmt::print("  EncodeQR                          {}\n",
               micros(ours.perEncode.median(), ours.perEncode.min(), ours.perEncode.max()));
    if (haveReference) {
      const qr::ReferenceSymbol& ref = reference[i];
      if (!ref.error.empty()) {
        fmt::print("  reference: python3-qrcode failed: {}", ref.error);
        ok = false;
        continue;
      }
      const bool same = sameMatrix(symbol, ref.matrix);
      ok = ok && same;
      fmt::print("  reference: python3-qrcode         {}   (timeit: {} repeats of {})\n",
                 micros(ref.medianSeconds * 1e9, ref.minSeconds * 1e9, ref.maxSeconds * 1e9), ref.repeats, ref.number);
      fmt::print("  same module matrix                    {:>6}\n", same ? "yes" : "NO");
      fmt::print("  python3-qrcode / EncodeQR         {:10.1f}   (fastest rounds: {:.1f})\n",
                 ref.medianSeconds * 1e9 / ours.perEncode.median(), ref.minSeconds * 1e9 / ours.perEncode.min());
      printFigure(fmt::format("EncodeQR, {}", c.name), fmt::format("{:.1f} µs", ours.perEncode.median() / 1e3),
                  "python3-qrcode", fmt::format("{:.1f} µs", ref.medianSeconds * 1e6),
                  fmt::format("{:.2g}", ours.perEncode.median() / (ref.medianSeconds * 1e9)), "-");
    } else {
      printFigure(fmt::format("EncodeQR, {}", c.name), fmt::format("{:.1f} µs", ours.perEncode.median() / 1e3), "-",
                  "-", "-", "-");
    }
    fmt::print("\n");
  }

  // What the pairing endpoint and the console do with the symbol next.
  const QR& pairing = symbols[1];
  Samples svg, terminal;
  size_t bytes = 0;
  for (int round = -1; round < kMinRounds * 2; ++round) {
    auto start = Stopwatch::now();
    const std::string s = pairing.SVG(240);
    const double svgTook = nanosSince(start);
    start = Stopwatch::now();
    const std::string t = pairing.Terminal();
    const double terminalTook = nanosSince(start);
    bytes = s.size() + t.size();
    if (round >= 0) {
      svg.add(svgTook);
      terminal.add(terminalTook);
    }
  }
  fmt::print("renderings of the pairing symbol ({} rounds, medians; {} bytes in all)\n", svg.size(), bytes);
  fmt::print("  SVG(240)                          {}\n", micros(svg.median(), svg.min(), svg.max()));
  fmt::print("  Terminal()                        {}\n", micros(terminal.median(), terminal.min(), terminal.max()));
  printFigure("SVG(240) of the pairing symbol", fmt::format("{:.1f} µs", svg.median() / 1e3), "-", "-", "-", "-");
  printFigure("Terminal() of the pairing symbol", fmt::format("{:.1f} µs", terminal.median() / 1e3), "-", "-", "-",
              "-");

  if (!ok) {
    fmt::print(stderr, "qr_bench: python3-qrcode made another symbol\n");
    return 1;
  }
  return 0;
}

}  // namespace
}  // namespace brimol

int main() { return brimol::run(); }
