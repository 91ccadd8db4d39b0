#include <iostream>

#include "app/command_line.h"
#include "platform/command_line_arguments.h"
#include "platform/console_output.h"
#include "platform/end_process.h"
#include "platform/socket_library.h"

int main(int argc, char** argv) {
  // Before any thread or socket: every command may resolve a name or probe
  // a port.
  if (brimol::Status sockets = brimol::startSocketLibrary(); !sockets) {
    brimol::endProcess(brimol::must(sockets, std::cerr));
  }
  brimol::useUtf8ConsoleOutput();
  brimol::RealEnvironment env;
  brimol::RealTools tools;
  brimol::SystemClock clock;
  brimol::Console console{env, tools, brimol::hostFlavour(), clock, std::cout, std::cerr};
  // The one place the process ends: at once, since `run` may leave tasks
  // running that it let go at its stop.
  brimol::endProcess(brimol::runCommandLine(brimol::commandLineArguments(argc, argv), console));
}
