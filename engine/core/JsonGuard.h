#pragma once
#include <string_view>

namespace qf {

// Deepest nesting accepted in any JSON text the program reads (driver lines, templates, records).
// Reading, writing and destroying a JSON value recurse once per level, so a hostile text nested
// tens of thousands deep would overflow the stack; nothing real nests beyond a dozen levels.
inline constexpr int kMaxJsonDepth = 64;

// Whether the text nests arrays and objects deeper than `maxDepth`: brackets are counted outside
// strings only, so no parse (and no recursion) is needed to tell.
bool JsonTooDeep(std::string_view text, int maxDepth = kMaxJsonDepth);

}  // namespace qf
