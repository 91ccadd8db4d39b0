// The limits that every connection of the server keeps, for the server and
// for the tests that hold it to them.
#pragma once

#include <chrono>
#include <cstddef>

namespace brimol {

// The header of a request, and before the first one the TLS handshake, must
// arrive within this time once its first byte has (at once, for the first);
// a body the route keeps, within this time again after its header; a
// connection waiting for its next request has no limit.
inline constexpr auto kHeaderReadLimit = std::chrono::seconds(10);
// A reply (or 100 Continue) of which the client takes no byte for this
// long ends its connection: one that stops reading can't hold it, nor its
// place in the bound, for good. Each byte taken starts the time again, so a
// slow download that keeps moving is never cut.
inline constexpr auto kWriteStallLimit = std::chrono::seconds(10);
// Request line and header fields together; 431 past it.
inline constexpr size_t kMaxHeaderBytes = 16 * 1024;

// After a reply whose request was not read to its end, the time in all the
// connection keeps reading and dropping what the client still sends, so
// that closing does not reset the connection before the reply has arrived.
inline constexpr auto kLingerLimit = std::chrono::seconds(1);

// How often a connection with a deadline looks at the clock: a deadline
// is kept within this much of its time, on whatever clock the server was
// given (a test's manual clock moves deadlines without real waiting).
inline constexpr auto kDeadlineCheckEvery = std::chrono::seconds(1);

}  // namespace brimol
