#!/usr/bin/env bash
# Set-up, an optimised build, then the game: a window where there is a display, otherwise a
# headless demo (the bot plays) in a throwaway data directory, ending with a screenshot. Extra
# arguments go to the game.
set -euo pipefail
cd "$(dirname "$0")/.."

has_arg() {  # has_arg NAME ARGS...: whether --NAME or --NAME=... is among ARGS
  local name=$1 a
  shift
  for a in "$@"; do
    [ "$a" = "$name" ] || [ "${a%%=*}" = "$name" ] && return 0
  done
  return 1
}

if has_arg --help "$@" || has_arg -h "$@"; then
  cat <<'EOF'
Usage: scripts/play.sh [OPTION]...
Builds the game (build/play, or $QF_PLAY_BUILD) and starts it in a window. Without a display it
plays a headless demo instead: the bot plays for 120 s of game time (--autoplay SECONDS to choose)
in a throwaway data directory (unless --data-dir is given), and the last frame is saved as a PNG
(unless --screenshot is given). The options go to the game:

EOF
  scripts/setup.sh
  BUILD=${QF_PLAY_BUILD:-build/play}
  cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DQF_TESTS=OFF >/dev/null
  cmake --build "$BUILD" -j "${JOBS:-$(nproc)}" --target quillfern >/dev/null
  exec "$BUILD/quillfern" --help
fi

scripts/setup.sh
BUILD=${QF_PLAY_BUILD:-build/play}
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DQF_TESTS=OFF >/dev/null
cmake --build "$BUILD" -j "${JOBS:-$(nproc)}" --target quillfern

demo() {
  local args=("$@") out
  out=$(mktemp -d "${TMPDIR:-/tmp}/quillfern-demo.XXXXXX")
  has_arg --headless "${args[@]}" || args=(--headless "${args[@]}")
  if ! has_arg --autoplay "${args[@]}"; then
    echo "The bot plays for 120 s of game time (pass --autoplay SECONDS to choose)."
    args+=(--autoplay 120)
  fi
  if ! has_arg --data-dir "${args[@]}"; then
    echo "It plays in a throwaway data directory, $out/data: your own game stays as it was."
    args+=(--data-dir "$out/data")
  fi
  local shot=""
  if ! has_arg --screenshot "${args[@]}"; then
    shot="$out/end.png"
    args+=(--screenshot "$shot")
  fi
  local rc=0
  "$BUILD/quillfern" "${args[@]}" || rc=$?
  if [ -n "$shot" ] && [ -f "$shot" ]; then
    echo "The last frame of the demo: $shot"
  fi
  return $rc
}

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && ! has_arg --headless "$@"; then
  rc=0
  "$BUILD/quillfern" "$@" || rc=$?
  [ $rc -ne 3 ] && exit $rc
  # 3: the display does not answer (the game said why); play the demo instead.
  echo "Running the headless demo instead."
  demo "$@"
elif has_arg --headless "$@" && { has_arg --drive "$@" || has_arg --script "$@" || has_arg --frames "$@"; }; then
  exec "$BUILD/quillfern" "$@"
else
  [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && ! has_arg --headless "$@" &&
    echo "No display found (DISPLAY is not set): running a headless demo instead of the window."
  demo "$@"
fi
