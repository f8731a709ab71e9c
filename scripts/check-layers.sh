#!/usr/bin/env bash
# Proves the layer rule of the build: with a layer's own compiler line, a header of its own folder
# compiles, and an include of a layer it may not see (a higher one, or a folder it was not given)
# fails for want of the file. Usage: scripts/check-layers.sh BUILD_DIR
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:?build directory}
shopt -s nullglob
checks=("$BUILD"/layers/*.check)
[ ${#checks[@]} -gt 0 ] || { echo "check-layers: no layer descriptions in $BUILD/layers" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

field() { sed -n "s/^$1 //p" "$2"; }
# The first header below a folder, leaving out the subfolders given after it.
first_header() {
  local dir=$1; shift
  local h skip a
  while read -r h; do
    skip=0
    for a in "$@"; do [[ $h == "$a"/* ]] && skip=1; done
    [ $skip = 0 ] && { echo "$h"; return; }
  done < <(find "$dir" -name '*.h' | sort)
}
compile() {  # check-file include -> compiler output; status of the compiler
  local cxx flags
  cxx=$(field cxx "$1")
  read -ra flags <<< "$(field flags "$1")"
  printf '#include "%s"\n' "$2" > "$tmp/planted.cpp"
  "$cxx" "${flags[@]}" -fsyntax-only "$tmp/planted.cpp" > "$tmp/out.txt" 2>&1
}

layers=()
for c in "${checks[@]}"; do read -r own _ <<< "$(field dirs "$c")"; layers+=("$own"); done
failed=0
for c in "${checks[@]}"; do
  read -ra allowed <<< "$(field dirs "$c")"
  own=${allowed[0]}
  header=$(first_header "$own")
  if ! compile "$c" "$header"; then
    echo "check-layers: $own cannot include its own $header:" >&2; cat "$tmp/out.txt" >&2; failed=1
  fi
  for other in "${layers[@]}"; do
    [ "$other" = "$own" ] && continue
    whole=0 parts=()
    for a in "${allowed[@]}"; do
      [ "$a" = "$other" ] && whole=1
      [[ $a == "$other"/* ]] && parts+=("$a")
    done
    [ $whole = 1 ] && continue
    header=$(first_header "$other" "${parts[@]}")
    [ -n "$header" ] || continue
    if compile "$c" "$header"; then
      echo "check-layers: $own includes $header and it builds: the layer rule does not hold" >&2; failed=1
    elif ! grep -q "No such file" "$tmp/out.txt"; then
      echo "check-layers: $own including $header failed for another reason:" >&2; cat "$tmp/out.txt" >&2; failed=1
    else
      echo "check-layers: $own -> $header refused"
    fi
  done
done
exit $failed
