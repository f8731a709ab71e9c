#!/usr/bin/env bash
# A throwaway PostgreSQL in a folder of its own, listening on a Unix socket in that folder (and on
# a loopback TCP port when one is given). As root it runs as the unprivileged user "postgres".
#   scripts/pg-temp.sh start DIR [PORT]   prints the connection string on standard output
#   scripts/pg-temp.sh stop DIR           stops it and removes DIR
set -euo pipefail
cmd=${1:?start or stop}
dir=${2:?folder}
port=${3:-}

bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)
[ -x "$bin/initdb" ] || { echo "pg-temp: PostgreSQL is not installed (scripts/setup.sh installs it)" >&2; exit 1; }
as_owner() {
  if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}

case $cmd in
  start)
    mkdir -p "$dir"
    [ "$(id -u)" -eq 0 ] && chown postgres: "$dir"
    chmod 700 "$dir"
    as_owner "$bin/initdb" -D "$dir/data" -U qf -A trust -E UTF8 --no-sync >"$dir/initdb.log" 2>&1 ||
      { cat "$dir/initdb.log" >&2; exit 1; }
    listen="''"
    [ -n "$port" ] && listen=127.0.0.1
    # Durability is not wanted of a throwaway database: no fsync makes its tests quick.
    as_owner "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 start \
      -o "-k $dir -c listen_addresses=$listen ${port:+-p $port} -c fsync=off -c synchronous_commit=off \
          -c full_page_writes=off -c max_connections=400 -c shared_buffers=64MB" >/dev/null ||
      { cat "$dir/server.log" >&2; exit 1; }
    echo "host=$dir ${port:+port=$port }dbname=postgres user=qf"
    ;;
  stop)
    [ -d "$dir/data" ] && as_owner "$bin/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null 2>&1 || true
    rm -rf "$dir"
    ;;
  *) echo "pg-temp: start or stop, not '$cmd'" >&2; exit 2 ;;
esac
