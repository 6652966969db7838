# SPDX-License-Identifier: BSD-2-Clause
# x86-64 Linux with musl as the C library instead of glibc, from Debian's
# musl-tools: the library's stream paths that a glibc build takes only with
# TINYPCAPNG_PORTABLE_STDIO (one stream call per item), musl's __freadptr,
# and a second C library's headers. C goes through
# musl-gcc. C++ goes through g++ with musl's headers in place of glibc's and
# libstdc++'s own headers in front of them: the library uses only the
# headers of the C++ standard library, links with the C driver and so needs
# no libstdc++ built for musl. Nothing here links C++ programs, so only C
# tests are built (tests/musl_check.c); they run natively, under musl's
# loader.
#   apt-get install musl-tools
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER musl-gcc)
set(CMAKE_CXX_COMPILER g++)
set(TINYPCAPNG_C_ONLY ON)

set(musl_include /usr/include/x86_64-linux-musl)
if(NOT EXISTS ${musl_include}/stdio.h)
  message(FATAL_ERROR "musl's headers are not in ${musl_include}: apt-get install musl-tools")
endif()
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dumpfullversion OUTPUT_VARIABLE gcc_version OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dumpmachine OUTPUT_VARIABLE gcc_machine OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=include OUTPUT_VARIABLE gcc_include OUTPUT_STRIP_TRAILING_WHITESPACE)
string(REGEX MATCH "^[0-9]+" gcc_major "${gcc_version}")
# libstdc++'s headers (they include the C library's with #include_next),
# then musl's, then the compiler's own; libstdc++ as Debian builds it asks
# glibc's __GLIBC_PREREQ, which the forced header answers for musl.
set(CMAKE_CXX_FLAGS_INIT "-nostdinc -isystem /usr/include/c++/${gcc_major} \
-isystem /usr/include/${gcc_machine}/c++/${gcc_major} -isystem ${musl_include} -isystem ${gcc_include} \
-include ${CMAKE_CURRENT_LIST_DIR}/musl-libstdcxx.h")
# The shared library links with the C driver, and so with the link settings musl-gcc gives it.

set(CMAKE_FIND_ROOT_PATH /usr/lib/x86_64-linux-musl)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
