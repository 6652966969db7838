# SPDX-License-Identifier: BSD-2-Clause
# Warning sets. The library's own code is held to the strict set; tests and
# examples to the common one. TINYPCAPNG_WARNINGS_AS_ERRORS makes both fatal.
set(TINYPCAPNG_COMMON_WARNINGS -Wall -Wextra)
if(TINYPCAPNG_WARNINGS_AS_ERRORS)
  list(APPEND TINYPCAPNG_COMMON_WARNINGS -Werror)
endif()

set(TINYPCAPNG_STRICT_WARNINGS ${TINYPCAPNG_COMMON_WARNINGS}
    -Wconversion -Wsign-conversion -Wshadow -Wcast-align -Wundef)
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  # Nothing may run when the library is loaded or unloaded.
  list(APPEND TINYPCAPNG_STRICT_WARNINGS -Wglobal-constructors -Wexit-time-destructors)
endif()

add_compile_options(${TINYPCAPNG_COMMON_WARNINGS})

# On 32-bit ARM, GCC notes that passing some C++ standard library types
# changed in GCC 7.1. Only the tests pass such types, and nothing built by an
# older compiler is linked with them; the C ABI is not concerned.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^arm" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-psabi>)
endif()
