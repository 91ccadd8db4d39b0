// The encoder against references no one here wrote: Debian's python3-qrcode
// must make the very same module matrix, and zbar, a real reader, must read
// the exact input bytes back from the renderings. Both run as programs on
// files in a scratch directory. When python3-qrcode or zbarimg is missing the
// test says so and is skipped; scripts/setup installs both.

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testing/temp_dir.h"
#include "platform/tools.h"
#include "qr/qr.h"
#include "qr/testdata/byte_capacity.h"
#include "qr/qr_internal.h"
#include "qr/qrcode_reference_test_peer.h"

namespace brimol::qr {
namespace {

struct Sample {
  std::string name;
  std::string bytes;
};

// Lengths from 0 to 1273: the shortest ones, both sides of every version's
// capacity, and random lengths; the contents take turns being ASCII text,
// UTF-8 text and random bytes (every value from 0 to 255), plus a few
// extremes. Seeded, so every run checks the same symbols.
std::vector<Sample> spread() {
  std::mt19937 rng(20261215);
  std::vector<size_t> lengths = {0, 1, 2, 3};
  for (int v = kMinVersion; v <= kMaxVersion; ++v) {
    lengths.push_back(static_cast<size_t>(bytesCapacity(v)));
    if (v < kMaxVersion) lengths.push_back(static_cast<size_t>(bytesCapacity(v)) + 1);
  }
  for (int i = 0; i < 12; ++i) lengths.push_back(std::uniform_int_distribution<size_t>(0, kQRMaxBytes)(rng));

  const std::string utf8 =
      "Gr\xC3\xBC\xC3\x9F"
      "e \xC2\xB7 \xE6\x9D\xB1\xE4\xBA\xAC \xE2\x80\x94 ";
  std::vector<Sample> out;
  for (size_t i = 0; i < lengths.size(); ++i) {
    std::string bytes;
    const size_t n = lengths[i];
    switch (i % 3) {
      case 0:
        while (bytes.size() < n) bytes += static_cast<char>(std::uniform_int_distribution<int>(32, 126)(rng));
        break;
      case 1:
        while (bytes.size() < n) bytes += utf8;  // may end inside a character: bytes are bytes
        bytes.resize(n);
        break;
      default:
        while (bytes.size() < n) bytes += static_cast<char>(std::uniform_int_distribution<int>(0, 255)(rng));
    }
    out.push_back({"s" + std::to_string(i) + "_len" + std::to_string(n), bytes});
  }
  std::string random1273;
  while (random1273.size() < kQRMaxBytes) {
    random1273 += static_cast<char>(std::uniform_int_distribution<int>(0, 255)(rng));
  }
  out.push_back({"random1273", random1273});
  out.push_back({"zeros300", std::string(300, '\0')});
  out.push_back({"ones700", std::string(700, '\xFF')});
  out.push_back({"newlines40", std::string(20, '\n') + std::string(20, '\r')});
  out.push_back({"pairing",
                 "{\"code\":\"K7P3QX\",\"fp\":\"9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15"
                 "b0f00a08\",\"hosts\":[\"192.168.1.23\"],\"id\":\"3fa9c2e1b07d4a55\",\"name\":\"Office "
                 "PC\",\"os\":\"Windows \xC2\xB7 386\",\"port\":7621}"});
  return out;
}

// Whether some block's data codewords are all zero: python3-qrcode 7.4
// cannot make such a symbol.
bool hasAllZeroBlock(const std::string& text, int version) {
  const std::vector<uint8_t> data = dataCodewords(text, version);
  size_t offset = 0;
  for (const BlockGroup& g : blockGroups(version)) {
    for (int b = 0; b < g.blocks; ++b, offset += static_cast<size_t>(g.data)) {
      const auto first = data.begin() + static_cast<std::ptrdiff_t>(offset);
      if (std::all_of(first, first + g.data, [](uint8_t x) { return x == 0; })) return true;
    }
  }
  return false;
}

std::string describeDifference(const QR& qr, const std::vector<std::string>& reference) {
  if (reference.size() != static_cast<size_t>(qr.Size())) {
    return "python3-qrcode made " + std::to_string(reference.size()) + " rows, we made " + std::to_string(qr.Size());
  }
  int differ = 0;
  std::string first;
  for (int r = 0; r < qr.Size(); ++r) {
    if (reference[r].size() != static_cast<size_t>(qr.Size())) return "row " + std::to_string(r) + " has another width";
    for (int c = 0; c < qr.Size(); ++c) {
      if ((reference[r][c] == '1') != qr.Modules()[r][c]) {
        if (differ++ == 0) first = "(" + std::to_string(r) + ", " + std::to_string(c) + ")";
      }
    }
  }
  return differ == 0 ? "" : std::to_string(differ) + " modules differ, the first at " + first;
}

// python3-qrcode's print_ascii(invert=True) differs from Terminal() in two
// known ways: it prints U+00A0 NO-BREAK SPACE where Terminal() prints a
// space, and it treats the rows below its border as dark, so its last line is
// UPPER HALF BLOCKs where Terminal()'s is FULL BLOCKs (two light quiet rows).
std::string asTerminal(std::string printAscii, int size) {
  for (size_t at; (at = printAscii.find("\u00A0")) != std::string::npos;) printAscii.replace(at, 2, " ");
  const size_t lastLine = printAscii.rfind('\n', printAscii.size() - 2) + 1;
  std::string fullLine;
  for (int k = 0; k < size + 4; ++k) fullLine += "\u2588";
  std::string upperLine;
  for (int k = 0; k < size + 4; ++k) upperLine += "\u2580";
  if (printAscii.compare(lastLine, std::string::npos, upperLine + "\n") == 0) {
    printAscii.replace(lastLine, std::string::npos, fullLine + "\n");
  }
  return printAscii;
}

class QrReference : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!referenceAvailable(tools_, &why)) GTEST_SKIP() << why;
  }
  RealTools tools_;
  TempDir dir_;
};

