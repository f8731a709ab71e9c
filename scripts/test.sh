#!/usr/bin/env bash
# Set-up, a sanitized build with warnings as errors, every test in parallel (the layer check among
# them, as "LayerCheck"), then the thread tests under ThreadSanitizer and the browser build with its tests
# in chromium. Arguments go to ctest.
#
# The quick way: `scripts/test.sh -R REGEX` builds only the test programs that hold a matching case
# (the game and the server too for the end-to-end ones) and runs only those cases; the layer check
# runs when REGEX matches "LayerCheck", the ThreadSanitizer suite when it matches "ThreadSanitizer",
# the browser tests when it matches "Web".
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
BUILD=${QF_TEST_BUILD:-build/test}
JOBS=${JOBS:-$(nproc)}
source scripts/build-env.sh
qf_generator_args "$BUILD"

regex="" filtered=0
args=("$@")
for ((i = 0; i < ${#args[@]}; i++)); do
  case ${args[i]} in
    -R | --tests-regex) regex=${args[i + 1]:-}; filtered=1 ;;
  esac
done

# The test programs, one per folder of tests/, and the case names each one's sources declare
# ("Suite.Name", and "Prefix/Suite." for the instances of a parameterised suite).
programs_for() {  # regex -> the programs to build, or nothing when every one is needed
  local dir prog names hit=()
  for dir in tests/*/; do
    dir=${dir%/}
    prog=qf_tests_${dir#tests/}
    [ "$prog" = qf_tests_support ] && continue
    names=$(echo "$prog"
      grep -rhoE '\b(TYPED_)?TEST(_F|_P)?\( *[A-Za-z0-9_]+, *[A-Za-z0-9_]+' "$dir" |
        sed -E 's/.*\( *([A-Za-z0-9_]+), *([A-Za-z0-9_]+)$/\1.\2/'
      grep -rhoE '\bINSTANTIATE_(TYPED_)?TEST_SUITE_P\( *[A-Za-z0-9_]+, *[A-Za-z0-9_]+' "$dir" |
        sed -E 's/.*\( *([A-Za-z0-9_]+), *([A-Za-z0-9_]+)$/\1\/\2./'
      true)
    grep -qE -- "$1" <<< "$names" && hit+=("$prog")
  done
  # A regex that names no case of the sources may still match one: then build them all.
  [ ${#hit[@]} -gt 0 ] && echo "${hit[@]}"
  return 0
}

run_tsan=1 run_web=1
if [ $filtered = 1 ]; then
  echo ThreadSanitizer | grep -qE -- "$regex" || run_tsan=0
  echo Web | grep -qE -- "$regex" || run_web=0
fi
[ "${QF_NO_WEB:-0}" = 1 ] && run_web=0

# The ThreadSanitizer build and the browser build share nothing with this one's objects: they are
# built one after the other beside it, at idle priority, so they take only what the sanitized build
# and ctest leave idle of the cores, and the whole of them once ctest is done. Their output is
# shown when their tests run. Each stays at JOBS compiles, so no more than twice JOBS compilers
# are in memory at once.
STEPS=$(mktemp -d "${TMPDIR:-/tmp}/qf-test-steps.XXXXXX")
bg_pid=""
cleanup() {
  if [ -n "$bg_pid" ]; then kill -- -"$bg_pid" 2>/dev/null || kill "$bg_pid" 2>/dev/null || true; fi
  [ -n "${PG_DIR:-}" ] && scripts/pg-temp.sh stop "$PG_DIR"
  rm -rf "$STEPS" "${TEST_HOME:-}"
}
trap cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
idle() { if chrt -i 0 true 2>/dev/null; then chrt -i 0 "$@"; else nice -n 19 "$@"; fi; }
background_builds() {
  if [ $run_tsan = 1 ]; then
    QF_STEP=build JOBS=$JOBS scripts/test-threads.sh >"$STEPS/threads.log" 2>&1 || echo fail > "$STEPS/threads.failed"
    touch "$STEPS/threads.done"
  fi
  if [ $run_web = 1 ]; then
    QF_STEP=build JOBS=$JOBS QF_WEB_SUMMARY="$STEPS/web.summary" scripts/test-web.sh >"$STEPS/web.log" 2>&1 \
      || echo fail > "$STEPS/web.failed"
    touch "$STEPS/web.done"
  fi
}
if [ $run_tsan = 1 ] || [ $run_web = 1 ]; then
  # A process group of its own, so that an early exit stops the whole of it.
  set -m
  idle bash -c "$(declare -f background_builds); STEPS=$(printf %q "$STEPS") run_tsan=$run_tsan run_web=$run_web \
    JOBS=$JOBS background_builds" &
  bg_pid=$!
  set +m
fi
step_wait() {  # name: waits for a background build; shows its output; fails when it failed
  while [ ! -f "$STEPS/$1.done" ]; do
    kill -0 "$bg_pid" 2>/dev/null || { echo "test.sh: the background builds ended early" >&2; cat "$STEPS/$1.log" 2>/dev/null; return 1; }
    sleep 1
  done
  cat "$STEPS/$1.log"
  [ ! -f "$STEPS/$1.failed" ]
}

cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Debug -DQF_WERROR=ON -DQF_SANITIZE=ON -DQF_TESTS=ON \
  -DQF_LINE_TABLES=ON "${QF_CMAKE_ARGS[@]}" >/dev/null
if [ $filtered = 1 ]; then
  read -ra targets <<< "$(programs_for "$regex")"
  # The browser tests run against this build's server.
  if [ ${#targets[@]} -gt 0 ] && [ $run_web = 1 ]; then targets+=(quillfern-server); fi
  # The layer check reads the layers' libraries (the game's library stands on all the others).
  if echo LayerCheck | grep -qE -- "$regex"; then targets+=(qf_game qf_server_core); fi
  if [ ${#targets[@]} -gt 0 ]; then
    echo "test.sh: building ${targets[*]}"
    cmake --build "$BUILD" -j "$JOBS" --target "${targets[@]}"
  elif [ "$run_tsan" = 1 ]; then
    :  # the thread suite builds its own
  else
    cmake --build "$BUILD" -j "$JOBS"
  fi
else
  cmake --build "$BUILD" -j "$JOBS"
fi
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1
# Tests keep out of the user's files: they run with HOME on an empty folder (and no XDG base
# directories), which must still be empty when they are done. It holds an empty game data directory,
# as a player's home does, since some writers only append to a folder that exists.
TEST_HOME=$(mktemp -d "${TMPDIR:-/tmp}/qf-test-home.XXXXXX")
# The server's store and cluster tests run on a throwaway PostgreSQL, stopped however the run ends.
PG_DIR=$(mktemp -d "${TMPDIR:-/tmp}/qf-test-pg.XXXXXX")
QF_TEST_PG=$(scripts/pg-temp.sh start "$PG_DIR")
export QF_TEST_PG
mkdir -p "$TEST_HOME/.local/share/quillfern"
status=0
env -u XDG_DATA_HOME -u XDG_CONFIG_HOME -u XDG_CACHE_HOME -u XDG_STATE_HOME HOME="$TEST_HOME" \
  ctest --test-dir "$BUILD" -j "$JOBS" --output-on-failure --timeout 600 "$@" || status=$?
# The tests of the process's threads (ads, web client, flushing thread) again under
# ThreadSanitizer, in a build of their own.
if [ $run_tsan = 1 ]; then
  echo "test.sh: the ThreadSanitizer build (made beside the tests above)"
  if step_wait threads; then
    QF_STEP=run scripts/test-threads.sh --gtest_brief=1 || status=$?
  else
    echo "test.sh: the ThreadSanitizer build FAILED" >&2
    status=1
  fi
fi
# The browser build and its tests in chromium (scripts/test-web.sh), against this build's server.
# Its libraries are built once per machine and cached (about 6 min on 4 cores). Nothing in it is
# skipped quietly: a missing tool or library fails the run, and the last lines say how many browser
# tests passed. QF_NO_WEB=1 leaves it all out, and says so.
web_line=""
if [ "${QF_NO_WEB:-0}" = 1 ]; then
  web_line="test.sh: the browser build and its tests were LEFT OUT (QF_NO_WEB=1)"
  echo "$web_line" >&2
elif [ $run_web = 1 ]; then
  echo "test.sh: the browser build (made beside the tests above)"
  web_rc=0
  if step_wait web; then
    JOBS=$JOBS QF_STEP=run QF_WEB_SUMMARY="$STEPS/web.summary" scripts/test-web.sh "$BUILD/quillfern-server" || web_rc=$?
  else
    web_rc=1
  fi
  web_line=$(cat "$STEPS/web.summary" 2>/dev/null || true)
  if [ -z "$web_line" ]; then
    web_line="test-web: FAILED: it ended (status $web_rc) without saying how many tests passed"
    web_rc=1
  fi
  [ $web_rc = 0 ] || status=1
fi
written=$(cd "$TEST_HOME" && find . -mindepth 1 ! -path ./.local ! -path ./.local/share ! -path ./.local/share/quillfern)
if [ -n "$written" ]; then
  echo "test.sh: tests wrote under HOME (they must use their own temp data directory):" >&2
  echo "$written" | head -20 >&2
  status=1
fi
# Last, so that a CI log shows it at the end: whether the browser tests ran, and how many passed.
[ -n "$web_line" ] && echo "$web_line"
exit $status
