#!/usr/bin/env bash
# Proves the layer rule of the build: with a layer's own compiler line, a header of each of its own
# folders compiles, and an include of a layer it may not see (a higher one, or a folder it was not
# given) fails for want of the file. A quoted include is looked up next to the including file
# first, which no include root can stop, so no source of a layer may include with a path that
# leaves its own folders ("../../game/frame/X.h"). Usage: scripts/check-layers.sh BUILD_DIR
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

# Includes in the files below a layer's own folders that reach past them by way of "..".
leaving_includes() {  # own folders... -> "file: include" lines
  local f inc target own ok
  while IFS= read -r f; do
    while IFS= read -r inc; do
      [[ $inc == *..* ]] || continue
      target=$(realpath -m --relative-to=. "$(dirname "$f")/$inc")
      ok=0
      for own in "$@"; do [[ $target == "$own"/* ]] && ok=1; done
      [ $ok = 1 ] || echo "$f: \"$inc\""
    done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$f")
  done < <(find "$@" -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.cpp' -o -name '*.inc' \) | sort)
}

layers=()
for c in "${checks[@]}"; do read -ra own <<< "$(field own "$c")"; layers+=("${own[@]}"); done
failed=0
for c in "${checks[@]}"; do
  read -ra allowed <<< "$(field dirs "$c")"
  read -ra owns <<< "$(field own "$c")"
  own=${owns[0]}
  for o in "${owns[@]}"; do
    header=$(first_header "$o")
    if ! compile "$c" "$header"; then
      echo "check-layers: $o cannot include its own $header:" >&2; cat "$tmp/out.txt" >&2; failed=1
    fi
  done
  leaving=$(leaving_includes "${owns[@]}")
  if [ -n "$leaving" ]; then
    echo "check-layers: relative includes leave the layer ${owns[*]}:" >&2; echo "$leaving" >&2; failed=1
  fi
  for other in "${layers[@]}"; do
    mine=0
    for o in "${owns[@]}"; do [ "$o" = "$other" ] && mine=1; done
    [ $mine = 1 ] && continue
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
