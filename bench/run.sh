#!/usr/bin/env bash
# Builds the benchmarks optimised and runs each; extra arguments go to every benchmark program.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
BUILD=${QF_BENCH_BUILD:-build/bench}
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DQF_TESTS=OFF -DQF_BENCH=ON >/dev/null
cmake --build "$BUILD" -j "${JOBS:-$(nproc)}"
export SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy
for b in "$BUILD"/bench/bench_*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" "$@"
done
