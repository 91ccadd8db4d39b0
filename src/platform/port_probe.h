#pragma once

namespace brimol {

// Whether a TCP listener could take `port` on every local address right now.
// The test listener is closed again before this returns.
bool canListenTcp(int port);

}  // namespace brimol
