# Third-party libraries of the Windows target, from the prefix that
# scripts/win-deps.sh fills: header-only libraries under include/, static
# archives under lib/.
if(NOT QUOR_WIN_DEPS OR NOT EXISTS "${QUOR_WIN_DEPS}/include/nlohmann/json.hpp")
  message(FATAL_ERROR "QUOR_WIN_DEPS does not name a prefix built by scripts/win-deps.sh: '${QUOR_WIN_DEPS}'")
endif()

add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json INTERFACE "${QUOR_WIN_DEPS}/include")

set(RE2_STATIC "${QUOR_WIN_DEPS}/lib/libre2.a")
set(UTF8PROC_STATIC "${QUOR_WIN_DEPS}/lib/libutf8proc.a")

add_library(quor_blake3_win STATIC IMPORTED)
set_target_properties(quor_blake3_win PROPERTIES IMPORTED_LOCATION "${QUOR_WIN_DEPS}/lib/libblake3.a")
target_include_directories(quor_blake3_win INTERFACE "${QUOR_WIN_DEPS}/include")

# Every program is a console program for Windows 10 and later, with Unicode
# entry points of the system headers.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX)
