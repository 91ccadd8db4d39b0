#include "notify/http_client.h"

#include <algorithm>
#include <charconv>
#include <string_view>

#include "common/ascii_case.h"
#include "common/control_characters.h"
#include "common/white_space.h"
#include "platform/curl_list.h"
#include "platform/curl_transfer.h"

namespace brimol {

namespace {

// Retry-After's delay-seconds form: digits alone, white space around them.
std::optional<std::chrono::seconds> delaySeconds(std::string_view value) {
  value = trimmedWhiteSpace(value);
  int64_t seconds = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), seconds);
  if (value.empty() || value.front() == '-' || error != std::errc() || end != value.data() + value.size()) {
    return std::nullopt;
  }
  return std::chrono::seconds(seconds);
}

// What the callbacks collect of the response while it comes in.
struct Incoming {
  HttpResponse response;
  bool headersIn = false;  // the final response's headers came in whole
};

// The status of a status line, "HTTP/1.1 429 Too Many Requests" or
// "HTTP/2 429"; 0 when it has none.
int statusOf(std::string_view statusLine) {
  const size_t space = statusLine.find(' ');
  if (space == std::string_view::npos) return 0;
  const std::string_view digits = statusLine.substr(space + 1, 3);
  int status = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), status);
  return error == std::errc() && end == digits.data() + 3 ? status : 0;
}

size_t readHeader(char* data, size_t size, size_t count, void* incoming) {
  Incoming& in = *static_cast<Incoming*>(incoming);
  const std::string_view line(data, size * count);
  constexpr std::string_view kRetryAfter = "retry-after:";
  if (line.starts_with("HTTP/")) {
    // Each response (an interim 1xx, then the final one) starts with its
    // status line; only the final one's headers count.
    in.response.status = statusOf(line);
    in.response.retryAfter.reset();
  } else if (trimmedWhiteSpace(line).empty()) {
    in.headersIn = in.response.status >= 200;
  } else if (line.size() >= kRetryAfter.size() &&
             equalsIgnoringAsciiCase(line.substr(0, kRetryAfter.size()), kRetryAfter)) {
    in.response.retryAfter = delaySeconds(line.substr(kRetryAfter.size()));
  }
  return size * count;
}

// Keeps the body's first kHttpBodyKept bytes; refusing more ends the
// transfer, which is all that is wanted of it then.
size_t readBody(char* data, size_t size, size_t count, void* incoming) {
  std::string& body = static_cast<Incoming*>(incoming)->response.body;
  const size_t n = size * count;
  const size_t room = kHttpBodyKept - body.size();
  body.append(data, std::min(n, room));
  return n <= room ? n : 0;
}

}  // namespace

Result<HttpResponse> HttpClient::post(const std::string& url, const std::string& contentType, const std::string& body,
                                      const std::vector<std::string>& headers) const {
  // libcurl sends header lines as they are: a line break in one would start
  // a header, or a body, of its own.
  for (const std::string& header : headers) {
    if (hasControlCharacter(header)) return Error(ErrorCode::badInput, "a request header holds a control character");
  }
  CurlTransfer transfer("http,https");
  CurlList headerList;
  if (!transfer.ok() || !headerList.append("Content-Type: " + contentType) ||
      // Without this libcurl may hold a larger body back for a second,
      // waiting for a "100 Continue" that many servers never send.
      !headerList.append("Expect:")) {
    return Error("cannot make an HTTP request");
  }
  for (const std::string& header : headers) {
    if (!headerList.append(header)) return Error("cannot make an HTTP request");
  }
  Incoming incoming;
  CURL* curl = transfer.handle();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_.count()));
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headerList.get());
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, readHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &incoming);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, readBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &incoming);

  const CURLcode code = transfer.perform();
  // Any failure after the final response's headers (a body cut short here,
  // a peer that stalls or drops it) leaves the answer standing.
  if (incoming.headersIn) return std::move(incoming.response);
  if (code == CURLE_UNSUPPORTED_PROTOCOL || code == CURLE_URL_MALFORMAT) {
    return Error(ErrorCode::badInput, transfer.error(code));
  }
  return Error(transfer.error(code));
}

}  // namespace brimol
