#!/usr/bin/env bash
# Builds the browser build's libraries with emscripten from Debian's own source packages into a
# cached prefix and prints the prefix. Sources come from the deb-src twins of this machine's apt
# sources, read at run time; apt's system state is left alone (lists live in the cache). The prefix
# is keyed by the source versions and the emcc version, so a second run only prints it.
#   QF_WEB_CACHE   cache folder (default ~/.cache/quillfern-web)
#   JOBS           parallel jobs (default 4)
set -euo pipefail
CACHE=${QF_WEB_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/quillfern-web}
JOBS=${JOBS:-4}
PKGS=(libsdl2 box2d sqlite3 freetype libsdl2-ttf libsdl2-image libsdl2-mixer mbedtls nlohmann-json3)
log() { echo "web-deps: $*" >&2; }

for tool in emcc emcmake emmake apt-get dpkg-source tclsh; do
  command -v "$tool" >/dev/null || { log "missing $tool (run scripts/setup.sh)"; exit 1; }
done
# emcc on Debian finds its JavaScript helpers (acorn) only through NODE_PATH.
export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}

mkdir -p "$CACHE/apt/parts" "$CACHE/apt/lists/partial"
: >"$CACHE/apt/empty.list"
# deb-src twins of every enabled source, in both apt formats.
rm -f "$CACHE/apt/parts/"*
for f in /etc/apt/sources.list.d/*.sources; do
  [ -e "$f" ] || continue
  sed -E 's/^Types:.*/Types: deb-src/' "$f" >"$CACHE/apt/parts/$(basename "$f")"
done
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
  [ -e "$f" ] || continue
  sed -nE 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$f" >"$CACHE/apt/parts/$(basename "$f")"
done
APT=(-o "Dir::Etc::SourceList=$CACHE/apt/empty.list" -o "Dir::Etc::SourceParts=$CACHE/apt/parts"
  -o "Dir::State::Lists=$CACHE/apt/lists" -o "APT::Sandbox::User=root")
if [ -z "$(ls "$CACHE/apt/lists" 2>/dev/null | grep -v partial)" ] || [ -n "${QF_WEB_UPDATE:-}" ]; then
  apt-get "${APT[@]}" update -qq
fi

versions=""
for p in "${PKGS[@]}"; do
  v=$(apt-cache "${APT[@]}" showsrc "$p" 2>/dev/null | sed -n 's/^Version: //p' | sort -V | tail -1)
  [ -n "$v" ] || { log "no source package $p in this machine's apt sources"; exit 1; }
  versions+="$p=$v "
done
versions+="emcc=$(emcc -dumpversion 2>/dev/null) recipe=3"
KEY=$(echo "$versions" | sha256sum | cut -c1-16)
PREFIX=$CACHE/prefix-$KEY
if [ -f "$PREFIX/.done" ]; then
  echo "$PREFIX"
  exit 0
fi
log "building into $PREFIX ($versions)"
START=$(date +%s)
SRC=$CACHE/src-$KEY
rm -rf "$PREFIX" "$SRC"
mkdir -p "$SRC" "$PREFIX"
cd "$SRC"
for p in "${PKGS[@]}"; do
  apt-get "${APT[@]}" source -qq "$p" >/dev/null 2>"$SRC/$p.apt.log" || { cat "$SRC/$p.apt.log" >&2; exit 1; }
done
dir_of() { find "$SRC" -maxdepth 1 -type d -name "$1-[0-9]*" | head -1; }

CM=(-DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$PREFIX" -DCMAKE_PREFIX_PATH="$PREFIX"
  -DCMAKE_FIND_ROOT_PATH="$PREFIX" -DBUILD_SHARED_LIBS=OFF -Wno-dev)
