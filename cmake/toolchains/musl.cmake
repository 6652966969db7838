# SPDX-License-Identifier: BSD-2-Clause
# x86-64 Linux with musl as the C library instead of glibc, from Debian's
# musl-tools: the library's stream paths that a glibc build takes only with
# TINYPCAPNG_PORTABLE_STDIO (one stream call per item), musl's __freadptr,
# and a second C library's headers. C goes through musl-gcc, C++ through g++
# on musl's headers (musl-common.cmake); the kernel's headers are Debian's
# linux-libc-dev. The C check runs natively, under musl's loader.
#   apt-get install musl-tools linux-libc-dev
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(TINYPCAPNG_MUSL_C_COMPILER musl-gcc)
set(TINYPCAPNG_MUSL_CXX_COMPILER g++)
set(TINYPCAPNG_MUSL_INCLUDE /usr/include/x86_64-linux-musl)
set(TINYPCAPNG_MUSL_LIBDIR /usr/lib/x86_64-linux-musl)
set(TINYPCAPNG_KERNEL_UAPI /usr/include/linux /usr/include/x86_64-linux-gnu/asm /usr/include/asm-generic)
include(${CMAKE_CURRENT_LIST_DIR}/musl-common.cmake)
