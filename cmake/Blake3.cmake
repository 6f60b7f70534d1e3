# quor_blake3: the BLAKE3 reference C library, built from the sources Debian
# ships with its Rust package (librust-blake3-dev), as a small static library:
# the portable code and the dispatcher, plus the x86-64 assembly kernels
# where the compiler targets x86-64: their Windows GNU flavour (the Windows
# calling convention) for the Windows target, the Unix flavour otherwise.
file(GLOB QUOR_BLAKE3_DIRS LIST_DIRECTORIES true /usr/share/cargo/registry/blake3-*/c)
list(SORT QUOR_BLAKE3_DIRS COMPARE NATURAL ORDER DESCENDING)
list(GET QUOR_BLAKE3_DIRS 0 QUOR_BLAKE3_DIR)
if(NOT EXISTS "${QUOR_BLAKE3_DIR}/blake3.h")
  message(FATAL_ERROR "BLAKE3 C sources not found (install librust-blake3-dev)")
endif()

set(blake3_sources
  ${QUOR_BLAKE3_DIR}/blake3.c
  ${QUOR_BLAKE3_DIR}/blake3_dispatch.c
  ${QUOR_BLAKE3_DIR}/blake3_portable.c)
set(blake3_definitions)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  if(WIN32)
    set(blake3_flavour windows_gnu)
  else()
    set(blake3_flavour unix)
  endif()
  list(APPEND blake3_sources
    ${QUOR_BLAKE3_DIR}/blake3_sse2_x86-64_${blake3_flavour}.S
    ${QUOR_BLAKE3_DIR}/blake3_sse41_x86-64_${blake3_flavour}.S
    ${QUOR_BLAKE3_DIR}/blake3_avx2_x86-64_${blake3_flavour}.S
    ${QUOR_BLAKE3_DIR}/blake3_avx512_x86-64_${blake3_flavour}.S)
else()
  list(APPEND blake3_definitions BLAKE3_NO_SSE2 BLAKE3_NO_SSE41 BLAKE3_NO_AVX2 BLAKE3_NO_AVX512 BLAKE3_USE_NEON=0)
endif()

add_library(quor_blake3 STATIC ${blake3_sources})
target_include_directories(quor_blake3 SYSTEM PUBLIC ${QUOR_BLAKE3_DIR})
target_compile_definitions(quor_blake3 PRIVATE ${blake3_definitions})
target_compile_options(quor_blake3 PRIVATE -w)
set_target_properties(quor_blake3 PROPERTIES POSITION_INDEPENDENT_CODE ON)
