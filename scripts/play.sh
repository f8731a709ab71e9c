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

# play.sh's own options: --organic (the install's attribution, which the game takes from its
# settings) and --build-only (the build of the game and the server, as tools use it).
organic=0 build_only=0
game_args=()
for a in "$@"; do
  case $a in
    --organic) organic=1 ;;
    --build-only) build_only=1 ;;
    *) game_args+=("$a") ;;
  esac
done
set -- ${game_args[@]+"${game_args[@]}"}

BUILD=${QF_PLAY_BUILD:-build/play}
build() {  # build TARGET...: the optimised build, its progress shown (a first build takes minutes)
  scripts/setup.sh
  QF_CMAKE_ARGS=()
  source scripts/build-env.sh
  qf_generator_args "$BUILD"
  cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DQF_TESTS=OFF ${QF_CMAKE_ARGS[@]+"${QF_CMAKE_ARGS[@]}"} >/dev/null
  cmake --build "$BUILD" -j "${JOBS:-$(nproc)}" --target "$@"
}

if has_arg --help "$@" || has_arg -h "$@"; then
  cat <<'EOF'
Usage: scripts/play.sh [--organic] [OPTION]...
       scripts/play.sh --web          the browser build, served on loopback; open the printed address
       scripts/play.sh --build-only   build the game and the reference server, then stop
Builds the game (build/play, or $QF_PLAY_BUILD) and starts it in a window. Without a display it
plays a headless demo instead: the bot plays for 120 s of game time (--autoplay SECONDS to choose)
in a throwaway data directory (unless --data-dir is given), and the last frame is saved as a PNG
(unless --screenshot is given). The reference game server runs beside it on a free loopback port
(QF_NO_SERVER=1 plays without it).

It plays a non-organic install, the whole game: red packets, the cash-out button and the envelope
show. --organic plays an organic install, which shows none of them. With --settings FILE the file
is used as it stands (its attribution_status holds) and no server is started.

The other options go to the game; its list follows once it is built.
EOF
  echo
  echo "Building the game to list its options ($BUILD; a first build takes a few minutes)..." >&2
  build quillfern >&2
  echo
  exec "$BUILD/quillfern" --help
fi

if [ $build_only = 1 ]; then
  build quillfern quillfern-server
  echo "Built $BUILD/quillfern and $BUILD/quillfern-server."
  exit 0
fi

if has_arg --settings "$@"; then
  echo "Playing with the settings of --settings as they stand (their attribution_status holds)."
elif [ $organic = 1 ]; then
  echo "Playing an organic install: no red packets, cash-out button or envelope (drop --organic for them)."
else
  echo "Playing a non-organic install, the whole game: red packets, the cash-out button and the"
  echo "envelope show (--organic for an organic install, which shows none of them)."
fi

build quillfern

