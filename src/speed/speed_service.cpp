#include "speed/speed_service.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include <curl/curl.h>

#include "common/random.h"
#include "platform/curl_list.h"
#include "platform/curl_transfer.h"

namespace brimol {

namespace {

constexpr const char* kDownloadPath = "/__down?bytes=26214400";  // 25 MiB per request
constexpr const char* kUploadPath = "/__up";
constexpr long kReadSize = 64 * 1024;       // bytes taken from the socket per read
constexpr size_t kUploadBlock = 64 * 1024;  // random bytes repeated as the upload body

constexpr const char* kServiceProtocols = "http,https";

using CurlUrl = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

// Whether a transfer got an answer (a status line), whatever became of the
// body afterwards.
Status answered(const CurlTransfer& transfer, CURLcode code) {
  if (transfer.responseStatus() > 0) return {};
  return Error(transfer.error(code));
}

size_t discard(char*, size_t size, size_t n, void*) { return size * n; }

struct DownloadSink {
  const Clock& clock;
  SteadyTime deadline;
  std::atomic<int64_t>& moved;
};

size_t countDownloaded(char*, size_t size, size_t n, void* sink) {
  auto& s = *static_cast<DownloadSink*>(sink);
  const size_t bytes = size * n;
  s.moved.fetch_add(static_cast<int64_t>(bytes), std::memory_order_relaxed);
  // Refusing the bytes ends the transfer before the next read; the rest of
  // the body is left unread and the connection is closed.
  if (s.clock.steadyNow() >= s.deadline) return CURL_WRITEFUNC_ERROR;
  return bytes;
}

struct UploadSource {
  const Clock& clock;
  SteadyTime deadline;
  std::atomic<int64_t>& moved;
  const std::string block = randomBytes(kUploadBlock);
  size_t offset = 0;  // where the next piece of the block starts
};

// libcurl asks for the next piece of the body only as it sends, so the
// count follows the bytes handed to the connection.
size_t supplyUpload(char* buffer, size_t size, size_t n, void* source) {
  auto& s = *static_cast<UploadSource*>(source);
  if (s.clock.steadyNow() >= s.deadline) return 0;  // ends the body
  const size_t bytes = std::min(size * n, s.block.size() - s.offset);
  std::memcpy(buffer, s.block.data() + s.offset, bytes);
  s.offset = (s.offset + bytes) % s.block.size();
  s.moved.fetch_add(static_cast<int64_t>(bytes), std::memory_order_relaxed);
  return bytes;
}

struct BoundedBody {
  std::string text;
  size_t maxBytes;
};

size_t collect(char* data, size_t size, size_t n, void* body) {
  auto& b = *static_cast<BoundedBody*>(body);
  const size_t bytes = size * n;
  if (b.text.size() + bytes > b.maxBytes) return CURL_WRITEFUNC_ERROR;
  b.text.append(data, bytes);
  return bytes;
}

}  // namespace

Result<std::chrono::microseconds> connectTime(const SpeedSettings& settings) {
  CurlUrl url(curl_url(), curl_url_cleanup);
  if (url == nullptr) return Error("cannot make an HTTP request");
  char* port = nullptr;
  // The probe connects to the service's own port but speaks nothing on it:
  // a plain http URL with CONNECT_ONLY stops once TCP is established,
  // before any TLS handshake.
  const bool parsed = curl_url_set(url.get(), CURLUPART_URL, settings.baseUrl.c_str(), 0) == CURLUE_OK &&
                      curl_url_get(url.get(), CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK &&
                      curl_url_set(url.get(), CURLUPART_SCHEME, "http", 0) == CURLUE_OK &&
                      curl_url_set(url.get(), CURLUPART_PORT, port, 0) == CURLUE_OK;
  curl_free(port);
  if (!parsed) return Error("bad speed-test address: " + settings.baseUrl);
  // Made after the URL, which it refers to, so that it goes first; its
  // going closes the connection.
  CurlTransfer transfer("http");
  if (!transfer.ok()) return Error("cannot make an HTTP request");
  CURL* curl = transfer.handle();
  curl_easy_setopt(curl, CURLOPT_CURLU, url.get());
  curl_easy_setopt(curl, CURLOPT_CONNECT_ONLY, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.probeTimeout.count()));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(settings.probeTimeout.count()));
  const CURLcode code = transfer.perform();
  if (code != CURLE_OK) return Error(transfer.error(code));
  curl_off_t micros = 0;
  curl_easy_getinfo(curl, CURLINFO_CONNECT_TIME_T, &micros);
  return std::chrono::microseconds(micros);
}

SpeedConnection::SpeedConnection(const SpeedSettings& settings)
    : settings_(settings), transfer_(std::make_unique<CurlTransfer>(kServiceProtocols)) {}

SpeedConnection::~SpeedConnection() = default;

// Every request starts from libcurl's defaults and the shared settings; the
// open connection and the TLS session survive the reset and serve the next
// request.
bool SpeedConnection::prepare(const std::string& url) {
  if (!transfer_->ok() || !transfer_->reset()) return false;
  CURL* curl = transfer_->handle();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(settings_.requestTimeout.count()));
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, kReadSize);
  return true;
}

Status SpeedConnection::download(const Clock& clock, SteadyTime deadline, std::atomic<int64_t>& moved) {
  if (!prepare(settings_.baseUrl + kDownloadPath)) return Error("cannot make an HTTP request");
  CURL* curl = transfer_->handle();
  DownloadSink sink{clock, deadline, moved};
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, countDownloaded);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  return answered(*transfer_, transfer_->perform());
}

Status SpeedConnection::upload(const Clock& clock, SteadyTime deadline, std::atomic<int64_t>& moved) {
  CurlList headers;
  if (!prepare(settings_.baseUrl + kUploadPath) || !headers.append("Content-Type: application/octet-stream") ||
      // No "Expect: 100-continue" round trip before the body.
      !headers.append("Expect:")) {
    return Error("cannot make an HTTP request");
  }
  CURL* curl = transfer_->handle();
  UploadSource source{clock, deadline, moved};
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(-1));  // unknown length
  curl_easy_setopt(curl, CURLOPT_READFUNCTION, supplyUpload);
  curl_easy_setopt(curl, CURLOPT_READDATA, &source);
  curl_easy_setopt(curl, CURLOPT_UPLOAD_BUFFERSIZE, static_cast<long>(kUploadBlock));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
  const Status result = answered(*transfer_, transfer_->perform());
  // The list goes when this call returns; the handle outlives it.
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  return result;
}

Result<std::string> SpeedConnection::get(std::string_view path, size_t maxBytes) {
  if (!prepare(settings_.baseUrl + std::string(path))) return Error("cannot make an HTTP request");
  CURL* curl = transfer_->handle();
  BoundedBody body{{}, maxBytes};
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  const CURLcode code = transfer_->perform();
  if (code != CURLE_OK) return Error(transfer_->error(code));
  return std::move(body.text);
}

}  // namespace brimol
