#include "monitor/vendor_table.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <numeric>
#include <utility>

#define ZLIB_CONST
#include <zlib.h>

#include "common/hex.h"
#include "platform/free_memory.h"

namespace brimol {
namespace {

constexpr size_t kInflateChunkBytes = 64 * 1024;
// Name offsets are 32-bit to keep the table small; the real table's names
// take well under a megabyte.
constexpr size_t kMaxNameBytes = std::numeric_limits<uint32_t>::max();

// The length of the text that gzip data holds, from the trailer of its last
// member (modulo 4 GiB); 0 when the data is too short to have one.
size_t gzipTextBytesHint(std::string_view gzipBytes) {
  constexpr size_t kSmallestMember = 18;  // 10 bytes of header, 8 of trailer
  if (gzipBytes.size() < kSmallestMember) return 0;
  const auto* end = reinterpret_cast<const unsigned char*>(gzipBytes.data() + gzipBytes.size());
  return static_cast<size_t>(end[-4]) | static_cast<size_t>(end[-3]) << 8 | static_cast<size_t>(end[-2]) << 16 |
         static_cast<size_t>(end[-1]) << 24;
}

}  // namespace

// Gathers rows in the order of the text while it streams in, straight into
// the table's arrays; only a text out of order or with a repeated prefix
// needs a sorting pass at the end.
class VendorTable::Builder {
 public:
  // `textBytesHint`: the expected length of the text, to reserve room once
  // instead of growing (and copying) the arrays step by step; build() gives
  // back what the rows did not take.
  explicit Builder(size_t textBytesHint) {
    const size_t hint = std::min(textBytesHint, kMaxReservedTextBytes);
    table_.names_.reserve(hint);
    // A row's line is at least eight bytes and its line end one more.
    table_.prefixes_.reserve(hint / 9 + 1);
    table_.nameStarts_.reserve(hint / 9 + 2);
  }

  // Takes the next piece of text. False when the loading must end: a line
  // grew beyond kMaxLineBytes, or the names beyond kMaxNameBytes.
  bool feed(std::string_view text) {
    while (!text.empty()) {
      const size_t end = text.find('\n');
      const std::string_view piece = text.substr(0, end);
      if (partial_.size() + piece.size() > kMaxLineBytes) return false;
      if (end == std::string_view::npos) {
        partial_.append(piece);
        return true;
      }
      bool fits;
      if (partial_.empty()) {
        fits = addLine(piece);
      } else {
        partial_.append(piece);
        fits = addLine(partial_);
        partial_.clear();
      }
      if (!fits) return false;
      text.remove_prefix(end + 1);
    }
    return true;
  }

  // The text ended cleanly, so a last line without a line end is complete.
  void finish() {
    if (!partial_.empty()) addLine(partial_);
    partial_.clear();
  }

  VendorTable build() && {
    if (table_.prefixes_.empty()) return {};
    table_.nameStarts_.push_back(static_cast<uint32_t>(table_.names_.size()));
    if (ascending_) {
      // The table lives as long as the program: give back the room the
      // hint reserved beyond what the rows took.
      table_.prefixes_.shrink_to_fit();
      table_.nameStarts_.shrink_to_fit();
      table_.names_.shrink_to_fit();
      return std::move(table_);
    }

    // For a prefix listed more than once the later line wins: after a stable
    // sort it is the last of its run.
    const VendorTable& read = table_;
    std::vector<uint32_t> order(read.prefixes_.size());
    std::iota(order.begin(), order.end(), 0u);
    std::stable_sort(order.begin(), order.end(),
                     [&](uint32_t a, uint32_t b) { return read.prefixes_[a] < read.prefixes_[b]; });
    VendorTable sorted;
    for (size_t k = 0; k < order.size(); ++k) {
      const uint32_t i = order[k];
      if (k + 1 < order.size() && read.prefixes_[order[k + 1]] == read.prefixes_[i]) continue;
      sorted.prefixes_.push_back(read.prefixes_[i]);
      sorted.nameStarts_.push_back(static_cast<uint32_t>(sorted.names_.size()));
      sorted.names_.append(read.names_, read.nameStarts_[i], read.nameStarts_[i + 1] - read.nameStarts_[i]);
    }
    sorted.nameStarts_.push_back(static_cast<uint32_t>(sorted.names_.size()));
    return sorted;
  }

 private:
  // The real text is under a megabyte; a length read from damaged data must
  // not reserve more than this.
  static constexpr size_t kMaxReservedTextBytes = 16 * 1024 * 1024;

