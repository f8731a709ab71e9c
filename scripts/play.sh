#!/usr/bin/env bash
# Set-up, an optimised build, then the game: a window where there is a display,
# otherwise a headless autoplay. Extra arguments go to the game.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
BUILD=${QF_PLAY_BUILD:-build/play}
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DQF_TESTS=OFF >/dev/null
cmake --build "$BUILD" -j "${JOBS:-$(nproc)}" --target quillfern
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec "$BUILD/quillfern" "$@"
else
  echo "No display found: running a headless autoplay (pass --autoplay SECONDS to choose its length)."
  exec "$BUILD/quillfern" --headless --autoplay 120 "$@"
fi
