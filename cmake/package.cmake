# SPDX-License-Identifier: BSD-2-Clause
# CPack: the Debian packages, split as Debian splits a library.
#   libtinypcapng1     the shared object (what a device needs)
#   libtinypcapng-dev  headers, the link-time .so, static library, CMake and
#                      pkg-config files, section 3 manual pages
#   tinypcapng-tools   the programs and their manual pages (when built)
# Packages are built for the target, so a cross build gives the target's
# packages. docs/packaging.md describes them and the checks they pass.
#   cmake -S . -B build/package -DCMAKE_BUILD_TYPE=MinSizeRel -DCMAKE_INSTALL_PREFIX=/usr
#   cmake --build build/package && (cd build/package && cpack)

# Read at the end of the top directory, once every install rule is known:
# the tools package exists when the programs install into component "tools".
if(NOT tinypcapng_package_file)
  set(tinypcapng_package_file ${CMAKE_CURRENT_LIST_FILE})
  cmake_language(DEFER CALL include ${tinypcapng_package_file})
  return()
endif()

# ---- Architecture ---------------------------------------------------------
# dpkg-architecture names the architecture: for a cross build from the
# toolchain's GNU triple (-t), natively from the build machine itself.
if(CMAKE_CROSSCOMPILING)
  if(TINYPCAPNG_TARGET_TRIPLE)
    set(target_triple "${TINYPCAPNG_TARGET_TRIPLE}")
  elseif(CMAKE_C_COMPILER_TARGET)
    set(target_triple "${CMAKE_C_COMPILER_TARGET}")
  else()
    execute_process(COMMAND ${CMAKE_C_COMPILER} -dumpmachine
      OUTPUT_VARIABLE target_triple OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
  set(dpkg_architecture_args -t "${target_triple}")
  set(architecture_origin "the GNU triple ${target_triple}")
else()
  set(dpkg_architecture_args "")
  set(architecture_origin "the build machine")
endif()
set(default_arch "")
find_program(TINYPCAPNG_DPKG_ARCHITECTURE dpkg-architecture)
mark_as_advanced(TINYPCAPNG_DPKG_ARCHITECTURE)
if(TINYPCAPNG_DPKG_ARCHITECTURE)
  execute_process(COMMAND ${TINYPCAPNG_DPKG_ARCHITECTURE} ${dpkg_architecture_args} -qDEB_HOST_ARCH
    OUTPUT_VARIABLE default_arch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    set(default_arch "")
  endif()
endif()
set(TINYPCAPNG_DEB_ARCHITECTURE "${default_arch}" CACHE STRING
  "Debian architecture of the packages (dpkg-architecture, from ${architecture_origin})")
if(NOT TINYPCAPNG_DEB_ARCHITECTURE)
  message(STATUS "No Debian architecture from dpkg-architecture for ${architecture_origin}; "
                 "set TINYPCAPNG_DEB_ARCHITECTURE to build packages.")
endif()

# ---- Version --------------------------------------------------------------
# The top entry of the Debian changelog gives the packages' version; its
# upstream part must be this release.
set(deb_dir ${PROJECT_SOURCE_DIR}/packaging/debian)
file(STRINGS ${deb_dir}/changelog changelog_top REGEX "^tinypcapng \\(" LIMIT_COUNT 1)
if(NOT changelog_top MATCHES "^tinypcapng \\(([^)-]+)-([^)]+)\\)")
  message(FATAL_ERROR "packaging/debian/changelog: no 'tinypcapng (VERSION-REVISION)' entry on top")
endif()
set(changelog_upstream "${CMAKE_MATCH_1}")
set(changelog_revision "${CMAKE_MATCH_2}")
if(NOT changelog_upstream STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "packaging/debian/changelog's top entry is for ${changelog_upstream}, "
                      "the project is ${PROJECT_VERSION}: add an entry for the release")
endif()
set(CPACK_DEBIAN_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_DEBIAN_PACKAGE_RELEASE "${changelog_revision}")
set(deb_version "${PROJECT_VERSION}-${changelog_revision}")

# ---- Files every package carries --------------------------------------------
set(TINYPCAPNG_DEB_MAINTAINER "tinypcapng developers <tinypcapng@example.org>" CACHE STRING
  "Maintainer field of the Debian packages")

set(deb_components runtime devel)
set(deb_package_runtime libtinypcapng1)
set(deb_package_devel libtinypcapng-dev)
get_cmake_property(install_components COMPONENTS)
set(deb_tools OFF)
if(tools IN_LIST install_components)
  set(deb_tools ON)
  list(APPEND deb_components tools)
  set(deb_package_tools tinypcapng-tools)
endif()

set(deb_out ${PROJECT_BINARY_DIR}/debian)
file(MAKE_DIRECTORY ${deb_out})
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${deb_dir}/changelog
  ${deb_dir}/libtinypcapng1.symbols ${deb_dir}/libtinypcapng1.triggers)

# The repository's notes (lines starting with '#') are left out.
function(tinypcapng_deb_strip_notes source destination)
  file(READ ${source} text)
  string(REGEX REPLACE "(^|\n)#[^\n]*" "" text "${text}")
  string(REGEX REPLACE "^\n+" "" text "${text}")
  file(WRITE ${destination} "${text}")
endfunction()

# The machine-readable copyright file, its licence text taken from LICENSE.
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE license_lines)
list(FILTER license_lines INCLUDE REGEX "^Copyright ")
list(GET license_lines 0 copyright_line)
string(REGEX REPLACE "^Copyright (\\(c\\) )?" "" copyright_holder "${copyright_line}")
file(READ ${PROJECT_SOURCE_DIR}/LICENSE license_text)
string(REGEX REPLACE "^.*\nCopyright [^\n]*\n\n" "" license_text "${license_text}")
string(REGEX REPLACE "\n+$" "" license_text "${license_text}")
string(REGEX REPLACE "\n\n" "\n.\n" license_text "${license_text}")
string(REGEX REPLACE "\n" "\n " license_text "${license_text}")
file(WRITE ${deb_out}/copyright "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: tinypcapng

Files: *
Copyright: ${copyright_holder}
License: BSD-2-Clause

License: BSD-2-Clause
 ${license_text}
")

# Changelogs compressed as Debian does (gzip -9n: no name, no time stamp, so
# the bytes depend on the text alone).
tinypcapng_deb_strip_notes(${deb_dir}/changelog ${deb_out}/changelog.Debian)
function(tinypcapng_gzip source destination)
  execute_process(COMMAND gzip -9nc ${source} OUTPUT_FILE ${destination} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip -9nc ${source} failed")
  endif()
endfunction()
tinypcapng_gzip(${PROJECT_SOURCE_DIR}/CHANGELOG.md ${deb_out}/changelog.gz)
tinypcapng_gzip(${deb_out}/changelog.Debian ${deb_out}/changelog.Debian.gz)

# lintian asks the first Debian revision of a package to close its
# "intent to package" bug in the Debian archive; these packages are built
# outside the archive, so there is no such bug to close.
foreach(component IN LISTS deb_components)
  set(package ${deb_package_${component}})
  file(WRITE ${deb_out}/lintian-overrides/${package}
    "# Built outside the Debian archive: there is no ITP bug to close.\n"
    "${package}: initial-upload-closes-no-bugs\n")
endforeach()
# These files are the packages' own, not the library's: no install rule
# installs them (cmake --install, of a component too, installs the library's
# files alone). cmake/deb-stage.cmake adds them to each package's staging
# tree once CPack has installed the components there.
set(CPACK_TINYPCAPNG_DEB_FILES ${deb_out})
set(CPACK_TINYPCAPNG_DATAROOTDIR ${CMAKE_INSTALL_DATAROOTDIR})
foreach(component IN LISTS deb_components)
  set(CPACK_TINYPCAPNG_PACKAGE_OF_${component} ${deb_package_${component}})
endforeach()
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/deb-stage.cmake)

# ---- Control files ------------------------------------------------------------
tinypcapng_deb_strip_notes(${deb_dir}/libtinypcapng1.symbols ${deb_out}/symbols)
tinypcapng_deb_strip_notes(${deb_dir}/libtinypcapng1.triggers ${deb_out}/triggers)

# CPack's own default summary: with it CPack takes each package's synopsis
# from the first line of that package's description instead of prepending
# one summary to all of them.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_PROJECT_NAME} built using CMake")
set(CPACK_PACKAGE_NAME tinypcapng)
set(CPACK_PACKAGE_VENDOR tinypcapng)
set(CPACK_PACKAGE_CONTACT "${TINYPCAPNG_DEB_MAINTAINER}")
set(CPACK_GENERATOR DEB)
set(CPACK_COMPONENTS_ALL ${deb_components})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT) # name_version-revision_arch.deb
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "${TINYPCAPNG_DEB_ARCHITECTURE}")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SOURCE tinypcapng)
# Control files: 0644, scripts 0755, as dpkg expects.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Shared objects without their symbol table (the exported symbols stay, in
# the dynamic one) and without the compilers' .comment notes.
set(CPACK_STRIP_FILES ON)

