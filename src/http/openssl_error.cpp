/*
 * Turns the error OpenSSL left on its queue into an Error reading "what: reason", taking the
 * system's message for system errors, else OpenSSL's reason string, else its fully formatted code.
 */
#include "http/openssl_error.h"

#include <system_error>

#include <openssl/err.h>

namespace brimol {

Error openSslError(const std::string& what) {
  const unsigned long code = ERR_get_error();
  std::string reason = "unknown error";
  // A zero code means the queue was empty, so "unknown error" stands.
  if (code != 0) {
    if (ERR_SYSTEM_ERROR(code)) {
      // The operating system's own words ("No such file or directory").
      reason = std::generic_category().message(ERR_GET_REASON(code));
    } else if (const char* text = ERR_reason_error_string(code)) {
      reason = text;
    } else {
      char buffer[256];
      ERR_error_string_n(code, buffer, sizeof buffer);
      reason = buffer;
    }
  }
  ERR_clear_error();
  return Error(what + ": " + reason);
}

}  // namespace brimol
