/* SPDX-License-Identifier: BSD-2-Clause */
/* Included before every C++ source of a musl build (cmake/toolchains/musl.cmake).
 * libstdc++'s configuration header, as built for glibc, asks
 * __GLIBC_PREREQ(major, minor) for glibc features; musl is not glibc, so
 * none of them is there. */
#ifndef __GLIBC_PREREQ
#define __GLIBC_PREREQ(major, minor) 0
#endif
