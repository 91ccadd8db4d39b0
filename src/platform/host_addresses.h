// The addresses of a host that a connection with a deadline tries, looked up
// so that the deadline holds for the lookup too; shared by the POSIX and the
// Windows tcpConnect, which differ only in the system calls.
#pragma once

#include <chrono>
#include <optional>
#include <utility>

#include "platform/call_before_deadline.h"
#include "platform/tcp_connect.h"

namespace brimol {

// `lookUp(numericOnly)` returns the system's list of addresses (a
// std::unique_ptr that frees it; null when there are none), taking only an
// address when `numericOnly`. An address is taken at once, with no lookup; a
// name is looked up on a thread of its own, waited for until `deadline`.
// Null when the host has no address or the deadline came first.
template <class Addresses, class LookUp>
Addresses hostAddressesBy(const LookUp& lookUp, std::chrono::steady_clock::time_point deadline) {
  if (Addresses found = lookUp(true)) return found;
  std::optional<Addresses> named = callBeforeDeadline<Addresses>([lookUp] { return lookUp(false); }, deadline);
  return named ? std::move(*named) : Addresses();
}

// Tries each address of the list that starts at `first` in turn with
// `attempt(address, deadline)` while time is left, until one connects; a
// refusal from any of them shows the host is there.
template <class Address, class Attempt>
ConnectOutcome firstAnswer(const Address* first, std::chrono::steady_clock::time_point deadline,
                           const Attempt& attempt) {
  ConnectOutcome outcome = ConnectOutcome::failed;
  for (const Address* a = first; a != nullptr && outcome != ConnectOutcome::connected; a = a->ai_next) {
    if (std::chrono::steady_clock::now() >= deadline) break;
    const ConnectOutcome o = attempt(*a, deadline);
    if (o != ConnectOutcome::failed) outcome = o;
  }
  return outcome;
}

}  // namespace brimol
