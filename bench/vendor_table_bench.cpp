// Benchmarks of the vendor table built into the program (data/oui.tsv.gz):
// the first vendorOf call, which decompresses the table and builds it, and
// the lookups after it. Each figure is the median of repeated rounds and is
// set beside a reference measured in the same run, because the machines
// these run on are shared and their absolute times drift.
//
// Usage: vendor_table_bench [first] [lookup]   (no argument: both)
//
// The first call happens once per process, so each round of it runs in a
// new process of this program (fork and exec), which reports its figures
// through a pipe.
// No files and no network are used.

#include <fmt/core.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "monitor/vendor_table.h"
#include "bench_rounds.h"
#include "figure_line.h"

namespace brimol {
namespace {

using bench::nanosSince;
using bench::printFigure;
using bench::runRounds;
using bench::Samples;
using bench::Stopwatch;
using namespace std::chrono_literals;

constexpr int kLookupMacs = 4096;  // distinct MACs looked up in turn
constexpr int kLookupsPerRound = 1 << 18;

// Resident set size of this process, from /proc/self/statm.
double residentBytes() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return -1;
  long size = 0, resident = 0;
  const int got = std::fscanf(f, "%ld %ld", &size, &resident);
  std::fclose(f);
  return got == 2 ? static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) : -1;
}

// Bytes of the heap in use: glibc's allocated chunks in its arena plus the
// large blocks it maps on their own.
double heapBytes() {
  const struct mallinfo2 info = mallinfo2();
  return static_cast<double>(info.uordblks + info.hblkhd);
}

// The figures of one measured step in a fresh process.
struct Cost {
  double nanos = 0;
  double residentAdded = 0;  // RSS after minus before
  double heapAdded = 0;      // heap in use after minus before, while the result is alive
  double rows = 0;           // rows of the table the step built
  bool ok = false;           // the step produced what it should
};

// Runs the named step in a new process of this program (fork and exec, so
// that it starts from a fresh heap, as the agent does), and returns what the
// child reports through a pipe; ok is false when it failed.
Cost inFreshProcess(const char* step) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return {};
  if (pid == 0) {
    close(fds[0]);
    const std::string fd = std::to_string(fds[1]);
    execl("/proc/self/exe", "vendor_table_bench", "--step", step, fd.c_str(), nullptr);
    _exit(127);
  }
  close(fds[1]);
  Cost cost;
  const ssize_t got = read(fds[0], &cost, sizeof cost);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (got != static_cast<ssize_t>(sizeof cost) || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return {};
  }
  return cost;
}

// Decompresses gzip data in 64 KiB pieces and hands each piece to `sink`;
// returns the text's length, or -1 when the data did not end cleanly.
template <class Sink>
long long inflateAll(std::string_view gz, Sink sink) {
  z_stream zs{};
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return -1;
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
  zs.avail_in = static_cast<uInt>(gz.size());
  static char out[64 * 1024];
  int rc;
  do {
    zs.next_out = reinterpret_cast<Bytef*>(out);
    zs.avail_out = sizeof out;
    rc = inflate(&zs, Z_NO_FLUSH);
    sink(std::string_view(out, sizeof out - zs.avail_out));
  } while (rc == Z_OK);
  const long long total = static_cast<long long>(zs.total_out);
  inflateEnd(&zs);
  return rc == Z_STREAM_END ? total : -1;
}

// The text of the built-in table, decompressed without the table's code.
std::string builtInText() {
  std::string text;
  if (inflateAll(builtInVendorTableGzip(), [&](std::string_view piece) { text += piece; }) < 0) {
    return {};
  }
  return text;
}

// The reference table: the text's rows in a hash map of strings, the plain
// way to hold them.
using PlainTable = std::unordered_map<std::string, std::string>;

PlainTable plainTableOf(std::string_view text) {
  PlainTable table;
  while (!text.empty()) {
    const size_t end = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() > 7 && line[6] == '\t') {
      table.insert_or_assign(std::string(line.substr(0, 6)), std::string(line.substr(7)));
    }
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return table;
}

