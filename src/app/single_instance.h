// One agent per computer: before it starts, `run` asks who holds the API port.
#pragma once

#include <string>

namespace brimol {

enum class PortOwner {
  nobody,        // the port can be taken
  agent,         // an agent answers on its dashboard port (port + 1)
  otherProgram,  // the port is held and no agent answers
};

// Tries to listen on `port`; when that fails, asks
// http://127.0.0.1:<port+1>/api/hello with a 2-second limit: any status
// below 500 means an agent.
PortOwner apiPortOwner(int port);

// What `run` prints when an agent already serves this computer.
std::string alreadyRunningText(int port);
// What `run` prints when another program holds the port.
std::string portUsedText(int port);

}  // namespace brimol