cm() {  # cm <source dir> <cmake args...>
  local s=$1; shift
  emcmake cmake -S "$s" -B "$s/build-web" "${CM[@]}" "$@" >"$s/build-web.log" 2>&1 \
    && cmake --build "$s/build-web" -j "$JOBS" >>"$s/build-web.log" 2>&1 \
    && cmake --install "$s/build-web" >>"$s/build-web.log" 2>&1 \
    || { tail -40 "$s/build-web.log" >&2; log "failed in $s"; exit 1; }
}

log "SDL2"
cm "$(dir_of libsdl2)" -DSDL_SHARED=OFF -DSDL_STATIC=ON -DSDL_TEST=OFF
log "Box2D"
cm "$(dir_of box2d)" -DBOX2D_BUILD_UNIT_TESTS=OFF -DBOX2D_BUILD_TESTBED=OFF -DBOX2D_BUILD_DOCS=OFF
log "freetype"
cm "$(dir_of freetype)" -DFT_DISABLE_ZLIB=ON -DFT_DISABLE_BZIP2=ON -DFT_DISABLE_PNG=ON \
  -DFT_DISABLE_HARFBUZZ=ON -DFT_DISABLE_BROTLI=ON
log "SDL2_ttf"
cm "$(dir_of libsdl2-ttf)" -DSDL2TTF_SAMPLES=OFF -DSDL2TTF_VENDORED=OFF -DSDL2TTF_HARFBUZZ=OFF
log "SDL2_image"
cm "$(dir_of libsdl2-image)" -DSDL2IMAGE_SAMPLES=OFF -DSDL2IMAGE_VENDORED=OFF -DSDL2IMAGE_DEPS_SHARED=OFF \
  -DSDL2IMAGE_BACKEND_STB=ON -DSDL2IMAGE_PNG=ON -DSDL2IMAGE_JPG=OFF -DSDL2IMAGE_AVIF=OFF \
  -DSDL2IMAGE_JXL=OFF -DSDL2IMAGE_TIF=OFF -DSDL2IMAGE_WEBP=OFF
log "SDL2_mixer"
cm "$(dir_of libsdl2-mixer)" -DSDL2MIXER_SAMPLES=OFF -DSDL2MIXER_VENDORED=OFF -DSDL2MIXER_DEPS_SHARED=OFF \
  -DSDL2MIXER_VORBIS=STB -DSDL2MIXER_OPUS=OFF -DSDL2MIXER_FLAC=OFF -DSDL2MIXER_MOD=OFF \
  -DSDL2MIXER_MIDI=OFF -DSDL2MIXER_MP3=OFF -DSDL2MIXER_WAVPACK=OFF -DSDL2MIXER_WAVE=ON
log "mbedTLS"
cm "$(dir_of mbedtls)" -DENABLE_PROGRAMS=OFF -DENABLE_TESTING=OFF -DUSE_SHARED_MBEDTLS_LIBRARY=OFF
log "nlohmann-json"
cm "$(dir_of nlohmann-json3)" -DJSON_BuildTests=OFF -DJSON_Install=ON

log "SQLite"
s=$(dir_of sqlite3)
# The amalgamation is made by the source's own (native) tooling, then compiled with emcc.
( cd "$s" && mkdir -p bld && cd bld && ../configure --disable-tcl >/dev/null 2>&1 && make -j "$JOBS" sqlite3.c >/dev/null 2>&1 ) \
  || { log "failed to make sqlite3.c"; exit 1; }
emcc -O2 -DSQLITE_THREADSAFE=0 -DSQLITE_OMIT_LOAD_EXTENSION -c "$s/bld/sqlite3.c" -o "$s/bld/sqlite3.o"
emar rcs "$PREFIX/lib/libsqlite3.a" "$s/bld/sqlite3.o"
cp "$s/bld/sqlite3.h" "$PREFIX/include/"

echo "$versions" >"$PREFIX/.versions"
touch "$PREFIX/.done"
rm -rf "$SRC"
log "done in $(( $(date +%s) - START )) s"
echo "$PREFIX"
