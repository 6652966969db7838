# SPDX-License-Identifier: BSD-2-Clause
# Shared part of the cross toolchain files: Debian's <triple>-gcc/g++, the
# target's libraries and headers under /usr/<triple>, and qemu-user, where
# installed, with that sysroot as the emulator through which CMake and ctest
# run target programs.
# Included by a toolchain file that names the target; not one by itself.
if(NOT TINYPCAPNG_TARGET_TRIPLE OR NOT TINYPCAPNG_QEMU)
  message(FATAL_ERROR "use cmake/toolchains/<triple>.cmake, which includes this file")
endif()
set(CMAKE_C_COMPILER ${TINYPCAPNG_TARGET_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${TINYPCAPNG_TARGET_TRIPLE}-g++)
set(TINYPCAPNG_SYSROOT /usr/${TINYPCAPNG_TARGET_TRIPLE})

set(CMAKE_FIND_ROOT_PATH ${TINYPCAPNG_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Only the tests run target programs (tests/CMakeLists.txt stops without
# it), so a build without them, a package build, needs no qemu-user.
find_program(TINYPCAPNG_QEMU_PROGRAM ${TINYPCAPNG_QEMU})
if(TINYPCAPNG_QEMU_PROGRAM)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TINYPCAPNG_QEMU_PROGRAM} -L ${TINYPCAPNG_SYSROOT})
endif()