set(common_description "tinypcapng writes Section Header, Interface Description and Enhanced
Packet Blocks of pcapng capture files with exact bytes, and reads them back
through a per-packet callback. It is small enough for 32-bit ARM and MIPS
devices and depends on nothing but the C library.")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${deb_package_runtime})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "library to write and read pcapng capture files
${common_description}

This package holds the shared library.")
# A shlibs and a symbols file, so that packages built against this one get
# the right Depends; ldconfig through a trigger.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${deb_out}/symbols ${deb_out}/triggers)
if(NOT CMAKE_CROSSCOMPILING)
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
endif()

set(CPACK_DEBIAN_DEVEL_PACKAGE_NAME ${deb_package_devel})
set(CPACK_DEBIAN_DEVEL_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVEL_PACKAGE_DEPENDS "${deb_package_runtime} (= ${deb_version})")
set(CPACK_DEBIAN_DEVEL_DESCRIPTION "library to write and read pcapng capture files - development files
${common_description}

This package holds what programs using the library are built with: the C
header tinypcapng.h, the header-only C++ layer tinypcapng.hpp, the static
library, the files that find_package(tinypcapng) and pkg-config read, and
the manual pages of the library's functions.")

if(deb_tools)
  set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME ${deb_package_tools})
  set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION net)
  if(NOT CMAKE_CROSSCOMPILING)
    set(CPACK_DEBIAN_TOOLS_PACKAGE_SHLIBDEPS ON)
  endif()
  set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "${deb_package_runtime} (= ${deb_version})")
  set(CPACK_DEBIAN_TOOLS_DESCRIPTION "record and print pcapng capture files
${common_description}

This package holds the programs built on the library:
tinypcapng-capture, which records network interfaces into pcapng files, and
tinypcapng-print, which prints a capture file one line per packet.")
endif()

# ---- After CPack --------------------------------------------------------------
# What CPack 3.25 cannot say itself is added by cmake/deb-finish.cmake, which
# rebuilds each package with dpkg-deb: the Multi-Arch field, no ldconfig
# calls in maintainer scripts, and reproducible archives.
set(CPACK_TINYPCAPNG_DEB_CHANGELOG ${deb_out}/changelog.Debian)
set(CPACK_TINYPCAPNG_MULTI_ARCH_${deb_package_runtime} same)
set(CPACK_TINYPCAPNG_MULTI_ARCH_${deb_package_devel} same)
if(deb_tools)
  set(CPACK_TINYPCAPNG_MULTI_ARCH_${deb_package_tools} foreign)
endif()
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/deb-finish.cmake)

