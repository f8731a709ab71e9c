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

# --web: the browser build, served on loopback beside the reference server; the address is printed.
if has_arg --web "$@"; then
  scripts/setup.sh
  export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}
  PREFIX=$(scripts/web-deps.sh)
  WEB=${QF_WEB_BUILD:-build/web}
  SERVER_BUILD=${QF_PLAY_BUILD:-build/play}
  # The test scripts' ccache settings, so that a fresh clone takes the objects other builds made.
  source scripts/build-env.sh
  qf_generator_args "$WEB"
  mkdir -p "$(dirname "$WEB")"
  # The test command's flags (warnings as errors included), so that either takes the other's objects.
  emcmake cmake -S . -B "$WEB" -DCMAKE_BUILD_TYPE=Release -DQF_WEB_PREFIX="$PREFIX" -DQF_WERROR=ON "${QF_CMAKE_ARGS[@]}" \
    >"$WEB.configure.log" 2>&1 || { tail -30 "$WEB.configure.log" >&2; exit 1; }
  echo "Building the page in $WEB (a few minutes the first time)."
  cmake --build "$WEB" -j "${JOBS:-$(nproc)}" --target quillfern_web
  source scripts/build-env.sh
  qf_generator_args "$SERVER_BUILD"
  cmake -S . -B "$SERVER_BUILD" -DCMAKE_BUILD_TYPE=Release -DQF_TESTS=OFF "${QF_CMAKE_ARGS[@]}" >/dev/null
  echo "Building the reference server in $SERVER_BUILD."
  cmake --build "$SERVER_BUILD" -j "${JOBS:-$(nproc)}" --target quillfern-server >/dev/null
  # QF_WEB_PORT: the page's port (default: a free one).
  exec node tests/web/serve.mjs "$WEB/site" "$SERVER_BUILD/quillfern-server" "${QF_WEB_PORT:-0}"
fi

if has_arg --help "$@" || has_arg -h "$@"; then
  cat <<'EOF'
Usage: scripts/play.sh [OPTION]...
       scripts/play.sh --web   the browser build, served on loopback; open the printed address
Builds the game (build/play, or $QF_PLAY_BUILD) and starts it in a window. Without a display it
plays a headless demo instead: the bot plays for 120 s of game time (--autoplay SECONDS to choose)
in a throwaway data directory (unless --data-dir is given), and the last frame is saved as a PNG
(unless --screenshot is given). The reference game server runs beside it on a free loopback port
(QF_NO_SERVER=1, or a --settings of your own, plays without it). The options go to the game:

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

# --- Reference game server --------------------------------------------------------------------
# Started on a free loopback port with its data in $QF_SERVER_DIR (default: beside the build); the
# game gets a settings file pointing the server, the day clock and the ad platform at it. The server
# stops when the game ends. If it cannot start, or QF_NO_SERVER=1, or --settings is given, the game
# plays on without it (its requests fail, nothing waits).
qf_start_server() {
  [ "${QF_NO_SERVER:-0}" = 1 ] && return 0
  has_arg --settings "$@" && return 0
  cmake --build "$BUILD" -j "${JOBS:-$(nproc)}" --target quillfern-server >/dev/null || return 0
  local dir="${QF_SERVER_DIR:-$BUILD/server-data}" run
  mkdir -p "$dir" && chmod 700 "$dir" || return 0
  run=$(mktemp -d) || return 0
  "$BUILD/quillfern-server" --port 0 --db "$dir/server.db" --port-file "$run/port" 2>>"$dir/server.log" &
  local pid=$! port=""
  for _ in $(seq 50); do
    [ -s "$run/port" ] && { port=$(cat "$run/port"); break; }
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ -z "$port" ]; then
    echo "The reference server did not start (see $dir/server.log); playing without it."
    kill "$pid" 2>/dev/null || true
    rm -rf "$run"
    return 0
  fi
  local base="http://127.0.0.1:$port"
  sed -e "s|^server_base_url *=.*|server_base_url = $base|" \
      -e "s|^day_clock_sites *=.*|day_clock_sites = $base/, $base/|" \
      -e "s|^adplatform_endpoint *=.*|adplatform_endpoint = $base/adplatform|" \
      -e "s|^ad_reward_callback_url *=.*|ad_reward_callback_url = $base/lw/ad/reward|" \
      config/quillfern.conf >"$run/settings.conf"
  # A watcher stops the server once this script's process is gone (or the game that replaced it).
  local game=$$
  ( while kill -0 "$game" 2>/dev/null; do sleep 1; done; kill "$pid" 2>/dev/null; rm -rf "$run" ) >/dev/null 2>&1 &
  echo "Reference server on $base (log: $dir/server.log)."
  QF_SERVER_SETTINGS="$run/settings.conf"
}
QF_SERVER_SETTINGS=""
qf_start_server "$@"
[ -n "$QF_SERVER_SETTINGS" ] && set -- --settings "$QF_SERVER_SETTINGS" "$@"
# --- end of the reference game server ---------------------------------------------------------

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
