# SPDX-License-Identifier: BSD-2-Clause
# Install rules: the shared library with its SONAME links, the headers, a CMake
# package (find_package(tinypcapng) -> tinypcapng::tinypcapng) and a pkg-config
# file. Two components, as a distribution splits a library: "runtime" (the
# versioned shared object a device needs) and "devel" (headers, the
# unversioned link, the CMake and pkg-config files).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS tinypcapng EXPORT tinypcapng-targets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT devel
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

# pkg-config files name absolute paths, and the prefix is only known when
# installing (cmake --install --prefix DIR, or CPack's /usr), so the file is
# written then, into the build tree, and installed from there.
set(pc_file ${PROJECT_BINARY_DIR}/pkgconfig/tinypcapng.pc)
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(pc_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(pc_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
install(CODE "
  set(prefix \"\${CMAKE_INSTALL_PREFIX}\")
  set(libdir [[${pc_LIBDIR}]])
  set(includedir [[${pc_INCLUDEDIR}]])
  set(description [[${PROJECT_DESCRIPTION}]])
  set(version [[${PROJECT_VERSION}]])
  configure_file([[${CMAKE_CURRENT_LIST_DIR}/tinypcapng.pc.in]] [[${pc_file}]] @ONLY)
" COMPONENT devel)
install(FILES ${pc_file} DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT devel)

# After the files are installed: an install with stripping (cmake --install
# --strip, CPack's packages) also drops the compilers' .comment notes, which
# strip keeps by default: from the shared object, and from the static archive's members (with objcopy, which
# removes only that section, as the archive's symbols must stay). The build
# ID note stays: it is a hash of the linked bytes, the same for the same
# sources and flags.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(installed_libdir "${CMAKE_INSTALL_LIBDIR}")
else()
  set(installed_libdir "\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}")
endif()
if(CMAKE_STRIP)
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND [[${CMAKE_STRIP}]] --remove-section=.comment
        \"\$ENV{DESTDIR}${installed_libdir}/$<TARGET_FILE_NAME:tinypcapng>\"
        COMMAND_ERROR_IS_FATAL ANY)
    endif()
  " COMPONENT runtime)
endif()
if(CMAKE_OBJCOPY AND TARGET tinypcapng_static)
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND [[${CMAKE_OBJCOPY}]] --remove-section=.comment
        \"\$ENV{DESTDIR}${installed_libdir}/$<TARGET_FILE_NAME:tinypcapng_static>\"
        COMMAND_ERROR_IS_FATAL ANY)
    endif()
  " COMPONENT devel)
endif()

include(${CMAKE_CURRENT_LIST_DIR}/man-pages.cmake)
