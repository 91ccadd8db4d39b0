#pragma once

#include "common/result.h"

namespace brimol {

// Makes sockets usable in this process: starts Winsock 2.2 on Windows;
// nothing to do on POSIX. Winsock stays started until the process ends.
// REQUIRES: called once, at start, before any socket or resolver call.
Status startSocketLibrary();

}  // namespace brimol
