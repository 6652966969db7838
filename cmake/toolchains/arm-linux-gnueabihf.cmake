# SPDX-License-Identifier: BSD-2-Clause
# 32-bit ARM (hard float) Linux with Debian's cross compiler; programs built
# here run under qemu-arm, so ctest runs the suite under emulation.
#   apt-get install cmake make g++-arm-linux-gnueabihf libc6-dev-armhf-cross qemu-user googletest
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(TINYPCAPNG_TARGET_TRIPLE arm-linux-gnueabihf)
set(TINYPCAPNG_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
