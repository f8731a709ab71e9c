#!/usr/bin/env bash
# Whether two builds of the game play the same games: `--autoplay SECONDS` headless for each seed on
# both, then the bot lines ("autoplay: ..." on standard error), the saved record (Config.txt, byte for byte) and the
# number of analytics lines compared. Exits 1 on the first difference.
#   tools/same_seeds.sh OLD_QUILLFERN NEW_QUILLFERN [SECONDS] [SEEDS...]
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: $0 OLD_QUILLFERN NEW_QUILLFERN [SECONDS] [SEEDS...]" >&2; exit 2; }
old=$1 new=$2 seconds=${3:-300}
shift $(($# < 3 ? $# : 3))
seeds=("$@")
[ ${#seeds[@]} -gt 0 ] || seeds=(1 7 42 99)
work=$(mktemp -d "${TMPDIR:-/tmp}/qf-same-seeds.XXXXXX")
trap 'rm -rf "$work"' EXIT
export SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy
status=0
for seed in "${seeds[@]}"; do
  for side in old new; do
    bin=${!side}
    mkdir -p "$work/$side-$seed"
    "$bin" --headless --autoplay "$seconds" --seed "$seed" --data-dir "$work/$side-$seed/data" \
      >"$work/$side-$seed/out" 2>"$work/$side-$seed/err" || { echo "seed $seed: $side run failed" >&2; status=1; }
  done
  a=$work/old-$seed b=$work/new-$seed
  grep '^autoplay:' "$a/err" >"$a/bot" || true
  grep '^autoplay:' "$b/err" >"$b/bot" || true
  if [ ! -s "$a/bot" ]; then
    echo "seed $seed: no bot lines"; status=1
  elif ! cmp -s "$a/bot" "$b/bot"; then
    echo "seed $seed: the bot lines differ"; diff "$a/bot" "$b/bot" | head -20; status=1
  elif ! cmp -s "$a/data/Config.txt" "$b/data/Config.txt"; then
    echo "seed $seed: Config.txt differs"; status=1
  elif [ "$(wc -l <"$a/data/analytics.jsonl")" != "$(wc -l <"$b/data/analytics.jsonl")" ]; then
    echo "seed $seed: the analytics line counts differ"; status=1
  else
    echo "seed $seed: same ($(wc -l <"$a/bot") bot lines, Config.txt $(wc -c <"$a/data/Config.txt") bytes," \
      "$(wc -l <"$a/data/analytics.jsonl") analytics lines; $(grep 'done at' "$a/bot" | cut -c10-70))"
  fi
done
exit $status
