/*
 * Fetches the running agent's pairing facts from its loopback HTTPS endpoint with libcurl and
 * decodes the JSON reply into a LocalPair. A write callback gathers the reply into one string and
 * caps its size. The string then goes to the same decoder that decodeLocalPair uses, and that
 * decoder reads each field through decodeFields.
 */
#include "app/local_pair.h"

#include <chrono>

#include "api/json_body.h"
#include "platform/curl_transfer.h"

namespace brimol {

namespace {

constexpr std::chrono::milliseconds kFetchTimeout{3000};
// Far more than the endpoint's reply (a QR code's SVG and a few texts).
constexpr size_t kMaxReplyBytes = 1024 * 1024;

size_t collectReply(char* data, size_t size, size_t count, void* user) {
  auto* body = static_cast<std::string*>(user);
  const size_t bytes = size * count;
  // The cap applies to the running total, not each chunk. For example, 1,048,000 bytes held plus a
  // 1,000-byte chunk is 1,049,000, over 1,048,576, so the transfer stops.
  if (body->size() + bytes > kMaxReplyBytes) return 0;  // ends the transfer with an error
  body->append(data, bytes);
  return bytes;
}

}  // namespace

// Found by the decoder through the record's namespace.
void decodeFields(JsonFields& in, LocalPair& r) {
  in.read("code", r.code);
  in.read("fingerprint", r.fingerprint);
  in.read("hosts", r.hosts);
  in.read("payload", r.payload);
  in.read("name", r.name);
  in.read("port", r.port);
}

Result<LocalPair> decodeLocalPair(std::string_view body) { return decodeJsonBody<LocalPair>(body); }

Result<LocalPair> fetchLocalPair(int port) {
  CurlTransfer transfer("https");
  if (!transfer.ok()) return Error("cannot set up an HTTPS request");
  CURL* curl = transfer.handle();
  // The address is written out, so no name is resolved and only the IPv4 loopback is asked.
  const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/local/pair";
  std::string body;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(kFetchTimeout.count()));
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collectReply);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  if (const CURLcode code = transfer.perform(); code != CURLE_OK) return Error(transfer.error(code));
  return decodeLocalPair(body);
}

}  // namespace brimol
