// OpenSSL's reason for a failed call, as an Error the agent can show.
#pragma once

#include <string>

#include "common/result.h"

namespace brimol {

// `what` with the reason of the earliest error on OpenSSL's queue (the cause;
// later entries only say which call passed it on): "what: reason". Empties
// the queue, so the next failure is not told this one's reason.
Error openSslError(const std::string& what);

}  // namespace brimol
