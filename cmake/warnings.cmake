# Warning sets. The library's own code is held to the strict set; tests and
# examples to the common one. TINYPCAPNG_WERROR makes both fatal.
set(TINYPCAPNG_COMMON_WARNINGS -Wall -Wextra)
if(TINYPCAPNG_WERROR)
  list(APPEND TINYPCAPNG_COMMON_WARNINGS -Werror)
endif()

set(TINYPCAPNG_STRICT_WARNINGS ${TINYPCAPNG_COMMON_WARNINGS}
    -Wconversion -Wsign-conversion -Wshadow -Wcast-align -Wundef)
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  # Nothing may run when the library is loaded or unloaded.
  list(APPEND TINYPCAPNG_STRICT_WARNINGS -Wglobal-constructors -Wexit-time-destructors)
endif()

add_compile_options(${TINYPCAPNG_COMMON_WARNINGS})
