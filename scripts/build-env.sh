# Sourced by the test scripts: how a build folder is configured so that no run compiles again what
# an earlier one compiled. Sets QF_CMAKE_ARGS (an array) for `cmake -S . -B <folder>`.
#
# ccache keeps its objects in its own cache folder, outside the clone (~/.cache/ccache unless
# CCACHE_DIR or its config says otherwise), so a second run on the same machine, in the same clone or
# a fresh one, takes them from there. Paths are hashed relative to the clone, so a clone in another
# folder hits too (except the few files that embed the source folder). The sloppiness lets ccache
# cache the compiles that use a precompiled header.
QF_CMAKE_ARGS=()
if command -v ccache >/dev/null 2>&1 && [ "${QF_CCACHE:-1}" != 0 ]; then
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
  export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-true}
  export CCACHE_SLOPPINESS=${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}
  # A miss compiles at once and keys the result on the compiler's own dependency list, instead of
  # preprocessing every source once more to hash it (a third of a second per batch; a fresh
  # machine misses on every one).
  export CCACHE_DEPEND=${CCACHE_DEPEND:-true}
  QF_CMAKE_ARGS+=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
# Ninja for a new build folder (it schedules the whole tree at once and checks a built one in a
# blink); a folder made earlier keeps the generator it was made with.
qf_generator_args() {  # build folder
  if command -v ninja >/dev/null 2>&1 && [ ! -f "$1/CMakeCache.txt" ]; then
    QF_CMAKE_ARGS+=(-G Ninja)
  fi
}