TEST_F(QrReference, MatrixTerminalAndVersionMatchPythonQrcode) {
  const auto samples = spread();
  std::vector<ReferenceJob> jobs;
  std::vector<QR> ours;
  for (const Sample& s : samples) {
    auto qr = EncodeQR(s.bytes, 3);
    ASSERT_TRUE(qr.ok()) << s.name;
    jobs.push_back({s.name, s.bytes, (qr->Size() - 17) / 4, 3});
    ours.push_back(std::move(*qr));
  }
  const auto reference = makeReferenceSymbols(tools_, dir_.path(), jobs);
  ASSERT_TRUE(reference.ok()) << reference.error().message();
  std::vector<int> versionsSeen;
  int unmade = 0;
  for (size_t i = 0; i < samples.size(); ++i) {
    const ReferenceSymbol& ref = (*reference)[i];
    if (!ref.error.empty()) {
      // python3-qrcode's known fault (see qrcode_reference_test_peer.h), and only that.
      EXPECT_NE(ref.error.find("glog(0)"), std::string::npos) << samples[i].name << ": " << ref.error;
      EXPECT_TRUE(hasAllZeroBlock(samples[i].bytes, jobs[i].version)) << samples[i].name;
      ++unmade;
      continue;
    }
    EXPECT_EQ(describeDifference(ours[i], ref.matrix), "") << samples[i].name;
    EXPECT_EQ(ref.fitVersion, jobs[i].version) << samples[i].name << ": python3-qrcode's own choice";
    EXPECT_EQ(ours[i].Terminal(), asTerminal(ref.terminal, ours[i].Size())) << samples[i].name;
    versionsSeen.push_back(jobs[i].version);
  }
  std::sort(versionsSeen.begin(), versionsSeen.end());
  versionsSeen.erase(std::unique(versionsSeen.begin(), versionsSeen.end()), versionsSeen.end());
  EXPECT_EQ(versionsSeen.size(), 25u) << "every version 1 to 25 was compared";
  EXPECT_EQ(unmade, 1) << "only the 300 zero bytes defeat python3-qrcode";
}

