/*
 * Serves the speed test. downloadSize turns the query's "bytes" value into a count: malformed
 * input gives 0, and values out of range give 25 MiB. handleSpeedDown wraps that count in a
 * ZeroBytes body, which hands out slices of one static zeroed buffer until the count is reached.
 * The upload handler returns a default reply.
 */
#include "api/speed_endpoints.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <memory>
#include <string>

#include "api/access_guards.h"

namespace brimol {

namespace {

// 1 GiB = 1073741824 bytes, the largest count accepted.
constexpr int64_t kMaxDownload = int64_t{1} << 30;
// 25 × 1024 × 1024 = 26214400 bytes.
constexpr int64_t kOutOfRangeDownload = 25 * 1024 * 1024;

// The download's source: zero bytes from one buffer that is never written,
// shared by every download.
constexpr size_t kZeroChunk = 256 * 1024;
const std::array<char, kZeroChunk> kZeros{};

class ZeroBytes final : public StreamedBody {
 public:
  explicit ZeroBytes(uint64_t size) : size_(size) {}
  uint64_t size() const override { return size_; }
  std::span<const char> next(size_t most) override {
    // Each slice is the smallest of the caller's limit, the buffer size and what is left. For size
    // 1000 and most 300 the slices are 300, 300, 300, 100, and then 0, which ends the stream.
    const size_t n = static_cast<size_t>(std::min<uint64_t>({most, kZeroChunk, size_ - sent_}));
    sent_ += n;
    return {kZeros.data(), n};
  }

 private:
  uint64_t size_;
  uint64_t sent_ = 0;
};

}  // namespace

uint64_t downloadSize(std::string_view query) {
  const std::string text = queryValue(query, "bytes");
  std::string_view digits = text;
  bool negative = false;
  // from_chars into an unsigned value takes no sign, so the sign is removed here and remembered.
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  // A digit must come first, so " 5", "+-5" and "" all give 0.
  if (digits.empty() || digits[0] < '0' || digits[0] > '9') return 0;
  uint64_t magnitude = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  if (error == std::errc::result_out_of_range) {
    // Out of range only when all of it is digits; else it is malformed.
    const bool allDigits = digits.find_first_not_of("0123456789") == std::string_view::npos;
    return allDigits ? kOutOfRangeDownload : 0;
  }
  if (end != digits.data() + digits.size()) return 0;
  // "-0" passes as 0; every other negative count gets 25 MiB.
  if (negative && magnitude != 0) return kOutOfRangeDownload;
  if (magnitude > static_cast<uint64_t>(kMaxDownload)) return kOutOfRangeDownload;
  return magnitude;
}

HttpReply handleSpeedDown(const HttpRequest& request) {
  HttpReply reply;
  reply.contentType = "application/octet-stream";
  reply.streamed = std::make_shared<ZeroBytes>(downloadSize(request.query));
  return reply;
}

HttpReply handleSpeedUp(const HttpRequest&) { return {}; }

}  // namespace brimol
