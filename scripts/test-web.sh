#!/usr/bin/env bash
# The browser build and its tests: the libraries (scripts/web-deps.sh; built once per machine and
# cached), the game with emscripten, the shared crypto and number tests under node, then the browser
# tests (playwright-core from npm driving the system's chromium) against the reference server.
#   scripts/test-web.sh [SERVER_BINARY]   the native quillfern-server to test against (built in
#                                         build/web-server when not given)
#   QF_WEB_SUMMARY=FILE                   also write the closing summary line to FILE
#   QF_STEP=build | run                   only the build (libraries, game, test programs), or
#                                         only the tests of a build made before; both by default
#   QF_WEB_BUILD_JOBS                     parallel jobs of the game's build (default JOBS)
# Exit status: 0 all passed; 1 a test failed or something could not be built or run. Nothing is
# skipped: a missing tool, library or test program is a failure.
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS=${JOBS:-4}
BUILD=${QF_WEB_BUILD:-build/web}
STEP=${QF_STEP:-all}
export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}
# The same ccache settings as the desktop builds: a fresh clone elsewhere takes the wasm objects
# from the cache too.
source scripts/build-env.sh
qf_generator_args "$BUILD"
t0=$(date +%s)
times=""
# A run step reports the build step's laps and time too (kept beside the build folder).
LAPS=$BUILD.laps
built_in=0
if [ "$STEP" = run ]; then
  [ -f "$LAPS" ] || { echo "test-web: FAILED: no build step before (no $LAPS)" >&2; exit 1; }
  read -r built_in times < "$LAPS"
fi
summary() {  # the closing line, on standard output (a failure's on standard error) and in $QF_WEB_SUMMARY
  local line="test-web: $* in $(( $(date +%s) - t0 + built_in )) s${times:+ ($times)}"
  case $1 in FAILED:) echo "$line" >&2 ;; *) echo "$line" ;; esac
  [ -n "${QF_WEB_SUMMARY:-}" ] && echo "$line" >"$QF_WEB_SUMMARY"
  return 0
}
fail() { summary "FAILED: $*"; exit 1; }
lap() { times+="${times:+, }$1 $(( $(date +%s) - ${lap_at:-$t0} )) s"; lap_at=$(date +%s); }

for tool in emcc emcmake node npm chromium; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/setup.sh installs it)"
done
UNIT=$BUILD/web/qf_web_unit_tests.js

build_step() {  # the libraries, the game and the node test program; playwright-core
  rm -f "$LAPS"
  PREFIX=$(JOBS=$JOBS scripts/web-deps.sh) || fail "the browser build's libraries could not be built"
  lap libraries
  echo "test-web: libraries in $PREFIX"

  mkdir -p "$(dirname "$BUILD")"
  emcmake cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DQF_WEB_PREFIX="$PREFIX" -DQF_WERROR=ON "${QF_CMAKE_ARGS[@]}" \
    >"$BUILD.configure.log" 2>&1 || { tail -30 "$BUILD.configure.log" >&2; fail "configure"; }
  cmake --build "$BUILD" -j "${QF_WEB_BUILD_JOBS:-$JOBS}" >"$BUILD.build.log" 2>&1 || { grep -E "error" "$BUILD.build.log" | head -30 >&2; fail "build"; }
  lap build
  echo "test-web: built $BUILD/site"
  [ -f "$UNIT" ] || fail "the node test program was not built (it needs libgtest-dev's sources in /usr/src/googletest)"

  # playwright-core from npm, at the version in tests/web/package-lock.json; installed once.
  if [ ! -f tests/web/node_modules/playwright-core/package.json ]; then
    (cd tests/web && npm ci --no-audit --no-fund --loglevel=error) || fail "npm could not install playwright-core"
    lap npm
  fi
  echo "$(( $(date +%s) - t0 )) $times" > "$LAPS"
}
if [ "$STEP" != run ]; then
  build_step
  [ "$STEP" = build ] && exit 0
fi

SERVER=${1:-}
if [ -z "$SERVER" ]; then
  cmake -S . -B build/web-server -DCMAKE_BUILD_TYPE=Release -DQF_TESTS=OFF "${QF_CMAKE_ARGS[@]}" >/dev/null
  cmake --build build/web-server -j "$JOBS" --target quillfern-server >/dev/null
  SERVER=build/web-server/quillfern-server
fi
[ -x "$SERVER" ] || fail "no server program at $SERVER"

# Each suite's own count line is what the summary reports; a suite that ends without one failed.
echo "test-web: crypto and number tests under node"
unit_log=$BUILD/node-tests.log
rc=0
node --no-experimental-fetch "$UNIT" --gtest_brief=1 2>&1 | tee "$unit_log" || rc=$?
unit_ran=$(sed -nE 's/^\[==========\] ([0-9]+) tests? from .* ran.*/\1/p' "$unit_log" | tail -1)
unit_failed=$(sed -nE 's/^\[  FAILED  \] ([0-9]+) tests?, listed below.*/\1/p' "$unit_log" | tail -1)
unit_failed=${unit_failed:-0}
lap node

echo "test-web: browser tests"
browser_log=$BUILD/browser-tests.log
node tests/web/browser-tests.mjs --site "$BUILD/site" --server-bin "$SERVER" --shots "$BUILD/shots" \
  --figures "$BUILD/figures.json" 2>&1 | tee "$browser_log" || rc=1
counts=$(sed -nE 's/^([0-9]+) passed, ([0-9]+) failed.*/\1 \2/p' "$browser_log" | tail -1)
lap browser

[ -n "$unit_ran" ] || fail "the node tests ended without their count (exit status $rc)"
[ -n "$counts" ] || fail "the browser tests ended without their count (see $browser_log)"
read -r passed failed <<< "$counts"
result="browser tests in chromium: $passed passed, $failed failed; node tests: $((unit_ran - unit_failed)) passed, $unit_failed failed"
if [ "$rc" != 0 ] || [ "$failed" != 0 ] || [ "$unit_failed" != 0 ] || [ "$passed" = 0 ] || [ "$unit_ran" = 0 ]; then
  summary "FAILED: $result"
  exit 1
fi
summary "$result"