# Where dpkg-shlibdeps finds libtinypcapng.so.1 for the programs of the tools
# package (it is in another package, not yet installed). And no source
# package from CPack (cpack --config CPackSourceConfig.cmake, the
# package_source target; only its configuration names source directories):
# it would pack the working directory as it stands, build trees and stray
# files included, with their own times, in four formats. The release tarball
# is made from a commit by scripts/make-release.sh (docs/releasing.md). One
# generator, so that the refusal is said once.
set(CPACK_SOURCE_GENERATOR TGZ)
file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/cpack-project-config.cmake CONTENT "
if(CPACK_SOURCE_INSTALLED_DIRECTORIES)
  message(FATAL_ERROR \"CPack makes no source package of tinypcapng: \"
    \"scripts/make-release.sh makes the release tarball from a commit (docs/releasing.md)\")
endif()
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS [[$<TARGET_FILE_DIR:tinypcapng>]])
")
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/cpack-project-config.cmake)
if(CMAKE_CROSSCOMPILING)
  # dpkg-shlibdeps cannot look the target's C library up among the build
  # machine's packages: deb-finish.cmake reads the shared libraries each
  # package's programs and libraries need with the target's objdump instead.
  set(CPACK_TINYPCAPNG_CROSS_OBJDUMP "${CMAKE_OBJDUMP}")
endif()

include(CPack)
