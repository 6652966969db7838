# SPDX-License-Identifier: BSD-2-Clause
# Shared part of the musl toolchain files, which name before including it:
#   TINYPCAPNG_MUSL_C_COMPILER   musl's gcc wrapper (a GCC driver file that
#                                gives musl's headers, start files and libc)
#   TINYPCAPNG_MUSL_CXX_COMPILER the glibc g++ of the same target
#   TINYPCAPNG_MUSL_INCLUDE      musl's headers
#   TINYPCAPNG_MUSL_LIBDIR       musl's libraries
#   TINYPCAPNG_KERNEL_UAPI       the kernel's headers as the glibc side has
#                                them: "<linux dir>;<asm dir>;<asm-generic dir>"
# C++ compiles with g++ on musl's headers in place of glibc's and
# libstdc++'s own headers in front of them: the library and the recorder use
# only the headers of the C++ standard library and link with the C driver, so
# no libstdc++ built for musl is needed.
#
# The recorder needs the kernel's headers (linux/filter.h, linux/if_packet.h,
# linux/capability.h), which musl does not ship. They come after musl's
# (-idirafter) from a directory that holds only linux/, asm/ and asm-generic/,
# so that none of glibc's headers, which lie beside them, can be found.
# TINYPCAPNG_KERNEL_HEADERS names another such directory (a toolchain's
# sysroot include directory, for one).
#
# The settings are added to CMAKE_C_FLAGS and CMAKE_CXX_FLAGS rather than
# given as their _INIT values, which a -DCMAKE_CXX_FLAGS on the command line
# (as Buildroot and OpenWrt always pass) would replace: the command line's
# flags come first, then these. A toolchain file is read more than once in a
# run (and again by each try_compile), hence the guard.
foreach(setting C_COMPILER CXX_COMPILER INCLUDE LIBDIR)
  if(NOT TINYPCAPNG_MUSL_${setting})
    message(FATAL_ERROR "use cmake/toolchains/musl.cmake or another musl toolchain file, which includes this one")
  endif()
endforeach()
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${TINYPCAPNG_MUSL_C_COMPILER})
set(CMAKE_CXX_COMPILER ${TINYPCAPNG_MUSL_CXX_COMPILER})

set(musl_forced_header ${CMAKE_CURRENT_LIST_DIR}/musl-libstdcxx.h)
# A try_compile's project is given the flags of its language only.
if(NOT CMAKE_C_FLAGS MATCHES " -idirafter " OR NOT CMAKE_CXX_FLAGS MATCHES "musl-libstdcxx\\.h")
  if(NOT EXISTS ${TINYPCAPNG_MUSL_INCLUDE}/stdio.h)
    message(FATAL_ERROR "musl's headers are not in ${TINYPCAPNG_MUSL_INCLUDE}")
  endif()
  if(NOT TINYPCAPNG_KERNEL_HEADERS)
    list(GET TINYPCAPNG_KERNEL_UAPI 0 kernel_linux)
    if(NOT EXISTS ${kernel_linux}/filter.h)
      message(FATAL_ERROR "the kernel's headers are not in ${kernel_linux} (or give "
                          "-DTINYPCAPNG_KERNEL_HEADERS=a directory holding linux/ and asm/)")
    endif()
    set(TINYPCAPNG_KERNEL_HEADERS ${CMAKE_BINARY_DIR}/kernel-headers)
    file(MAKE_DIRECTORY ${TINYPCAPNG_KERNEL_HEADERS})
    set(kernel_names linux asm asm-generic)
    foreach(name source IN ZIP_LISTS kernel_names TINYPCAPNG_KERNEL_UAPI)
      if(NOT EXISTS ${TINYPCAPNG_KERNEL_HEADERS}/${name})
        file(CREATE_LINK ${source} ${TINYPCAPNG_KERNEL_HEADERS}/${name} SYMBOLIC)
      endif()
    endforeach()
  endif()
endif()
if(NOT CMAKE_C_FLAGS MATCHES " -idirafter ")
  string(APPEND CMAKE_C_FLAGS " -idirafter ${TINYPCAPNG_KERNEL_HEADERS}")
endif()
if(NOT CMAKE_CXX_FLAGS MATCHES "musl-libstdcxx\\.h")
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dumpfullversion OUTPUT_VARIABLE gcc_version OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=include OUTPUT_VARIABLE gcc_include OUTPUT_STRIP_TRAILING_WHITESPACE)
  string(REGEX MATCH "^[0-9]+" gcc_major "${gcc_version}")
  # libstdc++'s headers, where this g++ looks for them (they include the C
  # library's with #include_next), then musl's, then the compiler's own.
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -xc++ -E -v /dev/null
                  OUTPUT_QUIET ERROR_VARIABLE gxx_search)
  string(REGEX MATCHALL "\n [^\n]*/c\\+\\+/${gcc_major}[^\n]*" libstdcxx_include "${gxx_search}")
  set(libstdcxx_flags "")
  foreach(dir IN LISTS libstdcxx_include)
    string(STRIP "${dir}" dir)
    get_filename_component(dir "${dir}" ABSOLUTE)
    string(APPEND libstdcxx_flags " -isystem ${dir}")
  endforeach()
  if(NOT libstdcxx_flags)
    message(FATAL_ERROR "${CMAKE_CXX_COMPILER} names no libstdc++ headers")
  endif()
  # libstdc++ as Debian builds it asks glibc's __GLIBC_PREREQ, which the
  # forced header answers for musl.
  string(APPEND CMAKE_CXX_FLAGS " -nostdinc${libstdcxx_flags} -isystem ${TINYPCAPNG_MUSL_INCLUDE} \
-isystem ${gcc_include} -idirafter ${TINYPCAPNG_KERNEL_HEADERS} -include ${musl_forced_header}")
endif()
# The shared library and the programs link with the C driver, and so with
# the link settings of musl's wrapper.

set(CMAKE_FIND_ROOT_PATH ${TINYPCAPNG_MUSL_LIBDIR})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Nothing here links C++ programs (GoogleTest needs libstdc++), so only the C
# check is built (tests/musl_check.c); a glibc build's suite runs the musl
# programs instead (TINYPCAPNG_CAPTURE_UNDER_TEST, docs/building.md).
set(TINYPCAPNG_C_ONLY ON)
