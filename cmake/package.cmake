# SPDX-License-Identifier: BSD-2-Clause
# CPack: two Debian packages, as Debian splits a library.
#   libtinypcapng1     the shared object (what a device needs)
#   libtinypcapng-dev  headers, the link-time .so, CMake and pkg-config files
# Packages are built for the target, so a cross build gives the target's
# packages: the architecture comes from the compiler's target triple.
#   cmake -S . -B build/package -DCMAKE_BUILD_TYPE=MinSizeRel -DCMAKE_INSTALL_PREFIX=/usr
#   cmake --build build/package && (cd build/package && cpack)

# Debian's name for the architecture a GNU triple (or, failing that, a
# processor name) stands for; empty when it is not one of these.
function(tinypcapng_debian_architecture triple processor out)
  set(arch "")
  if(triple MATCHES "^x86_64-.*-gnux32$")
    set(arch x32)
  elseif(triple MATCHES "^x86_64-")
    set(arch amd64)
  elseif(triple MATCHES "^i[3-6]86-")
    set(arch i386)
  elseif(triple MATCHES "^aarch64-")
    set(arch arm64)
  elseif(triple MATCHES "^arm.*-gnueabihf$")
    set(arch armhf)
  elseif(triple MATCHES "^arm.*-gnueabi$")
    set(arch armel)
  elseif(triple MATCHES "^riscv64-")
    set(arch riscv64)
  elseif(triple MATCHES "^powerpc64le-")
    set(arch ppc64el)
  elseif(triple MATCHES "^s390x-")
    set(arch s390x)
  elseif(processor MATCHES "^(x86_64|AMD64|amd64)$")
    set(arch amd64)
  elseif(processor MATCHES "^i[3-6]86$")
    set(arch i386)
  elseif(processor MATCHES "^(aarch64|arm64)$")
    set(arch arm64)
  elseif(processor MATCHES "^arm")
    set(arch armhf) # hard-float ARMv7, the common 32-bit ARM Linux today
  elseif(processor MATCHES "^riscv64$")
    set(arch riscv64)
  endif()
  set(${out} "${arch}" PARENT_SCOPE)
endfunction()

if(CMAKE_C_COMPILER_TARGET)
  set(target_triple "${CMAKE_C_COMPILER_TARGET}")
else()
  execute_process(COMMAND ${CMAKE_C_COMPILER} -dumpmachine
    OUTPUT_VARIABLE target_triple OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
tinypcapng_debian_architecture("${target_triple}" "${CMAKE_SYSTEM_PROCESSOR}" default_arch)
if(NOT default_arch AND NOT CMAKE_CROSSCOMPILING)
  execute_process(COMMAND dpkg --print-architecture
    OUTPUT_VARIABLE default_arch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
set(TINYPCAPNG_DEB_ARCHITECTURE "${default_arch}" CACHE STRING
  "Debian architecture of the packages (from the compiler's target: ${target_triple})")
if(NOT TINYPCAPNG_DEB_ARCHITECTURE)
  message(WARNING "No Debian architecture known for '${target_triple}' (${CMAKE_SYSTEM_PROCESSOR}); "
                  "set TINYPCAPNG_DEB_ARCHITECTURE to build packages.")
endif()

set(TINYPCAPNG_DEB_MAINTAINER "tinypcapng developers <tinypcapng@example.org>" CACHE STRING
  "Maintainer field of the Debian packages")

set(CPACK_PACKAGE_NAME tinypcapng)
set(CPACK_PACKAGE_VENDOR tinypcapng)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_CONTACT "${TINYPCAPNG_DEB_MAINTAINER}")
set(CPACK_GENERATOR DEB)
set(CPACK_COMPONENTS_ALL runtime devel)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT) # name_version_arch.deb
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "${TINYPCAPNG_DEB_ARCHITECTURE}")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# A device gets the shared object without its symbol table (the exported
# symbols stay, in the dynamic one).
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libtinypcapng1)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "The shared library: it writes section headers, interface descriptions
and enhanced packet blocks with exact bytes, and reads them back through a
per-packet callback. It depends on nothing but the C library.")
# A shlibs file, so packages built against this one get the right Depends,
# and ldconfig run when it is installed or removed.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
if(CMAKE_CROSSCOMPILING)
  file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/cpack-project-config.cmake CONTENT "
set(objdump [[${CMAKE_OBJDUMP}]])
set(library [[$<TARGET_FILE:tinypcapng>]])
include([[${CMAKE_CURRENT_LIST_DIR}/deb-libc-depends.cmake]])
")
  set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/cpack-project-config.cmake)
else()
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
endif()

set(CPACK_DEBIAN_DEVEL_PACKAGE_NAME libtinypcapng-dev)
set(CPACK_DEBIAN_DEVEL_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVEL_PACKAGE_DEPENDS "libtinypcapng1 (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_DEVEL_DESCRIPTION "Development files: the C header tinypcapng.h, the header-only C++ layer
tinypcapng.hpp, and the files that find_package(tinypcapng) and pkg-config
use.")

include(CPack)
