#include "platform/host_name.h"

#include <windows.h>

#include "platform/wide_text.h"

namespace brimol {

// The DNS host name (not the NetBIOS name, which is cut to 15 letters and
// upper-cased), read through the wide API so that any letter survives.
std::string currentHostName() {
  DWORD length = 0;
  GetComputerNameExW(ComputerNameDnsHostname, nullptr, &length);
  if (length == 0) return {};
  std::wstring name(length, L'\0');
  if (!GetComputerNameExW(ComputerNameDnsHostname, name.data(), &length)) return {};
  name.resize(length);
  return utf8FromWide(name);
}

}  // namespace brimol
