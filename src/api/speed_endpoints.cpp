#include "api/speed_endpoints.h"

#include <charconv>
#include <string>

#include "api/access_guards.h"

namespace brimol {

namespace {

constexpr int64_t kMaxDownload = int64_t{1} << 30;
constexpr int64_t kOutOfRangeDownload = 25 * 1024 * 1024;

}  // namespace

uint64_t downloadSize(std::string_view query) {
  const std::string text = queryValue(query, "bytes");
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty() || digits[0] < '0' || digits[0] > '9') return 0;
  uint64_t magnitude = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  if (error == std::errc::result_out_of_range) {
    // Out of range only when all of it is digits; else it is malformed.
    const bool allDigits = digits.find_first_not_of("0123456789") == std::string_view::npos;
    return allDigits ? kOutOfRangeDownload : 0;
  }
  if (end != digits.data() + digits.size()) return 0;
  if (negative && magnitude != 0) return kOutOfRangeDownload;
  if (magnitude > static_cast<uint64_t>(kMaxDownload)) return kOutOfRangeDownload;
  return magnitude;
}

HttpReply handleSpeedDown(const HttpRequest& request) {
  HttpReply reply;
  reply.contentType = "application/octet-stream";
  reply.zeroBytes = downloadSize(request.query);
  return reply;
}

HttpReply handleSpeedUp(const HttpRequest&) { return {}; }

}  // namespace brimol
