/*
 * Grows the libcurl list, keeping the old head when curl_slist_append fails.
 */
#include "platform/curl_list.h"

namespace brimol {

bool CurlList::append(const std::string& item) {
  curl_slist* grown = curl_slist_append(head_, item.c_str());
  if (grown == nullptr) return false;
  head_ = grown;
  return true;
}

}  // namespace brimol
