// Where the agent runs, as the API and the pairing payload name it.
#pragma once

#include <string>

namespace brimol {

// The build target's system and processor joined by " · ": "Linux · amd64",
// "Windows · 386"; the first word is "Docker" when `inDocker`.
std::string osName(bool inDocker);

// Whether the marker file that Docker puts at the root of a Linux
// container's file system, /.dockerenv, exists now; never on Windows.
bool dockerMarkerExists();

// osName of the system this process runs on, the marker looked at once: a
// process does not move into or out of a container while it runs.
const std::string& runningOsName();

}  // namespace brimol
