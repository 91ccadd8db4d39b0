// How many bytes a symbol of each version carries in byte mode, for tests.
#pragma once

#include "qr/qr_internal.h"

namespace brimol::qr {

// The data bits less the mode indicator (4 bits) and the length field.
inline int bytesCapacity(int version) { return (capacityBits(version) - 4 - countBits(version)) / 8; }

}  // namespace brimol::qr
