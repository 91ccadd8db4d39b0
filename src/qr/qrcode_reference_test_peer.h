// Debian's python3-qrcode as an outside reference for the QR encoder, for the
// tests and the benchmark only (nothing in the agent includes this). It runs
// /usr/bin/python3 through the Tools seam on files in a directory, so that
// arbitrary bytes reach it unchanged.
#pragma once

#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/owner_only_files.h"
#include "platform/tools.h"

namespace brimol::qr {

// The interpreter Debian's python3-qrcode is installed for (a python3 found
// first on the PATH may be another one).
inline constexpr const char* kReferencePython = "/usr/bin/python3";

// Reads DIR/manifest, one symbol per line: "NAME VERSION MASK". For each it
// reads the bytes of DIR/NAME.bin and makes the symbol with python3-qrcode
// as level L, the given version and mask, one byte-mode segment, no border,
// then writes:
//   NAME.matrix  Size lines of Size characters, "1" dark, "0" light;
//   NAME.fit     the version python3-qrcode itself would choose;
//   NAME.term    print_ascii(invert=True) with a border of 2 (UTF-8);
//   NAME.time    with --time only: median, min and max seconds per symbol
//                over timeit repeats, the number per repeat and the repeats;
//   NAME.error   instead of all these when python3-qrcode raised ValueError:
//                version 7.4 (Debian 12) fails with "glog(0)" on any symbol
//                with a block whose data codewords are all zero, upstream
//                issue lincolnloop/python-qrcode#330, fixed after 8.2.
inline constexpr std::string_view kReferenceScript = R"PY(
import io, os, sys, timeit
import qrcode
from qrcode.constants import ERROR_CORRECT_L
from qrcode.util import MODE_8BIT_BYTE, QRData

def make(data, version, mask, border=0):
    qr = qrcode.QRCode(version=version, error_correction=ERROR_CORRECT_L,
                       border=border, mask_pattern=mask)
    qr.add_data(QRData(data, mode=MODE_8BIT_BYTE, check_data=False))
    qr.make(fit=False)
    return qr

def fit(data):
    qr = qrcode.QRCode(error_correction=ERROR_CORRECT_L, border=0)
    qr.add_data(QRData(data, mode=MODE_8BIT_BYTE, check_data=False))
    return qr.best_fit()

def write(path, text):
    with open(path, "w", encoding="utf-8", newline="") as f:
        f.write(text)

directory, timing = sys.argv[1], "--time" in sys.argv[2:]
with open(os.path.join(directory, "manifest")) as f:
    jobs = [line.split() for line in f if line.strip()]
for name, version, mask in jobs:
    version, mask = int(version), int(mask)
    base = os.path.join(directory, name)
    with open(base + ".bin", "rb") as f:
        data = f.read()
    try:
        qr = make(data, version, mask)
    except ValueError as e:  # python3-qrcode 7.4 fails on an all-zero block
        write(base + ".error", "%s\n" % e)
        continue
    write(base + ".matrix", "".join(
        "".join("1" if m else "0" for m in row) + "\n" for row in qr.modules))
    write(base + ".fit", "%d\n" % fit(data))
    out = io.StringIO()
    make(data, version, mask, border=2).print_ascii(out=out, invert=True)
    write(base + ".term", out.getvalue())
    if timing:
        timer = timeit.Timer(lambda: make(data, version, mask))
        number, _ = timer.autorange()
        per = sorted(t / number for t in timer.repeat(repeat=7, number=number))
        write(base + ".time", "%.9f %.9f %.9f %d %d\n" % (
            per[len(per) // 2], per[0], per[-1], number, len(per)))
)PY";

struct ReferenceJob {
  std::string name;  // a file name stem: letters, digits, "_" and "-"
  std::string bytes;
  int version = 0;
  int mask = 3;
};

struct ReferenceSymbol {
  std::string error;                // python3-qrcode could not make it; nothing else is set
  std::vector<std::string> matrix;  // rows of "0"/"1"
  int fitVersion = 0;
  std::string terminal;  // print_ascii(invert=True), border 2
  // With timing only: seconds per symbol.
  double medianSeconds = 0, minSeconds = 0, maxSeconds = 0;
  int number = 0, repeats = 0;
};

namespace reference_detail {

inline bool writeBytes(const std::string& path, std::string_view bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(f.flush());
}

inline std::optional<std::string> readBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

}  // namespace reference_detail

// Whether /usr/bin/python3 can import qrcode; `why` says what is missing.
inline bool referenceAvailable(Tools& tools, std::string* why) {
  const ToolRun r = tools.run({kReferencePython, "-c", "import qrcode"});
  if (r.startError || r.exitStatus != 0) {
    if (why) *why = std::string(kReferencePython) + " cannot import qrcode (install python3-qrcode)";
    return false;
  }
  return true;
}

// Makes every job's symbol with python3-qrcode in `dir` (a scratch
// directory). Returns one symbol per job, in order, or an error that carries
// the interpreter's output.
inline Result<std::vector<ReferenceSymbol>> makeReferenceSymbols(Tools& tools, const std::string& dir,
                                                                 const std::vector<ReferenceJob>& jobs,
                                                                 bool timing = false) {
  using reference_detail::readBytes;
  using reference_detail::writeBytes;
  std::string manifest;
  for (const ReferenceJob& job : jobs) {
    if (!writeBytes(joinPath(dir, job.name + ".bin"), job.bytes)) {
      return Error("cannot write " + job.name + ".bin");
    }
    manifest += job.name + " " + std::to_string(job.version) + " " + std::to_string(job.mask) + "\n";
  }
  const std::string script = joinPath(dir, "qrcode_reference.py");
  if (!writeBytes(joinPath(dir, "manifest"), manifest) || !writeBytes(script, kReferenceScript)) {
    return Error("cannot write the reference script");
  }
  std::vector<std::string> argv = {kReferencePython, script, dir};
  if (timing) argv.push_back("--time");
  const ToolRun r = tools.run(argv);
  if (r.startError) return *r.startError;
  if (r.exitStatus != 0) return Error("python3-qrcode failed: " + r.output);

  std::vector<ReferenceSymbol> out;
  for (const ReferenceJob& job : jobs) {
    const std::string base = joinPath(dir, job.name);
    ReferenceSymbol s;
    if (const auto error = readBytes(base + ".error")) {
      s.error = *error;
      out.push_back(std::move(s));
      continue;
    }
    const auto matrix = readBytes(base + ".matrix");
    const auto fit = readBytes(base + ".fit");
    const auto term = readBytes(base + ".term");
    if (!matrix || !fit || !term) return Error("python3-qrcode wrote no result for " + job.name);
    std::istringstream rows(*matrix);
    for (std::string row; std::getline(rows, row);) s.matrix.push_back(row);
    s.fitVersion = std::stoi(*fit);
    s.terminal = *term;
    if (timing) {
      const auto time = readBytes(base + ".time");
      if (!time) return Error("python3-qrcode wrote no timing for " + job.name);
      std::istringstream in(*time);
      in >> s.medianSeconds >> s.minSeconds >> s.maxSeconds >> s.number >> s.repeats;
    }
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace brimol::qr
