#!/usr/bin/env bash
# Installs the Debian packages the project builds and runs with. Quiet when all are present.
set -euo pipefail
# python3 runs the asset generators under tools/; xvfb and xauth give a window run a virtual screen
# (xvfb-run) on a machine without one. The server is built on Boost.Beast and libpq; its tests and
# the local cluster run PostgreSQL and nginx. ccache, ninja and lld keep repeated builds short:
# objects from the cache, a whole-tree scheduler, a linker several times faster on the test programs.
# The browser build: emscripten, node and npm (playwright-core), chromium for its tests, tcl and
# dpkg-dev to make its libraries from Debian's source packages (scripts/web-deps.sh), fonttools to
# cut its fonts down.
PKGS=(build-essential cmake pkg-config git python3 ccache ninja-build lld
  libsdl2-dev libsdl2-image-dev libsdl2-ttf-dev libsdl2-mixer-dev
  libbox2d-dev nlohmann-json3-dev libssl-dev libcurl4-openssl-dev libsqlite3-dev
  libcpp-httplib-dev libvorbis-dev libgtest-dev libgmock-dev libbenchmark-dev
  fonts-dejavu-core fonts-wqy-microhei xvfb xauth python3-pil
  libboost-dev libpq-dev postgresql nginx-light curl libmbedtls-dev
  emscripten nodejs chromium tcl dpkg-dev python3-fonttools)
# Debian's npm, unless the node installed already brings its own (a nodejs from elsewhere conflicts
# with Debian's npm package).
command -v npm >/dev/null || PKGS+=(npm)
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing: ${missing[*]}"
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO=sudo
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
