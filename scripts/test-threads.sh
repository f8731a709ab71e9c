#!/usr/bin/env bash
# The tests of the process's threads under ThreadSanitizer: a build of its own with -fsanitize=thread,
# then the one test program of the ad SDK stand-in, the ad manager, its placements and the hand-over
# to the main thread, of the web client's thread for off-frame requests, and of the flushing thread
# (the record's spare files, background flushes, the settings store's checkpoints). The record's
# crash test forks a child that starts a flushing thread of its own, as a forked game does:
# ThreadSanitizer is told to let it (die_after_fork=0).
#   QF_STEP=build   configure and build only (scripts/test.sh builds it beside the other work)
#   QF_STEP=run     run the program built before
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${QF_TSAN_BUILD:-build/tsan}
JOBS=${JOBS:-$(nproc)}
STEP=${QF_STEP:-all}
if [ "$STEP" != run ]; then
  scripts/setup.sh
  source scripts/build-env.sh
  qf_generator_args "$BUILD"
  cmake -S . -B "$BUILD" "${QF_CMAKE_ARGS[@]}" -DCMAKE_BUILD_TYPE=Debug -DQF_LINE_TABLES=ON -DQF_WERROR=ON -DQF_SANITIZE=OFF -DQF_TESTS=ON \
    -DCMAKE_C_FLAGS=-fsanitize=thread -DCMAKE_CXX_FLAGS="-fsanitize=thread -fno-omit-frame-pointer" \
    -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread >/dev/null
  cmake --build "$BUILD" -j "$JOBS" --target qf_tests_ads_threads
fi
[ "$STEP" = build ] && exit 0
TEST_HOME=$(mktemp -d "${TMPDIR:-/tmp}/qf-test-home.XXXXXX")
trap 'rm -rf "$TEST_HOME"' EXIT
env -u XDG_DATA_HOME HOME="$TEST_HOME" SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy \
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 exitcode=66 die_after_fork=0" "$BUILD/tests/qf_tests_ads_threads" "$@"
