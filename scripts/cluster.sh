#!/usr/bin/env bash
# A local cluster of the reference server as a studio would try it: PostgreSQL in a folder of its
# own, several quillfern-server nodes on it, and nginx in front as the load balancer. Ctrl-C stops
# all of it.
set -euo pipefail
cd "$(dirname "$0")/.."

nodes=3
port=8765
usage() {
  cat <<'TEXT'
Usage: scripts/cluster.sh [--nodes N] [--port P]
Builds quillfern-server (Release, in build/play or $QF_PLAY_BUILD), starts a throwaway PostgreSQL
(as the user postgres when run as root), N nodes (default 3) on free loopback ports, and nginx on
127.0.0.1:P (default 8765, where the development settings point the game). Runs until Ctrl-C, then
stops everything and removes its run folder.
  QF_CLUSTER_RUN=DIR   keep the run folder (logs, nginx.conf, "nodes": pid and port per line,
                       "database": the connection string, "game.conf": the game's settings)
  QF_SERVER_BIN=FILE   use this quillfern-server instead of building one
  QF_SERVER_ARGS=...   more options for every node (e.g. --config FILE --tables DIR)
TEXT
}
while [ $# -gt 0 ]; do
  case $1 in
    --nodes) nodes=${2:?}; shift 2 ;;
    --port) port=${2:?}; shift 2 ;;
    -h|--help) usage; exit 0 ;;
    *) echo "cluster: unknown option '$1' (see --help)" >&2; exit 2 ;;
  esac
done

scripts/setup.sh
bin=${QF_SERVER_BIN:-}
if [ -z "$bin" ]; then
  build=${QF_PLAY_BUILD:-build/play}
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DQF_TESTS=OFF >/dev/null
  cmake --build "$build" -j "${JOBS:-$(nproc)}" --target quillfern-server >/dev/null
  bin=$build/quillfern-server
fi
bin=$(realpath "$bin")

keep=${QF_CLUSTER_RUN:-}
run=${keep:-$(mktemp -d "${TMPDIR:-/tmp}/quillfern-cluster.XXXXXX")}
mkdir -p "$run"
run=$(realpath "$run")
chmod 755 "$run"  # PostgreSQL's own user reaches its folder inside
pids=()
cleanup() {
  trap - EXIT INT TERM
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  scripts/pg-temp.sh stop "$run/pg"
  [ -n "$keep" ] || rm -rf "$run"
  echo "cluster: stopped"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

pg=$(scripts/pg-temp.sh start "$run/pg")
echo "$pg" > "$run/database"
echo "cluster: PostgreSQL in $run/pg"

: > "$run/nodes"
upstreams=""
read -ra extra <<< "${QF_SERVER_ARGS:-}"
for i in $(seq "$nodes"); do
  "$bin" --port 0 --port-file "$run/node$i.port" --db "$pg" --trusted-proxy 127.0.0.1 "${extra[@]}" \
    2>"$run/node$i.log" &
  pid=$!
  pids+=("$pid")
  for _ in $(seq 300); do
    [ -s "$run/node$i.port" ] && break
    kill -0 "$pid" 2>/dev/null || { echo "cluster: node $i did not start:" >&2; cat "$run/node$i.log" >&2; exit 1; }
    sleep 0.1
  done
  [ -s "$run/node$i.port" ] || { echo "cluster: node $i did not start in 30 s" >&2; exit 1; }
  p=$(cat "$run/node$i.port")
  echo "$pid $p" >> "$run/nodes"
  upstreams+="    server 127.0.0.1:$p max_fails=1 fail_timeout=5s;"$'\n'
  echo "cluster: node $i (pid $pid) on 127.0.0.1:$p"
done

export RUN=$run PORT=$port UPSTREAMS=$upstreams
python3 - server/cluster/nginx.conf.in "$run/nginx.conf" <<'PY'
import os, sys
text = open(sys.argv[1]).read()
for k in ("RUN", "PORT", "UPSTREAMS"):
    text = text.replace("@" + k + "@", os.environ[k].rstrip("\n"))
open(sys.argv[2], "w").write(text)
PY
nginx -e "$run/nginx-error.log" -p "$run" -c "$run/nginx.conf" &
nginx_pid=$!
pids+=("$nginx_pid")
for _ in $(seq 100); do
  curl -s -o /dev/null "http://127.0.0.1:$port/" && break
  kill -0 "$nginx_pid" 2>/dev/null || { echo "cluster: nginx did not start (is port $port in use?):" >&2; cat "$run/nginx-error.log" >&2; exit 1; }
  sleep 0.1
done
# The game's settings pointed at the balancer: its calls, the day clock, the ad platform and the ad
# network's reward callbacks all go through nginx.
base="http://127.0.0.1:$port"
sed -e "s|^server_base_url *=.*|server_base_url = $base|" \
    -e "s|^day_clock_sites *=.*|day_clock_sites = $base/, $base/|" \
    -e "s|^adplatform_endpoint *=.*|adplatform_endpoint = $base/adplatform|" \
    -e "s|^ad_reward_callback_url *=.*|ad_reward_callback_url = $base/lw/ad/reward|" \
    config/quillfern.conf >"$run/game.conf"
touch "$run/ready"
echo "cluster: nginx on $base in front of $nodes nodes; Ctrl-C stops all"
echo "cluster: play against it with: scripts/play.sh --settings $run/game.conf"
wait "$nginx_pid"
