// Replies that carry an HTML page: the page with the one policy that lets
// it run in a browser and keeps everything else out.
#pragma once

#include <string>
#include <string_view>

#include "http/http_reply.h"

namespace brimol {

// The Content-Security-Policy of a self-contained page: nothing is loaded
// but from the page's own origin (its API, images, its manifest); its own
// inline <style> and <script> blocks (the first of each, without
// attributes) run, named by their SHA-256 hashes, and no other inline code,
// style attribute or event handler does; forms post to its own origin only;
// no other page may frame it.
std::string pagePolicy(std::string_view html);

// `html` as a reply of `status`: "text/html; charset=utf-8", `policy` as its
// Content-Security-Policy, and "nosniff".
HttpReply pageReply(std::string html, std::string_view policy, int status = 200);

}  // namespace brimol
