# SPDX-License-Identifier: BSD-2-Clause
# 32-bit ARM (hard float) Linux with musl, from Debian's own packages: musl
# for armhf through multiarch (its arm-linux-musleabihf-gcc runs the glibc
# cross compiler with a GCC driver file that points it at musl), the
# kernel's headers of the armhf cross toolchain, and C++ through
# arm-linux-gnueabihf-g++ on musl's headers (musl-common.cmake). Programs
# built here run under qemu-arm.
#   dpkg --add-architecture armhf && apt-get update
#   apt-get install musl-dev:armhf g++-arm-linux-gnueabihf linux-libc-dev-armhf-cross qemu-user
# (scripts/install-deps.sh musl-dev:armhf does the first line too.)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(TINYPCAPNG_MUSL_C_COMPILER arm-linux-musleabihf-gcc)
set(TINYPCAPNG_MUSL_CXX_COMPILER arm-linux-gnueabihf-g++)
set(TINYPCAPNG_MUSL_INCLUDE /usr/include/arm-linux-musleabihf)
set(TINYPCAPNG_MUSL_LIBDIR /usr/lib/arm-linux-musleabihf)
set(kernel /usr/arm-linux-gnueabihf/include)
set(TINYPCAPNG_KERNEL_UAPI ${kernel}/linux ${kernel}/asm ${kernel}/asm-generic)
include(${CMAKE_CURRENT_LIST_DIR}/musl-common.cmake)
# The target's binutils: CMake would look for them under the C compiler's
# prefix, arm-linux-musleabihf-, which names only the compiler.
foreach(tool ar ranlib nm readelf objcopy objdump strip)
  string(TOUPPER ${tool} variable)
  find_program(CMAKE_${variable} arm-linux-gnueabihf-${tool})
endforeach()
# musl's loader is /lib/ld-musl-armhf.so.1 of musl:armhf, so the emulator
# needs no sysroot; a static program needs none at all.
find_program(TINYPCAPNG_QEMU_PROGRAM qemu-arm)
if(TINYPCAPNG_QEMU_PROGRAM)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TINYPCAPNG_QEMU_PROGRAM})
endif()