// The same answers as vendorOf, from the reference table.
std::string plainLookup(const PlainTable& table, std::string_view mac) {
  std::string key;
  for (const char c : mac) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) continue;
    key += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (key.size() == 6) break;
  }
  if (key.size() < 6) return {};
  if (std::stoi(key.substr(0, 2), nullptr, 16) & 0x02) return std::string(kPrivateMacVendor);
  const auto it = table.find(key);
  return it == table.end() ? std::string() : it->second;
}

std::string ratioText(double a, double b) { return fmt::format("{:.2f}", a / b); }

std::string kib(double bytes) { return fmt::format("{:8.0f} KiB", bytes / 1024); }

// ---------------------------------------------------------------- first

// The steps that run in a fresh process; each measures itself.
Cost firstCallStep() {
  Cost cost;
  const double rss = residentBytes(), heap = heapBytes();
  const auto start = Stopwatch::now();
  const std::string vendor = vendorOf("00:15:5D:01:02:03");
  cost.nanos = nanosSince(start);
  cost.residentAdded = residentBytes() - rss;
  cost.heapAdded = heapBytes() - heap;
  cost.rows = static_cast<double>(builtInVendorTable().size());
  cost.ok = vendor == "Microsoft";
  return cost;
}

// The floor: the same bytes decompressed and thrown away piece by piece.
Cost floorStep() {
  Cost cost;
  const double rss = residentBytes(), heap = heapBytes();
  const auto start = Stopwatch::now();
  uint32_t check = 0;
  const long long length = inflateAll(builtInVendorTableGzip(), [&](std::string_view piece) {
    if (!piece.empty()) check += static_cast<unsigned char>(piece.back());
  });
  cost.nanos = nanosSince(start);
  cost.residentAdded = residentBytes() - rss;
  cost.heapAdded = heapBytes() - heap;
  cost.ok = length > 0 && check != 0;
  return cost;
}

// For comparison: the text held as a hash map of strings, timed from the
// decompressed text (decompression not included).
Cost hashMapStep() {
  Cost cost;
  const std::string text = builtInText();  // one mapping of its own, outside the heap's arena
  const double rss = residentBytes(), heap = heapBytes();
  const auto start = Stopwatch::now();
  const PlainTable table = plainTableOf(text);
  cost.nanos = nanosSince(start);
  cost.residentAdded = residentBytes() - rss;
  cost.heapAdded = heapBytes() - heap;
  cost.rows = static_cast<double>(table.size());
  cost.ok = !text.empty();
  return cost;
}

int runStep(std::string_view step, int fd) {
  Cost cost;
  if (step == "first") {
    cost = firstCallStep();
  } else if (step == "floor") {
    cost = floorStep();
  } else if (step == "hashmap") {
    cost = hashMapStep();
  } else {
    return 2;
  }
  return write(fd, &cost, sizeof cost) == static_cast<ssize_t>(sizeof cost) ? 0 : 1;
}

