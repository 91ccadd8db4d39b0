// Who may open the agent's data on Windows, written as an SDDL security
// descriptor that the Windows files code hands to CreateFileW and
// CreateDirectoryW. Portable, so that the rule is tested everywhere.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"

namespace brimol {

// The SDDL of an owner-only file or directory: full control for the account
// `ownerSid` (as "S-1-5-21-…"), LocalSystem and the Administrators group,
// and no entry inherited from the parent ("P", protected). A directory's
// entries pass to the files and directories made inside it. The owner is
// listed once when it is LocalSystem itself.
// A SID that is not "S-" followed by digits and dashes is badInput: it would
// otherwise write its own entries into the descriptor.
Result<std::string> ownerOnlySddl(std::string_view ownerSid, bool directory);

}  // namespace brimol
