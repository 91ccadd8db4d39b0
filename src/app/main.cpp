#include <iostream>

#include "app/command_line.h"

int main(int argc, char** argv) {
  brimol::RealEnvironment env;
  brimol::RealTools tools;
  brimol::SystemClock clock;
  brimol::Console console{env, tools, brimol::hostFlavour(), clock, std::cout, std::cerr};
  return brimol::runCommandLine(std::vector<std::string>(argv + 1, argv + argc), console);
}
