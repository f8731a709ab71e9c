# Runs the freshly linked game once, headless, on a scratch data directory, and keeps the sprites it
# drew beside the program ("sprites"), where every start reads them. Only a speed-up: a failed run
# leaves the program drawing its sprites at start, as it would without this step.
# -D GAME=<program> -D SETTINGS=<settings file> -D SCRATCH=<directory>
get_filename_component(out "${GAME}" DIRECTORY)
set(out "${out}/sprites")
file(REMOVE_RECURSE "${SCRATCH}")
set(ENV{SDL_VIDEODRIVER} offscreen)
set(ENV{SDL_AUDIODRIVER} dummy)
set(ENV{ASAN_OPTIONS} detect_leaks=0)
set(ENV{QF_NO_OPEN_URL} 1)
execute_process(
  COMMAND "${GAME}" --headless --autoplay 90 --seed 1 --data-dir "${SCRATCH}" --settings "${SETTINGS}" --log-level error
  RESULT_VARIABLE rv OUTPUT_QUIET ERROR_QUIET TIMEOUT 300)
file(REMOVE_RECURSE "${out}")
if(rv EQUAL 0 AND IS_DIRECTORY "${SCRATCH}/sprites")
  file(RENAME "${SCRATCH}/sprites" "${out}")
else()
  message(WARNING "The sprites were not drawn by the build (${rv}); the game draws them at start")
endif()
file(REMOVE_RECURSE "${SCRATCH}")
