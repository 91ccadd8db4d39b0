/*
 * Renames a damaged file to its path plus ".bad" and logs whether that worked. The log names the
 * file by its last path component only.
 */
#include "platform/damaged_file.h"

#include <filesystem>

#include "platform/log.h"
#include "platform/owner_only_files.h"

namespace brimol {

void keepDamagedFileAside(const std::string& path, std::string_view tag, const std::string& why,
                          std::string_view then) {
  const std::string name = std::filesystem::path(path).filename().string();
  const std::string kept = path + ".bad";
  // When the rename fails, the file stays where it was and no kept path is logged.
  if (renameFile(path, kept)) {
    logf("{}: {} is damaged ({}); kept it as {} and {}", tag, name, why, kept, then);
  } else {
    logf("{}: {} is damaged ({}); {}", tag, name, why, then);
  }
}

}  // namespace brimol
