# Writes the key of the generated sprites: a digest of what draws them (the sources that register
# generators, the helpers and the fonts and texts they draw with, the compiler and its flags).
# Rewritten only when it changes, so that nothing is compiled again and the bake is skipped while
# the drawing stays the same.
# -D OUT=<header> -D INPUTS=<files> -D BUILD=<compiler, flags, build type>
set(all "${BUILD}")
foreach(f IN LISTS INPUTS)
  if(EXISTS "${f}")
    file(SHA256 "${f}" h)
  else()
    set(h missing)
  endif()
  string(APPEND all "\n${f}=${h}")
endforeach()
string(SHA256 key "${all}")
string(SUBSTRING "${key}" 0 32 key)
file(WRITE "${OUT}.tmp" "#pragma once\n// What draws the generated sprites (tools/sprite_key.cmake).\n#define QF_SPRITE_KEY \"${key}\"\n")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
