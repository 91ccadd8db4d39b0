#include "notify/failure_text.h"

#include <vector>

#include "common/control_characters.h"

namespace brimol {

std::string failureText(std::string_view text, std::initializer_list<std::string_view> secrets) {
  // The text loses its control characters first, so a secret holding one is
  // looked for as it would then read too.
  std::vector<std::string> wanted;
  for (const std::string_view secret : secrets) {
    if (secret.empty()) continue;
    wanted.emplace_back(secret);
    if (std::string bare = withoutControlCharacters(secret); !bare.empty() && bare != secret) {
      wanted.push_back(std::move(bare));
    }
  }
  std::string out = withoutControlCharacters(text);
  for (bool removed = true; removed;) {
    removed = false;
    for (const std::string& secret : wanted) {
      for (size_t at = out.find(secret); at != std::string::npos; at = out.find(secret)) {
        out.erase(at, secret.size());
        removed = true;
      }
    }
  }
  return out;
}

}  // namespace brimol
