#!/usr/bin/env bash
# The browser build and its tests: the libraries (scripts/web-deps.sh; built once per machine and
# cached), the game with emscripten, the shared crypto and number tests under node, then the browser
# tests (playwright-core from npm driving the system's chromium) against the reference server.
#   scripts/test-web.sh [SERVER_BINARY]   the native quillfern-server to test against (built in
#                                         build/web-server when not given)
# Exit status: 0 all passed; 1 a test failed or something could not be built or run.
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS=${JOBS:-4}
BUILD=${QF_WEB_BUILD:-build/web}
export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}
step() { echo "test-web: $*"; }
fail() { echo "test-web: FAILED: $*" >&2; exit 1; }

for tool in emcc node npm chromium; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/setup.sh installs it)"
done

t0=$(date +%s)
PREFIX=$(JOBS=$JOBS scripts/web-deps.sh) || fail "the browser build's libraries could not be built"
step "libraries in $PREFIX ($(( $(date +%s) - t0 )) s)"

LAUNCH=()
command -v ccache >/dev/null && LAUNCH=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
emcmake cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DQF_WEB_PREFIX="$PREFIX" -DQF_WERROR=ON "${LAUNCH[@]}" \
  >"$BUILD.configure.log" 2>&1 || { tail -30 "$BUILD.configure.log" >&2; fail "configure"; }
cmake --build "$BUILD" -j "$JOBS" >"$BUILD.build.log" 2>&1 || { grep -E "error" "$BUILD.build.log" | head -30 >&2; fail "build"; }
step "built $BUILD/site ($(( $(date +%s) - t0 )) s)"

SERVER=${1:-}
if [ -z "$SERVER" ]; then
  cmake -S . -B build/web-server -DCMAKE_BUILD_TYPE=Release -DQF_TESTS=OFF "${LAUNCH[@]}" >/dev/null
  cmake --build build/web-server -j "$JOBS" --target quillfern-server >/dev/null
  SERVER=build/web-server/quillfern-server
fi

status=0
step "crypto and number tests under node"
node --no-experimental-fetch "$BUILD/web/qf_web_unit_tests.js" --gtest_brief=1 || status=1

# playwright-core from npm, at the version in tests/web/package-lock.json; installed once.
if [ ! -f tests/web/node_modules/playwright-core/package.json ]; then
  (cd tests/web && npm ci --no-audit --no-fund --loglevel=error) || fail "npm could not install playwright-core"
fi
step "browser tests"
node tests/web/browser-tests.mjs --site "$BUILD/site" --server-bin "$SERVER" --shots "$BUILD/shots" \
  --figures "$BUILD/figures.json" || status=1
step "done in $(( $(date +%s) - t0 )) s"
exit $status
