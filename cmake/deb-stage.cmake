# SPDX-License-Identifier: BSD-2-Clause
# Run by CPack once it has installed each component into its staging tree
# and before it builds the Debian packages (CPACK_PRE_BUILD_SCRIPTS): adds
# what only a Debian package carries, written by cmake/package.cmake, to the
# package of each component:
#   <datarootdir>/doc/<package>/copyright, changelog.gz, changelog.Debian.gz
#   <datarootdir>/lintian/overrides/<package>
# A plain cmake --install, of a component too, installs none of them.
# (file(COPY), not file(INSTALL): CPack would take what the latter records
# for the package it builds last, by absolute path.)
foreach(component IN LISTS CPACK_COMPONENTS_ALL)
  set(package "${CPACK_TINYPCAPNG_PACKAGE_OF_${component}}")
  if(NOT package)
    message(FATAL_ERROR "component ${component} has no Debian package name")
  endif()
  set(datarootdir "${CPACK_TINYPCAPNG_DATAROOTDIR}")
  if(NOT IS_ABSOLUTE "${datarootdir}")
    set(datarootdir "${CPACK_PACKAGING_INSTALL_PREFIX}/${datarootdir}")
  endif()
  set(staged "${CPACK_TEMPORARY_DIRECTORY}/${component}${datarootdir}")
  if(NOT IS_DIRECTORY "${CPACK_TEMPORARY_DIRECTORY}/${component}")
    message(FATAL_ERROR "no staging tree for component ${component} in ${CPACK_TEMPORARY_DIRECTORY}")
  endif()
  set(files "${CPACK_TINYPCAPNG_DEB_FILES}")
  file(COPY "${files}/copyright" "${files}/changelog.gz" "${files}/changelog.Debian.gz"
       DESTINATION "${staged}/doc/${package}" FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  file(COPY "${files}/lintian-overrides/${package}"
       DESTINATION "${staged}/lintian/overrides" FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endforeach()
