# The browser build's libraries: the prefix made by scripts/web-deps.sh (QF_WEB_PREFIX).
set(QF_WEB_PREFIX "" CACHE PATH "prefix printed by scripts/web-deps.sh")
if(NOT EXISTS "${QF_WEB_PREFIX}/.done")
  message(FATAL_ERROR "QF_WEB_PREFIX='${QF_WEB_PREFIX}' is not a finished prefix of scripts/web-deps.sh")
endif()
add_library(qf_web_deps INTERFACE)
target_include_directories(qf_web_deps SYSTEM INTERFACE ${QF_WEB_PREFIX}/include ${QF_WEB_PREFIX}/include/SDL2)
# Order matters to the static linker: users before what they use.
foreach(lib SDL2_ttf freetype SDL2_image SDL2_mixer SDL2 box2d sqlite3 mbedcrypto)
  target_link_libraries(qf_web_deps INTERFACE ${QF_WEB_PREFIX}/lib/lib${lib}.a)
endforeach()
# C++ exceptions are used (JSON parsing, file errors); the emscripten JS-based kind works everywhere.
target_compile_options(qf_web_deps INTERFACE -fexceptions
  # EM_ASM blocks name the runtime's $-prefixed arguments; coroutines come through web/compat.
  -Wno-deprecated-experimental-coroutine)
target_compile_options(qf_warnings INTERFACE -Wno-dollar-in-identifier-extension)
target_link_options(qf_web_deps INTERFACE -fexceptions)
# CMake knows no whole-archive linking for emscripten; wasm-ld takes the GNU flags.
set(CMAKE_CXX_LINK_LIBRARY_USING_WHOLE_ARCHIVE "LINKER:--whole-archive" "<LINK_ITEM>" "LINKER:--no-whole-archive")
set(CMAKE_CXX_LINK_LIBRARY_USING_WHOLE_ARCHIVE_SUPPORTED TRUE)
# Headers that fill gaps of emscripten's libc++ 13 (<coroutine>).
target_include_directories(qf_web_deps SYSTEM INTERFACE ${CMAKE_SOURCE_DIR}/web/compat)
