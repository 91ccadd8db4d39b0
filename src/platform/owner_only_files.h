// Files that only the agent's account (and administrators) may read: the
// data directory, config.json, state.json and their temporary files.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace brimol {

// Creates `dir` and any missing parents, owner-only (0700 on POSIX; on
// Windows an access list of the process's account, SYSTEM and
// Administrators alone, not inherited from the parent: see ownerOnlySddl).
// Directories that already exist keep their permissions.
Status makeOwnerOnlyDirectory(const std::string& dir);

// Replaces `path` whole: writes `path`.tmp owner-only (0600 on POSIX, the
// same access list as directories on Windows), flushes
// it to disk, renames it over `path` and flushes the directory, so that after
// a power cut readers find the old file or the new one, never an empty one.
// On failure `path` keeps its previous content; a partial `path`.tmp may remain.
Status writeFileAtomically(const std::string& path, std::string_view contents);

// How the stores write their files: writeFileAtomically, or a stand-in that
// a test uses to hold or fail a write.
using FileWriter = std::function<Status(const std::string& path, std::string_view contents)>;

// Replaces `path` whole through `temporary`, the way writeFileAtomically
// does, with `temporary` made with the permissions `mode` (on POSIX) before
// anything is written to it. On Windows a `mode` without rights for group
// and others gives the owner-only access list; any other takes the access
// that the directory passes on.
Status replaceFileThrough(const std::string& path, const std::string& temporary, std::string_view contents,
                          unsigned mode);

// Moves `from` over `to`, replacing it.
Status renameFile(const std::string& from, const std::string& to);

// Reads a whole file. A file that does not exist is a notFound error
// ("open <path>: No such file or directory"), so that callers can tell it
// from one they can't read.
Result<std::string> readWholeFile(const std::string& path);

// `dir` joined with `name` by the platform's separator.
std::string joinPath(const std::string& dir, std::string_view name);

}  // namespace brimol
