#pragma once

namespace brimol {

// Flushes the standard streams and ends the process with `status` at once,
// without waiting for other threads and without running destructors of
// static objects, which those threads may still be using.
[[noreturn]] void endProcess(int status);

}  // namespace brimol
