#!/usr/bin/env bash
# Set-up, a sanitized build with warnings as errors, the layer check, every test in parallel, and
# the ad tests under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
BUILD=${QF_TEST_BUILD:-build/test}
JOBS=${JOBS:-$(nproc)}
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Debug -DQF_WERROR=ON -DQF_SANITIZE=ON -DQF_TESTS=ON >/dev/null
cmake --build "$BUILD" -j "$JOBS"
scripts/check-layers.sh "$BUILD" >/dev/null  # a wrong-way include must not build
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1
# Tests keep out of the user's files: they run with HOME on an empty folder (and no XDG base
# directories), which must still be empty when they are done. It holds an empty game data directory,
# as a player's home does, since some writers only append to a folder that exists.
TEST_HOME=$(mktemp -d "${TMPDIR:-/tmp}/qf-test-home.XXXXXX")
# The server's store and cluster tests run on a throwaway PostgreSQL, stopped however the run ends.
PG_DIR=$(mktemp -d "${TMPDIR:-/tmp}/qf-test-pg.XXXXXX")
trap 'scripts/pg-temp.sh stop "$PG_DIR"; rm -rf "$TEST_HOME"' EXIT
QF_TEST_PG=$(scripts/pg-temp.sh start "$PG_DIR")
export QF_TEST_PG
mkdir -p "$TEST_HOME/.local/share/quillfern"
status=0
env -u XDG_DATA_HOME -u XDG_CONFIG_HOME -u XDG_CACHE_HOME -u XDG_STATE_HOME HOME="$TEST_HOME" \
  ctest --test-dir "$BUILD" -j "$JOBS" --output-on-failure --timeout 600 "$@" || status=$?
# The ad tests again under ThreadSanitizer, in a build of their own (about 2.5 min on two cores).
JOBS=$JOBS scripts/test-threads.sh --gtest_brief=1 || status=$?
written=$(cd "$TEST_HOME" && find . -mindepth 1 ! -path ./.local ! -path ./.local/share ! -path ./.local/share/quillfern)
if [ -n "$written" ]; then
  echo "test.sh: tests wrote under HOME (they must use their own temp data directory):" >&2
  echo "$written" | head -20 >&2
  status=1
fi
exit $status
