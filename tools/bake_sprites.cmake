# Runs the freshly linked game once, headless, on a scratch data directory, and keeps the sprites it
# drew beside the program ("sprites"), where every start reads them: those of a 90 s bot game and
# then every generator's own art (QF_BAKE_SPRITES), dialog art of dialogs the bot never opened too.
# Skipped while the sprites beside the program were drawn under the same key (SpriteKey.h: what
# draws them), however often the program is linked. Only a speed-up: a failed run leaves the
# program drawing its sprites at start, as it would without this step.
# The paths the sources name in code ("Sprites/rounded/60" in the ad screens) are drawn too.
# -D GAME=<program> -D SETTINGS=<settings file> -D SCRATCH=<directory> -D KEY=<SpriteKey.h>
# -D SOURCES=<source tree>
get_filename_component(out "${GAME}" DIRECTORY)
set(out "${out}/sprites")
set(key "")
if(EXISTS "${KEY}")
  file(STRINGS "${KEY}" key REGEX "^#define QF_SPRITE_KEY ")
endif()
if(key AND EXISTS "${out}/key")
  file(READ "${out}/key" kept)
  if(kept STREQUAL key)
    return()  # drawn by the same recipe already
  endif()
endif()
file(REMOVE_RECURSE "${SCRATCH}" "${out}")  # none of the old ones is read while the new are drawn
set(ENV{SDL_VIDEODRIVER} offscreen)
set(ENV{SDL_AUDIODRIVER} dummy)
set(ENV{ASAN_OPTIONS} detect_leaks=0)
set(ENV{QF_NO_OPEN_URL} 1)
set(named "")
if(SOURCES)
  file(GLOB_RECURSE code "${SOURCES}/engine/*.cpp" "${SOURCES}/sdk/*.cpp" "${SOURCES}/game/*.cpp")
  foreach(f ${code})
    file(STRINGS "${f}" lines REGEX "\"Sprites/[A-Za-z]+(/[0-9]+)?\"")
    foreach(l ${lines})
      string(REGEX MATCHALL "\"Sprites/[A-Za-z]+(/[0-9]+)?\"" hits "${l}")
      foreach(h ${hits})
        string(REPLACE "\"" "" h "${h}")
        string(APPEND named "${h}\n")
      endforeach()
    endforeach()
  endforeach()
endif()
file(WRITE "${SCRATCH}-named.txt" "${named}")
set(ENV{QF_BAKE_SPRITES} "${SCRATCH}-named.txt")
execute_process(
  COMMAND "${GAME}" --headless --autoplay 90 --seed 1 --data-dir "${SCRATCH}" --settings "${SETTINGS}" --log-level error
  RESULT_VARIABLE rv OUTPUT_QUIET ERROR_QUIET TIMEOUT 300)
if(rv EQUAL 0 AND IS_DIRECTORY "${SCRATCH}/sprites")
  file(RENAME "${SCRATCH}/sprites" "${out}")
  if(key)
    file(WRITE "${out}/key" "${key}")
  endif()
else()
  message(WARNING "The sprites were not drawn by the build (${rv}); the game draws them at start")
endif()
file(REMOVE_RECURSE "${SCRATCH}" "${SCRATCH}-named.txt")