  // Keeps the line as a row when it is one. False when the names would
  // outgrow kMaxNameBytes.
  bool addLine(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() <= 7 || line[6] != '\t') return true;
    uint32_t prefix = 0;
    for (size_t i = 0; i < 6; ++i) {
      const char c = line[i];
      // Keys in any other form than upper-case digits could never match a
      // lookup, so they are not kept.
      if (c >= 'a' && c <= 'f') return true;
      const int value = hexDigitValue(c);
      if (value < 0) return true;
      prefix = prefix << 4 | static_cast<uint32_t>(value);
    }
    const std::string_view name = line.substr(7);
    if (table_.names_.size() + name.size() > kMaxNameBytes) return false;
    if (!table_.prefixes_.empty() && prefix <= table_.prefixes_.back()) ascending_ = false;
    table_.prefixes_.push_back(prefix);
    table_.nameStarts_.push_back(static_cast<uint32_t>(table_.names_.size()));
    table_.names_.append(name);
    return true;
  }

  // Rows in the order of the text; nameStarts_ without its final entry
  // until build().
  VendorTable table_;
  bool ascending_ = true;  // each prefix greater than the one before
  std::string partial_;    // the line being read, up to the end of the text so far
};

VendorTable VendorTable::fromGzip(std::string_view gzipBytes) {
  Builder builder(gzipTextBytesHint(gzipBytes));
  z_stream zs{};
  // 16 + MAX_WBITS: a gzip wrapper, nothing else; zlib checks its header,
  // its CRC-32 and its length.
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return {};

  // zlib counts input in uInt, so larger data is handed over in slices.
  std::string_view input = gzipBytes;
  auto handOver = [&] {
    const size_t n = std::min<size_t>(input.size(), std::numeric_limits<uInt>::max());
    zs.next_in = reinterpret_cast<const Bytef*>(input.data());
    zs.avail_in = static_cast<uInt>(n);
    input.remove_prefix(n);
  };
  handOver();

  const auto out = std::make_unique<char[]>(kInflateChunkBytes);
  bool endedCleanly = false;
  for (;;) {
    zs.next_out = reinterpret_cast<Bytef*>(out.get());
    zs.avail_out = static_cast<uInt>(kInflateChunkBytes);
    const int rc = inflate(&zs, Z_NO_FLUSH);
    if (!builder.feed({out.get(), kInflateChunkBytes - zs.avail_out})) break;
    if (rc == Z_STREAM_END) {
      if (zs.avail_in == 0 && input.empty()) {
        endedCleanly = true;
        break;
      }
      // Another gzip member follows; its text continues this one's.
      if (inflateReset(&zs) != Z_OK) break;
    } else if (rc != Z_OK) {
      break;  // a bad header, damaged or truncated data, or no memory
    }
    if (zs.avail_in == 0) handOver();
  }
  inflateEnd(&zs);
  if (endedCleanly) builder.finish();
  return std::move(builder).build();
}

std::string_view VendorTable::find(uint32_t prefix) const {
  const auto it = std::lower_bound(prefixes_.begin(), prefixes_.end(), prefix);
  if (it == prefixes_.end() || *it != prefix) return {};
  const size_t i = static_cast<size_t>(it - prefixes_.begin());
  return std::string_view(names_).substr(nameStarts_[i], nameStarts_[i + 1] - nameStarts_[i]);
}

std::string VendorTable::lookup(std::string_view mac) const {
  uint32_t prefix = 0;
  int digits = 0;
  for (const char c : mac) {
    const int value = hexDigitValue(c);
    if (value < 0) continue;
    prefix = prefix << 4 | static_cast<uint32_t>(value);
    if (++digits == 6) break;
  }
  if (digits < 6) return {};
  // The locally administered bit of the first byte: such addresses are
  // made up by the device (randomised for privacy) and owned by no one.
  if (prefix & (0x02u << 16)) return std::string(kPrivateMacVendor);
  return std::string(find(prefix));
}

const VendorTable& builtInVendorTable() {
  // Decompressed on first use only: most runs of the program never look a
  // vendor up, and the others pay for it once. The 340 KB of gzip are read
  // this once, so their pages need not stay resident after it.
  static const VendorTable table = [] {
    VendorTable built = VendorTable::fromGzip(builtInVendorTableGzip());
    releaseReadOnlyPages(builtInVendorTableGzip());
    return built;
  }();
  return table;
}

std::string vendorOf(std::string_view mac) { return builtInVendorTable().lookup(mac); }

}  // namespace brimol
