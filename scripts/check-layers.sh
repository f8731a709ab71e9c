#!/usr/bin/env bash
# Proves the layer rule of the build: with a layer's own compiler line, a header of each of its own
# folders compiles, and an include of a layer it may not see (a higher one, or a folder it was not
# given) fails for want of the file. A quoted include is looked up next to the including file
# first, which no include root can stop, so no source of a layer may include with a path that
# leaves its own folders ("../../game/frame/X.h"). A declaration can still reach upward (a function
# declared in a lower header and defined in a higher layer): so no symbol a layer's library leaves
# undefined may be one that only a layer it may not see defines. Usage: scripts/check-layers.sh
# BUILD_DIR (configured, with the layers' libraries built)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:?build directory}
shopt -s nullglob
checks=("$BUILD"/layers/*.check)
[ ${#checks[@]} -gt 0 ] || { echo "check-layers: no layer descriptions in $BUILD/layers" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# The fields of every description, read once: field NAME FILE.
declare -A fields
for c in "${checks[@]}"; do
  while read -r name value; do fields[$name:$c]=$value; done < "$c"
done
field() { echo "${fields[$1:$2]:-}"; }
# The header below a folder that includes the least: the fewest headers of the project, then the
# fewest in all, the first by name among equals (the cheapest to compile; any header proves the
# folder is seen).
lightest_header() {
  local h
  find "$1" -name '*.h' | sort | while read -r h; do
    echo "$(grep -c '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$h") $(grep -c '^[[:space:]]*#[[:space:]]*include' "$h") $h"
  done | sort -s -k1,1n -k2,2n | awk 'NR == 1 {print $3}'
}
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
  while IFS=: read -r f inc; do
    target=$(realpath -m --relative-to=. "$(dirname "$f")/$inc")
    ok=0
    for own in "$@"; do [[ $target == "$own"/* ]] && ok=1; done
    [ $ok = 1 ] || echo "$f: \"$inc\""
  done < <(find "$@" -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.cpp' -o -name '*.inc' \) -print0 | sort -z |
    xargs -0 -r grep -H '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"]*\.\.[^"]*"' |
    sed -n 's/^\([^:]*\):[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1:\2/p' || true)
}

layers=()
for c in "${checks[@]}"; do read -ra own <<< "$(field own "$c")"; layers+=("${own[@]}"); done
failed=0
for c in "${checks[@]}"; do
  read -ra allowed <<< "$(field dirs "$c")"
  read -ra owns <<< "$(field own "$c")"
  own=${owns[0]}
  for o in "${owns[@]}"; do
    header=$(lightest_header "$o")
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

# The links: every library's defined and undefined symbols, then for each layer the symbols it
# leaves undefined that neither it nor a layer it may see defines, but a layer it may not see does.
for c in "${checks[@]}"; do
  lib=$(field lib "$c")
  [ -n "$lib" ] || continue
  if [ ! -f "$lib" ]; then
    echo "check-layers: no library $lib to check the links of (build the layers first)" >&2; failed=1; continue
  fi
  read -ra owns <<< "$(field own "$c")"
  nm -g --format=posix "$lib" | awk -v d="$tmp/${owns[0]//\//_}" 'NF >= 2 && $1 !~ /:$/ {
      if ($2 == "U") print $1 > (d ".undef"); else if ($2 != "w" && $2 != "v") print $1 > (d ".def") }'
  for f in "$tmp/${owns[0]//\//_}".undef "$tmp/${owns[0]//\//_}".def; do touch "$f"; sort -u -o "$f" "$f"; done
done
for c in "${checks[@]}"; do
  [ -n "$(field lib "$c")" ] || continue
  read -ra allowed <<< "$(field dirs "$c")"
  read -ra owns <<< "$(field own "$c")"
  [ -f "$tmp/${owns[0]//\//_}.undef" ] || continue
  seen=() unseen=()
  for o in "${checks[@]}"; do
    [ -n "$(field lib "$o")" ] || continue
    read -ra theirs <<< "$(field own "$o")"
    visible=0
    for t in "${theirs[@]}"; do for a in "${allowed[@]}"; do
      [[ $a == "$t" || $a == "$t"/* ]] && visible=1
    done; done
    if [ $visible = 1 ]; then seen+=("$tmp/${theirs[0]//\//_}.def"); else unseen+=("${theirs[0]}"); fi
  done
  sort -u "${seen[@]}" > "$tmp/seen.def"
  comm -23 "$tmp/${owns[0]//\//_}.undef" "$tmp/seen.def" > "$tmp/missing"
  wrong=0
  for u in "${unseen[@]}"; do
    comm -12 "$tmp/missing" "$tmp/${u//\//_}.def" | while read -r sym; do
      echo "check-layers: ${owns[*]} uses $(c++filt "$sym"), defined in $u, which it may not see"
    done | grep . >&2 && wrong=1
  done
  if [ $wrong = 1 ]; then failed=1; else echo "check-layers: the links of ${owns[*]} stay within what it sees"; fi
done
exit $failed
