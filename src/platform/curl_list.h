// A libcurl string list (request headers, mail recipients), freed with the
// object.
#pragma once

#include <curl/curl.h>

#include <string>

namespace brimol {

// It must outlive every transfer that it was handed to.
class CurlList {
 public:
  CurlList() = default;
  ~CurlList() { curl_slist_free_all(head_); }
  CurlList(const CurlList&) = delete;
  CurlList& operator=(const CurlList&) = delete;

  // False when memory ran out; the list is then unchanged.
  bool append(const std::string& item);
  curl_slist* get() const { return head_; }

 private:
  curl_slist* head_ = nullptr;
};

}  // namespace brimol
