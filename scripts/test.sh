#!/usr/bin/env bash
# Set-up, a sanitized build with warnings as errors, the layer check, and every test in parallel.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
BUILD=${QF_TEST_BUILD:-build/test}
JOBS=${JOBS:-$(nproc)}
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Debug -DQF_WERROR=ON -DQF_SANITIZE=ON -DQF_TESTS=ON >/dev/null
cmake --build "$BUILD" -j "$JOBS"
scripts/check-layers.sh "$BUILD" >/dev/null  # a wrong-way include must not build
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1
ctest --test-dir "$BUILD" -j "$JOBS" --output-on-failure --timeout 600 "$@"