bool benchFirstCall(const std::string& text) {
  const std::string_view gz = builtInVendorTableGzip();
  Samples firstNanos, firstResident, firstHeap;
  Samples floorNanos, floorResident, floorHeap;
  Samples plainNanos, plainResident, plainHeap;
  double rows = 0;

  const int rounds = runRounds([&](int round) {
    const Cost first = inFreshProcess("first");
    const Cost floor = inFreshProcess("floor");
    const Cost plain = inFreshProcess("hashmap");
    // Both tables hold every line of the text, the first call answers right.
    if (!first.ok || !floor.ok || !plain.ok || first.rows != plain.rows || first.rows == 0) {
      fmt::print(stderr, "first: a round failed (first {} with {} rows, floor {}, hash map {} with {} rows)\n",
                 first.ok, first.rows, floor.ok, plain.ok, plain.rows);
      return false;
    }
    rows = first.rows;
    if (round < 0) return true;
    firstNanos.add(first.nanos);
    firstResident.add(first.residentAdded);
    firstHeap.add(first.heapAdded);
    floorNanos.add(floor.nanos);
    floorResident.add(floor.residentAdded);
    floorHeap.add(floor.heapAdded);
    plainNanos.add(plain.nanos);
    plainResident.add(plain.residentAdded);
    plainHeap.add(plain.heapAdded);
    return true;
  });
  if (rounds < 0) return false;

  // The same work repeated in this process, its heap warm: what the build
  // costs beyond decompressing, without a fresh process's page faults.
  Samples warmBuildNanos, warmFloorNanos;
  const int warmRounds = runRounds([&](int round) {
    auto start = Stopwatch::now();
    const VendorTable table = VendorTable::fromGzip(gz);
    const double build = nanosSince(start);
    start = Stopwatch::now();
    const long long length = inflateAll(gz, [](std::string_view) {});
    const double floor = nanosSince(start);
    if (static_cast<double>(table.size()) != rows || length != static_cast<long long>(text.size())) {
      fmt::print(stderr, "first: the warm build gave {} rows\n", table.size());
      return false;
    }
    if (round >= 0) {
      warmBuildNanos.add(build);
      warmFloorNanos.add(floor);
    }
    return true;
  });
  if (warmRounds < 0) return false;

  auto millis = [](const Samples& s) {
    return fmt::format("{:8.2f} ms  (min {:.2f}, max {:.2f})", s.median() / 1e6, s.min() / 1e6, s.max() / 1e6);
  };
  fmt::print("first vendorOf call: {} bytes of gzip, {} bytes of text, {} rows\n", gz.size(), text.size(), rows);
  fmt::print(
      "  rounds                                  {}   (medians below; each step in a fresh "
      "process)\n",
      rounds);
  fmt::print("  first vendorOf call               {}\n", millis(firstNanos));
  fmt::print("  floor: decompress only            {}\n", millis(floorNanos));
  fmt::print("  hash map of strings, from text    {}\n", millis(plainNanos));
  fmt::print("  first call / floor                      {}\n", ratioText(firstNanos.median(), floorNanos.median()));
  fmt::print("  memory added                       RSS          heap in use\n");
  fmt::print("    first vendorOf call          {}    {}\n", kib(firstResident.median()), kib(firstHeap.median()));
  fmt::print("    floor: decompress only       {}    {}\n", kib(floorResident.median()), kib(floorHeap.median()));
  fmt::print("    hash map of strings          {}    {}\n", kib(plainResident.median()), kib(plainHeap.median()));
  fmt::print("  table heap / text bytes                 {}\n",
             ratioText(firstHeap.median(), static_cast<double>(text.size())));
  fmt::print("  in this process, heap warm ({} rounds):\n", warmRounds);
  fmt::print("    VendorTable::fromGzip           {}\n", millis(warmBuildNanos));
  fmt::print("    floor: decompress only          {}\n", millis(warmFloorNanos));
  fmt::print("    fromGzip / floor                      {}\n",
             ratioText(warmBuildNanos.median(), warmFloorNanos.median()));
  printFigure("first vendorOf call", fmt::format("{:.2f} ms", firstNanos.median() / 1e6), "decompress only",
              fmt::format("{:.2f} ms", floorNanos.median() / 1e6),
              fmt::format("{:.2f}", firstNanos.median() / floorNanos.median()), "-");
  printFigure("table heap", fmt::format("{:.0f} KiB", firstHeap.median() / 1024), "text bytes",
              fmt::format("{:.0f} KiB", text.size() / 1024.0),
              fmt::format("{:.2f}", firstHeap.median() / static_cast<double>(text.size())), "-");
  printFigure("fromGzip, heap warm", fmt::format("{:.2f} ms", warmBuildNanos.median() / 1e6), "decompress only",
              fmt::format("{:.2f} ms", warmFloorNanos.median() / 1e6),
              fmt::format("{:.2f}", warmBuildNanos.median() / warmFloorNanos.median()), "-");
  return true;
}

// ---------------------------------------------------------------- lookup

