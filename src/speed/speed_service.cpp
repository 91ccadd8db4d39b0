#include "speed/speed_service.h"

#include <algorithm>
#include <cstring>

#include <curl/curl.h>

#include "common/random.h"

namespace brimol {

namespace {

constexpr const char* kDownloadPath = "/__down?bytes=26214400";  // 25 MiB per request
constexpr const char* kUploadPath = "/__up";
constexpr long kReadSize = 64 * 1024;     // bytes taken from the socket per read
constexpr size_t kUploadBlock = 64 * 1024;  // random bytes repeated as the upload body

CURL* handle(void* curl) { return static_cast<CURL*>(curl); }

bool curlReady() {
  static const CURLcode initialised = curl_global_init(CURL_GLOBAL_DEFAULT);
  return initialised == CURLE_OK;
}

// Whether a transfer got an answer (a status line), whatever became of the
// body afterwards.
Status answered(CURL* curl, CURLcode code) {
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  if (status > 0) return {};
  return Error(curl_easy_strerror(code));
}

size_t discard(char*, size_t size, size_t n, void*) { return size * n; }

struct DownloadSink {
  const Clock& clock;
  const Instant& deadline;
  std::atomic<int64_t>& moved;
};

size_t countDownloaded(char*, size_t size, size_t n, void* sink) {
  auto& s = *static_cast<DownloadSink*>(sink);
  const size_t bytes = size * n;
  s.moved.fetch_add(static_cast<int64_t>(bytes), std::memory_order_relaxed);
  // Refusing the bytes ends the transfer before the next read; the rest of
  // the body is left unread and the connection is closed.
  if (s.clock.now() >= s.deadline) return CURL_WRITEFUNC_ERROR;
  return bytes;
}

struct UploadSource {
  const Clock& clock;
  const Instant& deadline;
  std::atomic<int64_t>& moved;
  const std::string block = randomBytes(kUploadBlock);
  size_t offset = 0;  // where the next piece of the block starts
};

// libcurl asks for the next piece of the body only as it sends, so the
// count follows the bytes handed to the connection.
size_t supplyUpload(char* buffer, size_t size, size_t n, void* source) {
  auto& s = *static_cast<UploadSource*>(source);
  if (s.clock.now() >= s.deadline) return 0;  // ends the body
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
  if (!curlReady()) return Error("cannot make an HTTP request");
  CURLU* url = curl_url();
  if (url == nullptr) return Error("cannot make an HTTP request");
  char* port = nullptr;
  // The probe connects to the service's own port but speaks nothing on it:
  // a plain http URL with CONNECT_ONLY stops once TCP is established,
  // before any TLS handshake.
  bool parsed = curl_url_set(url, CURLUPART_URL, settings.baseUrl.c_str(), 0) == CURLUE_OK &&
                curl_url_get(url, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK &&
                curl_url_set(url, CURLUPART_SCHEME, "http", 0) == CURLUE_OK &&
                curl_url_set(url, CURLUPART_PORT, port, 0) == CURLUE_OK;
  curl_free(port);
  if (!parsed) {
    curl_url_cleanup(url);
    return Error("bad speed-test address: " + settings.baseUrl);
  }
  CURL* curl = curl_easy_init();
  if (curl == nullptr) {
    curl_url_cleanup(url);
    return Error("cannot make an HTTP request");
  }
  curl_easy_setopt(curl, CURLOPT_CURLU, url);
  curl_easy_setopt(curl, CURLOPT_CONNECT_ONLY, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.probeTimeout.count()));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(settings.probeTimeout.count()));
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  const CURLcode code = curl_easy_perform(curl);
  curl_off_t micros = 0;
  curl_easy_getinfo(curl, CURLINFO_CONNECT_TIME_T, &micros);
  curl_easy_cleanup(curl);  // closes the connection
  curl_url_cleanup(url);
  if (code != CURLE_OK) return Error(curl_easy_strerror(code));
  return std::chrono::microseconds(micros);
}

SpeedConnection::SpeedConnection(const SpeedSettings& settings)
    : settings_(settings), curl_(curlReady() ? curl_easy_init() : nullptr) {}

SpeedConnection::~SpeedConnection() { curl_easy_cleanup(handle(curl_)); }

// Every request starts from libcurl's defaults; the open connection and the
// TLS session survive the reset and serve the next request.
void SpeedConnection::prepare(const std::string& url) {
  CURL* curl = handle(curl_);
  curl_easy_reset(curl);
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(settings_.requestTimeout.count()));
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, kReadSize);
}

Status SpeedConnection::download(const Clock& clock, const Instant& deadline,
                                 std::atomic<int64_t>& moved) {
  CURL* curl = handle(curl_);
  if (curl == nullptr) return Error("cannot make an HTTP request");
  prepare(settings_.baseUrl + kDownloadPath);
  DownloadSink sink{clock, deadline, moved};
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, countDownloaded);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  return answered(curl, curl_easy_perform(curl));
}

Status SpeedConnection::upload(const Clock& clock, const Instant& deadline,
                               std::atomic<int64_t>& moved) {
  CURL* curl = handle(curl_);
  if (curl == nullptr) return Error("cannot make an HTTP request");
  prepare(settings_.baseUrl + kUploadPath);
  UploadSource source{clock, deadline, moved};
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/octet-stream");
  // No "Expect: 100-continue" round trip before the body.
  headers = curl_slist_append(headers, "Expect:");
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(-1));  // unknown length
  curl_easy_setopt(curl, CURLOPT_READFUNCTION, supplyUpload);
  curl_easy_setopt(curl, CURLOPT_READDATA, &source);
  curl_easy_setopt(curl, CURLOPT_UPLOAD_BUFFERSIZE, static_cast<long>(kUploadBlock));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
  const Status result = answered(curl, curl_easy_perform(curl));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  curl_slist_free_all(headers);
  return result;
}

Result<std::string> SpeedConnection::get(std::string_view path, size_t maxBytes) {
  CURL* curl = handle(curl_);
  if (curl == nullptr) return Error("cannot make an HTTP request");
  prepare(settings_.baseUrl + std::string(path));
  BoundedBody body{{}, maxBytes};
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  const CURLcode code = curl_easy_perform(curl);
  if (code != CURLE_OK) return Error(curl_easy_strerror(code));
  return std::move(body.text);
}

}  // namespace brimol