TEST_F(QrReference, EveryMaskMatchesPythonQrcode) {
  const std::vector<std::string> texts = {"", "K7P3QX", std::string(150, '\xA5'), std::string(400, 'w'),
                                          std::string(1273, '7')};
  std::vector<ReferenceJob> jobs;
  std::vector<QR> ours;
  for (size_t t = 0; t < texts.size(); ++t) {
    for (int mask = 0; mask < 8; ++mask) {
      auto qr = EncodeQR(texts[t], mask);
      ASSERT_TRUE(qr.ok());
      jobs.push_back({"t" + std::to_string(t) + "_mask" + std::to_string(mask), texts[t], (qr->Size() - 17) / 4, mask});
      ours.push_back(std::move(*qr));
    }
  }
  const auto reference = makeReferenceSymbols(tools_, dir_.path(), jobs);
  ASSERT_TRUE(reference.ok()) << reference.error().message();
  for (size_t i = 0; i < jobs.size(); ++i) {
    EXPECT_EQ(describeDifference(ours[i], (*reference)[i].matrix), "") << jobs[i].name;
  }
}

// ---- A real reader

// A binary greyscale image (PGM), `scale` pixels per module.
class Image {
 public:
  Image(int modulesWide, int modulesHigh, int scale, bool white)
      : w_(modulesWide),
        h_(modulesHigh),
        scale_(scale),
        pixels_(static_cast<size_t>(w_ * scale) * (h_ * scale), white ? 255 : 0) {}
  void set(int x, int y, bool white) {
    for (int dy = 0; dy < scale_; ++dy) {
      for (int dx = 0; dx < scale_; ++dx) {
        pixels_[static_cast<size_t>((y * scale_ + dy) * w_ * scale_ + x * scale_ + dx)] = white ? 255 : 0;
      }
    }
  }
  bool write(const std::string& path) const {
    std::ofstream f(path, std::ios::binary);
    f << "P5\n" << w_ * scale_ << " " << h_ * scale_ << "\n255\n";
    f.write(reinterpret_cast<const char*>(pixels_.data()), static_cast<std::streamsize>(pixels_.size()));
    return static_cast<bool>(f.flush());
  }

 private:
  int w_, h_, scale_;
  std::vector<unsigned char> pixels_;
};

// The picture SVG() draws, read from its text: the white n × n background,
// then a black unit square for every "Mx yh1v1h-1z" of the path.
bool rasteriseSvg(const std::string& svg, Image* out, std::string* why) {
  int n = 0;
  const size_t box = svg.find("viewBox=\"0 0 ");
  if (box == std::string::npos || std::sscanf(svg.c_str() + box, "viewBox=\"0 0 %d", &n) != 1) {
    *why = "no viewBox";
    return false;
  }
  *out = Image(n, n, 2, true);
  const std::string open = "<path fill=\"#000\" d=\"";
  size_t at = svg.find(open);
  if (at == std::string::npos) {
    *why = "no path";
    return false;
  }
  at += open.size();
  while (svg[at] == 'M') {
    int x, y, used = 0;
    if (std::sscanf(svg.c_str() + at, "M%d %dh1v1h-1z%n", &x, &y, &used) != 2 || used == 0) {
      *why = "bad path command at " + std::to_string(at);
      return false;
    }
    out->set(x, y, false);
    at += static_cast<size_t>(used);
  }
  return svg.compare(at, std::string::npos, "\"/></svg>") == 0;
}

