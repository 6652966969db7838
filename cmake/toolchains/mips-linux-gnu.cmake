# SPDX-License-Identifier: BSD-2-Clause
# 32-bit big-endian MIPS Linux with Debian's cross compiler: the byte-order
# check of the library. Programs built here run under qemu-mips.
#   apt-get install cmake make g++-mips-linux-gnu libc6-dev-mips-cross qemu-user googletest
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR mips)
set(TINYPCAPNG_TARGET_TRIPLE mips-linux-gnu)
set(TINYPCAPNG_QEMU qemu-mips)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
