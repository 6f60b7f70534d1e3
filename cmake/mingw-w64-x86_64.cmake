# Cross-compiling for 64-bit Windows with Debian's mingw-w64 (g++ 12 with
# POSIX threads), every runtime library linked statically so the programs
# need no DLL beside them. The third-party libraries built for Windows live
# in QUOR_WIN_DEPS (see scripts/win-deps.sh).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triple}-g++-posix)
set(CMAKE_ASM_COMPILER ${triple}-gcc-posix)
set(CMAKE_RC_COMPILER ${triple}-windres)
set(CMAKE_AR ${triple}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${triple}-gcc-ranlib-posix CACHE FILEPATH "")

if(NOT QUOR_WIN_DEPS)
  set(QUOR_WIN_DEPS "$ENV{QUOR_WIN_DEPS}")
endif()
set(QUOR_WIN_DEPS "${QUOR_WIN_DEPS}" CACHE PATH "Prefix of the Windows third-party libraries")

set(CMAKE_FIND_ROOT_PATH /usr/${triple} ${QUOR_WIN_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Programs built here run under wine on the build machine, each as a wine
# user of its own (scripts/wine-run.sh: test discovery and the tests).
find_program(QUOR_WINE wine)
if(QUOR_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh)
endif()
