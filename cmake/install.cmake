# SPDX-License-Identifier: BSD-2-Clause
# Install rules: the shared library with its SONAME links (but in a
# static-only build), the static archive,
# the headers, a CMake package (find_package(tinypcapng) ->
# tinypcapng::tinypcapng and tinypcapng::tinypcapng_static) and a pkg-config
# file. Two components, as a distribution splits a library: "runtime" (the
# versioned shared object a device needs) and "devel" (headers, the
# unversioned link, the archive, the CMake and pkg-config files).
include(GNUInstallDirs)

# Programs and tests linked in the build tree find the library through a
# run path relative to themselves ($ORIGIN), not through the build
# directory's name: the linker hashes the run path into the build ID, which
# install keeps, so installed programs are the same bytes whatever directory
# built them. Set before the programs are defined.
set(CMAKE_BUILD_RPATH_USE_ORIGIN ON)
include(CMakePackageConfigHelpers)

# A static-only build (BUILD_SHARED_LIBS=OFF) installs and exports the
# archive alone, and its package config names it tinypcapng::tinypcapng too.
if(TINYPCAPNG_SHARED)
  install(TARGETS tinypcapng EXPORT tinypcapng-targets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT devel
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
endif()
install(TARGETS tinypcapng_static EXPORT tinypcapng-targets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT devel
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/tinypcapng.h ${PROJECT_SOURCE_DIR}/include/tinypcapng.hpp
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT devel)

set(tinypcapng_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/tinypcapng)
install(EXPORT tinypcapng-targets NAMESPACE tinypcapng:: FILE tinypcapng-targets.cmake
  DESTINATION ${tinypcapng_cmake_dir} COMPONENT devel)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/tinypcapng-config.cmake.in
  ${PROJECT_BINARY_DIR}/tinypcapng-config.cmake INSTALL_DESTINATION ${tinypcapng_cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/tinypcapng-config-version.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/tinypcapng-config.cmake ${PROJECT_BINARY_DIR}/tinypcapng-config-version.cmake
  DESTINATION ${tinypcapng_cmake_dir} COMPONENT devel)

# The pkg-config file, in two forms written now (installing only copies
# files, also from a build tree that is read-only); the install picks one by
# the prefix it installs to, which `cmake --install --prefix` may change:
#  - into /usr, the directories spelt plainly (prefix=/usr), as a
#    distribution's files are: pkg-config leaves out the system's -I and -L,
#    and prints -ltinypcapng alone;
#  - anywhere else, relative to where the file lies (${pcfiledir}), so the
#    installed tree can move.
set(pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
set(pc_relocatable_prefix "\${pcfiledir}")
string(REGEX MATCHALL "[^/]+" pc_dir_parts "${pc_dir}")
foreach(part IN LISTS pc_dir_parts)
  string(APPEND pc_relocatable_prefix "/..") # one for each directory between the prefix and the file
endforeach()
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(pc_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(pc_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
foreach(form system relocatable)
  if(form STREQUAL "system")
    set(pc_prefix /usr)
  elseif(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
    set(pc_prefix "${CMAKE_INSTALL_PREFIX}") # a library directory outside the prefix: not relocatable
  else()
    set(pc_prefix "${pc_relocatable_prefix}")
  endif()
  configure_file(${CMAKE_CURRENT_LIST_DIR}/tinypcapng.pc.in ${PROJECT_BINARY_DIR}/pkgconfig/${form}/tinypcapng.pc @ONLY)
endforeach()
if(IS_ABSOLUTE "${pc_dir}")
  set(pc_destination "${pc_dir}")
else()
  set(pc_destination "\${CMAKE_INSTALL_PREFIX}/${pc_dir}")
endif()
install(CODE "
  set(pc_form relocatable)
  if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
    set(pc_form system)
  endif()
  file(INSTALL DESTINATION \"${pc_destination}\" TYPE FILE
       FILES \"${PROJECT_BINARY_DIR}/pkgconfig/\${pc_form}/tinypcapng.pc\")" COMPONENT devel)

# After the files are installed: an install with stripping (cmake --install
# --strip, CPack's packages) also drops the compilers' .comment notes, which
# strip keeps by default. objcopy removes that section alone, so a static
# archive keeps its symbols. The build ID note stays: it is a hash of the
# linked bytes, the same for the same sources and flags. The programs' rules
# call this function too.
#   tinypcapng_install_drop_comment(TARGET COMPONENT DESTINATION)
function(tinypcapng_install_drop_comment target component destination)
  if(NOT CMAKE_OBJCOPY)
    return()
  endif()
  if(IS_ABSOLUTE "${destination}")
    set(installed "${destination}")
  else()
    set(installed "\${CMAKE_INSTALL_PREFIX}/${destination}")
  endif()
  set(sections --remove-section=.comment)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "STATIC_LIBRARY")
    # Also the link-time optimisation bytecode of fat objects: only the
    # compiler that wrote it reads it. The machine code stays.
    list(APPEND sections --remove-section=.gnu.lto_* --remove-section=.gnu.debuglto_*
                         --strip-symbol=__gnu_lto_v1 --strip-symbol=__gnu_lto_slim
                         --enable-deterministic-archives)
  endif()
  list(JOIN sections " " sections)
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND [[${CMAKE_OBJCOPY}]] ${sections}
        \"\$ENV{DESTDIR}${installed}/$<TARGET_FILE_NAME:${target}>\"
        COMMAND_ERROR_IS_FATAL ANY)
    endif()
  " COMPONENT ${component})
endfunction()
if(TINYPCAPNG_SHARED)
  tinypcapng_install_drop_comment(tinypcapng runtime ${CMAKE_INSTALL_LIBDIR})
endif()
tinypcapng_install_drop_comment(tinypcapng_static devel ${CMAKE_INSTALL_LIBDIR})

include(${CMAKE_CURRENT_LIST_DIR}/man-pages.cmake)