// The console as the user sees Terminal(): block-character ink is light, the
// console's dark background shows elsewhere, half a character cell per
// module row; a dark console background of 4 modules surrounds the text.
void rasteriseTerminal(const std::string& text, Image* out) {
  std::vector<std::vector<std::string>> lines(1);
  for (size_t i = 0; i < text.size();) {
    if (text[i] == '\n') {
      lines.emplace_back();
      ++i;
      continue;
    }
    const size_t len = static_cast<unsigned char>(text[i]) >= 0x80 ? 3 : 1;
    lines.back().push_back(text.substr(i, len));
    i += len;
  }
  lines.pop_back();
  const int margin = 4;
  const int width = static_cast<int>(lines[0].size());
  *out = Image(width + 2 * margin, static_cast<int>(lines.size()) * 2 + 2 * margin, 2, false);
  for (size_t l = 0; l < lines.size(); ++l) {
    for (size_t k = 0; k < lines[l].size(); ++k) {
      const std::string& ch = lines[l][k];
      const bool upperLight = ch == "\u2588" || ch == "\u2580";
      const bool lowerLight = ch == "\u2588" || ch == "\u2584";
      out->set(margin + static_cast<int>(k), margin + 2 * static_cast<int>(l), upperLight);
      out->set(margin + static_cast<int>(k), margin + 2 * static_cast<int>(l) + 1, lowerLight);
    }
  }
}

TEST(QrReader, ZbarReadsTheExactBytesFromBothRenderings) {
  RealTools tools;
  const ToolRun probe = tools.run({"zbarimg", "--version"});
  if (probe.startError || probe.exitStatus != 0) GTEST_SKIP() << "zbarimg missing (install zbar-tools)";

  TempDir dir;
  const auto samples = spread();
  struct Job {
    std::string what;
    std::string image;
    const std::string* expected;
  };
  // Every sample from the SVG picture; every fourth one, and the longest, also
  // from the console picture (its layout is compared with python3-qrcode's
  // for all of them above, and each reader run costs a program start).
  std::vector<Job> jobs;
  for (size_t i = 0; i < samples.size(); ++i) {
    const Sample& s = samples[i];
    const auto qr = EncodeQR(s.bytes, 3);
    ASSERT_TRUE(qr.ok()) << s.name;
    Image svgImage(1, 1, 1, true);
    std::string why;
    ASSERT_TRUE(rasteriseSvg(qr->SVG(240), &svgImage, &why)) << s.name << ": " << why;
    const std::string svgPath = joinPath(dir.path(), s.name + "_svg.pgm");
    ASSERT_TRUE(svgImage.write(svgPath));
    jobs.push_back({s.name + " from SVG()", svgPath, &s.bytes});
    if (i % 4 == 0 || s.bytes.size() == kQRMaxBytes) {
      Image termImage(1, 1, 1, true);
      rasteriseTerminal(qr->Terminal(), &termImage);
      const std::string termPath = joinPath(dir.path(), s.name + "_term.pgm");
      ASSERT_TRUE(termImage.write(termPath));
      jobs.push_back({s.name + " from Terminal()", termPath, &s.bytes});
    }
  }

  // -Sbinary: the symbol's bytes as they are, no character-set guessing and
  // no line feed added. Several readers at a time: each takes a while.
  std::vector<std::string> failures(jobs.size());
  std::atomic<size_t> next{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; ++w) {
    workers.emplace_back([&] {
      for (size_t i; (i = next++) < jobs.size();) {
        const ToolRun r = tools.run({"zbarimg", "-q", "--raw", "--nodbus", "-Sbinary", jobs[i].image});
        if (r.startError) {
          failures[i] = r.startError->message();
        } else if (r.exitStatus == 4) {
          failures[i] = "zbarimg found no QR code";
        } else if (r.exitStatus != 0) {
          failures[i] = "zbarimg exit status " + std::to_string(r.exitStatus) + ": " + r.output;
        } else if (r.output != *jobs[i].expected) {
          failures[i] = "read " + std::to_string(r.output.size()) + " bytes, not the " +
                        std::to_string(jobs[i].expected->size()) + " encoded";
        }
      }
    });
  }
  for (auto& w : workers) w.join();
  for (size_t i = 0; i < jobs.size(); ++i) EXPECT_EQ(failures[i], "") << jobs[i].what;
}

}  // namespace
}  // namespace brimol::qr
