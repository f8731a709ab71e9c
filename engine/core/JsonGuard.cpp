/*
 * One pass that tracks only string state and depth; bracket kinds are not matched.
 */
#include "engine/core/JsonGuard.h"

namespace qf {

bool JsonTooDeep(std::string_view text, int maxDepth) {
  int depth = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (inString) {
      // Skips the escaped character, so \" does not end the string.
      if (c == '\\') ++i;
      else if (c == '"') inString = false;
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > maxDepth) return true;
    } else if (c == ']' || c == '}') {
      // Stray closers cannot go negative and hide later nesting.
      if (depth > 0) --depth;
    }
  }
  return false;
}

}  // namespace qf
