/*
 * Turns an account SID into the SDDL text of an owner-only access list, after checking that the
 * SID uses only the characters a SID has.
 */
#include "platform/owner_only_access.h"

namespace brimol {

namespace {

constexpr std::string_view kLocalSystemSid = "S-1-5-18";

bool isSidText(std::string_view sid) {
  if (sid.size() < 3 || sid.substr(0, 2) != "S-") return false;
  for (char c : sid.substr(2)) {
    if ((c < '0' || c > '9') && c != '-') return false;
  }
  return true;
}

}  // namespace

Result<std::string> ownerOnlySddl(std::string_view ownerSid, bool directory) {
  if (!isSidText(ownerSid)) return Error(ErrorCode::badInput, "owner-only access: not a SID: " + std::string(ownerSid));
  // FA: full access. OI, CI: passed on to files and directories inside.
  const std::string rights = directory ? "A;OICI;FA;;;" : "A;;FA;;;";
  std::string sddl = "D:P";
  // Left out for the LocalSystem SID, which the "SY" entry below already grants, so it is not
  // listed twice.
  if (ownerSid != kLocalSystemSid) sddl += "(" + rights + std::string(ownerSid) + ")";
  sddl += "(" + rights + "SY)";
  sddl += "(" + rights + "BA)";
  return sddl;
}

}  // namespace brimol