bool benchLookups(const std::string& text) {
  // MACs as a scan sees them: mostly registered prefixes, some unknown,
  // some randomised; in the notations the system tools print.
  std::vector<std::string> keys;
  for (size_t at = 0; at < text.size(); at = text.find('\n', at) + 1) {
    keys.push_back(text.substr(at, 6));
    if (text.find('\n', at) == std::string::npos) break;
  }
  std::vector<std::string> macs;
  for (int i = 0; i < kLookupMacs; ++i) {
    const std::string& k = keys[static_cast<size_t>(i) * 7919 % keys.size()];
    if (i % 10 == 0) {
      macs.push_back(fmt::format("da-a1-{:02x}-00-00-01", i % 256));  // randomised
    } else if (i % 10 == 1) {
      macs.push_back(fmt::format("00:FF:{:02X}:00:00:01", i % 256));  // not registered
    } else if (i % 2 == 0) {
      macs.push_back(fmt::format("{}:{}:{}:12:34:56", k.substr(0, 2), k.substr(2, 2), k.substr(4, 2)));
    } else {
      std::string lower = k;
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      macs.push_back(fmt::format("{}-{}-{}-ab-cd-ef", lower.substr(0, 2), lower.substr(2, 2), lower.substr(4, 2)));
    }
  }

  const PlainTable plain = plainTableOf(text);
  size_t expectedBytes = 0;
  for (const std::string& mac : macs) {
    const std::string a = vendorOf(mac), b = plainLookup(plain, mac);
    if (a != b) {
      fmt::print(stderr, "lookup: {}: vendorOf \"{}\", hash map \"{}\"\n", mac, a, b);
      return false;
    }
    expectedBytes += a.size();
  }
  expectedBytes *= kLookupsPerRound / kLookupMacs;

  Samples tableNanos, plainNanos;
  const int rounds = runRounds([&](int round) {
    size_t bytes = 0;
    auto start = Stopwatch::now();
    for (int i = 0; i < kLookupsPerRound; ++i) bytes += vendorOf(macs[i % kLookupMacs]).size();
    const double tableTime = nanosSince(start);
    if (bytes != expectedBytes) return false;

    bytes = 0;
    start = Stopwatch::now();
    for (int i = 0; i < kLookupsPerRound; ++i) {
      bytes += plainLookup(plain, macs[i % kLookupMacs]).size();
    }
    const double plainTime = nanosSince(start);
    if (bytes != expectedBytes) return false;

    if (round >= 0) {
      tableNanos.add(tableTime / kLookupsPerRound);
      plainNanos.add(plainTime / kLookupsPerRound);
    }
    return true;
  });
  if (rounds < 0) return false;

  auto perCall = [](const Samples& s) {
    return fmt::format("{:8.1f} ns/call  (min {:.1f}, max {:.1f})", s.median(), s.min(), s.max());
  };
  fmt::print(
      "later lookups: {} MACs ({}% randomised, {}% unregistered) looked up in turn, "
      "{} calls per round, {} rounds (medians)\n",
      kLookupMacs, 10, 10, kLookupsPerRound, rounds);
  fmt::print("  vendorOf                          {}\n", perCall(tableNanos));
  fmt::print("  reference: hash map of strings    {}\n", perCall(plainNanos));
  fmt::print("  vendorOf / reference                    {}\n", ratioText(tableNanos.median(), plainNanos.median()));
  printFigure("later vendorOf calls", fmt::format("{:.1f} ns/call", tableNanos.median()), "hash map of strings",
              fmt::format("{:.1f} ns/call", plainNanos.median()),
              fmt::format("{:.2f}", tableNanos.median() / plainNanos.median()), "-");
  return true;
}

}  // namespace
}  // namespace brimol

int main(int argc, char** argv) {
  using namespace brimol;
  if (argc == 4 && std::string_view(argv[1]) == "--step") return runStep(argv[2], std::atoi(argv[3]));
  bool first = argc == 1, lookup = argc == 1;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "first") {
      first = true;
    } else if (arg == "lookup") {
      lookup = true;
    } else {
      fmt::print(stderr, "usage: vendor_table_bench [first] [lookup]\n");
      return 2;
    }
  }
  const std::string text = builtInText();
  if (text.empty()) {
    fmt::print(stderr, "the built-in table does not decompress\n");
    return 1;
  }
  // The first-call rounds run in new processes; the lookups load the table
  // in this one.
  if (first && !benchFirstCall(text)) return 1;
  if (first && lookup) fmt::print("\n");
  if (lookup && !benchLookups(text)) return 1;
  return 0;
}
