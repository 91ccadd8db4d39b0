// The NetBIOS node status exchange (RFC 1002 sections 4.2.17 and 4.2.18):
// a query sent to a host's UDP port 137 for the wildcard name "*", which a
// Windows PC, a Samba server or a NAS answers with the table of NetBIOS
// names it holds. The scan asks it of hosts that reverse DNS can't name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace brimol {

inline constexpr uint16_t kNetbiosNamePort = 137;  // UDP, the NetBIOS name service

// The node status request with `transactionId`: a 50-byte query, no flags
// set (a directed query, not a broadcast), one question for the wildcard
// name "*" padded with NULs to 16 bytes and first-level encoded to 32
// letters, type NBSTAT (0x21), class IN.
std::vector<uint8_t> netbiosStatusRequest(uint16_t transactionId);

// The workstation name in a node status reply: the first entry of the reply's
// node name table that is a unique name (group bit of its flags clear) with
// suffix byte 0x00 (the workstation service), as the host would print it:
// its 15 name bytes without control characters (see control_characters.h),
// then without trailing spaces. Bytes from 0x80 up are kept as they came: the
// sender's code page is not in the reply. Entries whose name is left empty
// are passed over.
//
// Empty when `reply` does not answer `transactionId` (a different id, not a
// response, another opcode, an error code), when its first answer is not of
// type NBSTAT and class IN, when it ends before that answer's data, or when
// no entry read qualifies. The reply comes from the network and may be
// anything: the answer's owner name is skipped as RFC 1002 allows it to be
// written (labels of 1 to 63 bytes, or a pointer into the message), without
// being followed; only the entries that lie wholly within both the answer's
// data length and `reply` are read, whatever the name count claims. Never
// reads outside `reply`.
std::string netbiosWorkstationName(std::span<const uint8_t> reply, uint16_t transactionId);

}  // namespace brimol