# The demo's command line: the player's options, and for each one not given the demo's own (the
# headless bot, a throwaway data directory under DIR, a last screenshot there).
demo_args() {  # demo_args DIR ARGS...: prints the arguments, each ended by a NUL
  local out=$1 args
  shift
  args=("$@")
  has_arg --headless "${args[@]}" || args=(--headless "${args[@]}")
  has_arg --autoplay "${args[@]}" || args+=(--autoplay 120)
  has_arg --data-dir "${args[@]}" || args+=(--data-dir "$out/data")
  has_arg --screenshot "${args[@]}" || args+=(--screenshot "$out/end.png")
  printf '%s\0' "${args[@]}"
}
want_window=0
[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && ! has_arg --headless "$@" && want_window=1
driven=0
has_arg --headless "$@" && { has_arg --drive "$@" || has_arg --script "$@" || has_arg --frames "$@"; } && driven=1

# The command line is checked before anything is started or made, in the form it will run in: a
# bad option is refused here, not after the server has started and a demo folder was made. The
# default settings file stands in for the one written below.
check=("$@")
[ $want_window = 0 ] && [ $driven = 0 ] && mapfile -d '' check < <(demo_args /nonexistent "$@")
has_arg --settings "${check[@]}" || check=(--settings config/quillfern.conf "${check[@]}")
"$BUILD/quillfern" --check "${check[@]}" || exit $?

# --- Reference game server and the settings ---------------------------------------------------
# Without --settings the game gets a settings file of its own: the install's attribution, and,
# when the reference server runs (on a free loopback port, its data in $QF_SERVER_DIR, default
# beside the build), the server, day clock and ad platform pointed at it. If the server cannot
# start, or QF_NO_SERVER=1, the game plays on without it (its requests fail, nothing waits). The
# server stops and the file goes when the game ends.
QF_SERVER_BASE="" QF_SERVER_PID=""
qf_start_server() {  # qf_start_server RUNDIR
  [ "${QF_NO_SERVER:-0}" = 1 ] && return 0
  cmake --build "$BUILD" -j "${JOBS:-$(nproc)}" --target quillfern-server >/dev/null || return 0
  local dir="${QF_SERVER_DIR:-$BUILD/server-data}" run=$1
  mkdir -p "$dir" && chmod 700 "$dir" || return 0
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
    return 0
  fi
  QF_SERVER_BASE="http://127.0.0.1:$port"
  QF_SERVER_PID=$pid
  echo "Reference server on $QF_SERVER_BASE (log: $dir/server.log)."
}
if ! has_arg --settings "$@"; then
  run=$(mktemp -d)
  qf_start_server "$run"
  status=Non-organic
  [ $organic = 1 ] && status=Organic
  edits=(-e "s|^attribution_status *=.*|attribution_status = $status|")
  if [ -n "$QF_SERVER_BASE" ]; then
    base=$QF_SERVER_BASE
    edits+=(-e "s|^server_base_url *=.*|server_base_url = $base|"
            -e "s|^day_clock_sites *=.*|day_clock_sites = $base/, $base/|"
            -e "s|^adplatform_endpoint *=.*|adplatform_endpoint = $base/adplatform|"
            -e "s|^ad_reward_callback_url *=.*|ad_reward_callback_url = $base/lw/ad/reward|")
  fi
  sed "${edits[@]}" config/quillfern.conf >"$run/settings.conf"
  # The watcher outlives this script's process (or the game that replaced it) by a second at most.
  game=$$
  ( while kill -0 "$game" 2>/dev/null; do sleep 1; done
    [ -n "$QF_SERVER_PID" ] && kill "$QF_SERVER_PID" 2>/dev/null; rm -rf "$run" ) >/dev/null 2>&1 &
  set -- --settings "$run/settings.conf" "$@"
fi
# --- end of the reference game server and the settings ----------------------------------------

demo() {
  local out args
  out=$(mktemp -d "${TMPDIR:-/tmp}/quillfern-demo.XXXXXX")
  has_arg --autoplay "$@" || echo "The bot plays for 120 s of game time (pass --autoplay SECONDS to choose)."
  has_arg --data-dir "$@" ||
    echo "It plays in a throwaway data directory, $out/data: your own game stays as it was."
  mapfile -d '' args < <(demo_args "$out" "$@")
  local rc=0
  "$BUILD/quillfern" "${args[@]}" || rc=$?
  if ! has_arg --screenshot "$@" && [ -f "$out/end.png" ]; then
    echo "The last frame of the demo: $out/end.png"
  fi
  return $rc
}

if [ $want_window = 1 ]; then
  rc=0
  "$BUILD/quillfern" "$@" || rc=$?
  [ $rc -ne 3 ] && exit $rc
  # 3: the display does not answer (the game said why); play the demo instead.
  echo "Running the headless demo instead."
  demo "$@"
elif [ $driven = 1 ]; then
  exec "$BUILD/quillfern" "$@"
else
  [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && ! has_arg --headless "$@" &&
    echo "No display found (DISPLAY is not set): running a headless demo instead of the window."
  demo "$@"
fi
