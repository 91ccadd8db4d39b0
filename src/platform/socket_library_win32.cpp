#include "platform/socket_library.h"

#include <string>

#include <winsock2.h>

namespace brimol {

Status startSocketLibrary() {
  WSADATA data{};
  // WSAStartup answers with its error; WSAGetLastError is not yet usable.
  if (const int err = WSAStartup(MAKEWORD(2, 2), &data); err != 0) {
    return Error("start Winsock: Windows error " + std::to_string(err));
  }
  return {};
}

}  // namespace brimol
