# Sources written for one operating system end in "_posix" or "_windows"
# before their extension (tests: "_posix_test", "_windows_test");
# quor_os_sources drops those of the other one.
if(WIN32)
  set(QUOR_OTHER_OS posix)
else()
  set(QUOR_OTHER_OS windows)
endif()

function(quor_os_sources out)
  set(kept)
  foreach(source ${ARGN})
    get_filename_component(stem ${source} NAME_WE)
    if(NOT stem MATCHES "_${QUOR_OTHER_OS}(_test)?$")
      list(APPEND kept ${source})
    endif()
  endforeach()
  set(${out} ${kept} PARENT_SCOPE)
endfunction()

# quor_library(<name> DEPS <libs...>): one static library per source folder.
# Every .cpp of the folder belongs to it (less those of the other operating
# system), so new files need no edit here.
function(quor_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  quor_os_sources(sources ${sources})
  if(sources)
    add_library(quor_${name} STATIC ${sources})
    target_include_directories(quor_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(quor_${name} PUBLIC ${ARG_DEPS})
  else()
    add_library(quor_${name} INTERFACE)
    target_include_directories(quor_${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(quor_${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()
