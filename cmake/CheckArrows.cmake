# Keeps the library arrows one way:
#   cmake -DQUOR_SOURCE_DIR=<tree> -P cmake/CheckArrows.cmake
# Every `#include "<library>/..."` of a file in src/<library>/, and every
# quor_<library> target named in src/<library>/CMakeLists.txt, must name the
# library itself or one it may use. An include that climbs out of its folder
# ("..") is refused too, as it could hide an arrow. Prints every breach and
# fails when there is one.
cmake_minimum_required(VERSION 3.25)

if(NOT QUOR_SOURCE_DIR)
  message(FATAL_ERROR "usage: cmake -DQUOR_SOURCE_DIR=<tree> -P CheckArrows.cmake")
endif()

# Which libraries each library may use, as the design notes' table of the
# shape draws them.
set(libraries base platform shell programs rules guards procsup settings daemon hook)
set(may_use_base)
set(may_use_platform base)
set(may_use_shell base)
set(may_use_programs shell base)
set(may_use_rules programs shell base)
set(may_use_guards rules programs shell base)
set(may_use_procsup platform base)
set(may_use_settings guards rules programs shell procsup platform base)
set(may_use_daemon procsup settings platform base)
set(may_use_hook daemon settings guards rules programs shell procsup platform base)

set(breaches 0)

# Reports `used`, named by `what` in `file`, when `library` may not use it.
function(check_use library used file what)
  if(used STREQUAL library OR NOT used IN_LIST libraries OR used IN_LIST may_use_${library})
    return()
  endif()
  string(JOIN ", " allowed ${may_use_${library}})
  if(allowed STREQUAL "")
    set(allowed "no other library")
  endif()
  file(RELATIVE_PATH shown "${QUOR_SOURCE_DIR}" "${file}")
  message("${shown} ${what}: ${library} may use ${allowed}")
  math(EXPR count "${breaches} + 1")
  set(breaches ${count} PARENT_SCOPE)
endfunction()

foreach(library IN LISTS libraries)
  set(folder "${QUOR_SOURCE_DIR}/src/${library}")
  if(NOT IS_DIRECTORY "${folder}")
    continue()
  endif()

  # The include lines of the sources.
  file(GLOB sources "${folder}/*.hpp" "${folder}/*.cpp" "${folder}/*.h" "${folder}/*.c")
  list(SORT sources)
  foreach(source IN LISTS sources)
    file(STRINGS "${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[\"<]([^\">]*)[\">].*$" "\\1" target "${line}")
      if(target MATCHES "(^|/)\\.\\.(/|$)")
        file(RELATIVE_PATH shown "${QUOR_SOURCE_DIR}" "${source}")
        message("${shown} includes \"${target}\": an include climbs out of its folder")
        math(EXPR breaches "${breaches} + 1")
      elseif(target MATCHES "^([a-z_]+)/")
        check_use(${library} "${CMAKE_MATCH_1}" "${source}" "includes \"${target}\"")
      endif()
    endforeach()
  endforeach()

  # The libraries the build links it with.
  set(build_file "${folder}/CMakeLists.txt")
  if(EXISTS "${build_file}")
    file(READ "${build_file}" text)
    string(REGEX MATCHALL "quor_[a-z_]+" targets "${text}")
    list(REMOVE_DUPLICATES targets)
    foreach(target IN LISTS targets)
      string(REGEX REPLACE "^quor_" "" used "${target}")
      check_use(${library} "${used}" "${build_file}" "links ${target}")
    endforeach()
  endif()
endforeach()

if(breaches GREATER 0)
  message(FATAL_ERROR "${breaches} use(s) against the library arrows")
endif()
message("the library arrows hold")
