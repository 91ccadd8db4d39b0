/*
 * Builds the Content-Security-Policy for a page and the reply that carries it. pagePolicy finds
 * the first bare <script> and <style> blocks. It hashes each block's body with SHA-256 and
 * base64-encodes the digest as a CSP hash source. pageReply attaches whatever policy it is given.
 */
#include "http/page_reply.h"

#include <openssl/evp.h>

#include <fmt/core.h>

#include "common/sha256.h"

namespace brimol {

namespace {

std::string base64(std::string_view bytes) {
  // EVP_EncodeBlock writes 4 characters per 3 input bytes, padding the last group, plus a
  // terminating NUL: a 32-byte digest needs 4*11+1 = 45 chars, 44 are written, and the resize
  // drops the NUL.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int written =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                      reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(written));
  return out;
}

// The CSP source that admits the first inline block `<tag>…</tag>` of
// `html` as it stands; "'none'" when the page has none.
std::string inlineBlockSource(std::string_view html, std::string_view tag) {
  const std::string open = fmt::format("<{}>", tag);
  const std::string close = fmt::format("</{}>", tag);
  // The exact "<script>" text means a tag with attributes is never matched.
  const size_t start = html.find(open);
  if (start == std::string_view::npos) return "'none'";
  const size_t from = start + open.size();
  const size_t end = html.find(close, from);
  if (end == std::string_view::npos) return "'none'";
  return fmt::format("'sha256-{}'", base64(sha256(html.substr(from, end - from))));
}

}  // namespace

std::string pagePolicy(std::string_view html) {
  return fmt::format(
      "default-src 'none'; script-src {}; style-src {}; img-src 'self' data:; connect-src 'self'; "
      "manifest-src 'self'; form-action 'self'; base-uri 'none'; frame-ancestors 'none'",
      inlineBlockSource(html, "script"), inlineBlockSource(html, "style"));
}

HttpReply pageReply(std::string html, std::string_view policy, int status) {
  HttpReply reply;
  reply.status = status;
  reply.contentType = "text/html; charset=utf-8";
  reply.headers.emplace_back("Content-Security-Policy", std::string(policy));
  reply.headers.emplace_back("X-Content-Type-Options", "nosniff");
  reply.body = std::move(html);
  return reply;
}

}  // namespace brimol
