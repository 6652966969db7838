# SPDX-License-Identifier: BSD-2-Clause
# Run by CPack after it has built the Debian packages (CPACK_POST_BUILD_SCRIPTS):
# rebuilds each with dpkg-deb to add what CPack 3.25 cannot do itself.
#  - the Multi-Arch field (CPACK_TINYPCAPNG_MULTI_ARCH_<package>);
#  - no maintainer scripts that only run ldconfig: CPack adds them to every
#    package with a shared object in /usr/lib, while the trigger file makes
#    dpkg run ldconfig once, after all packages are unpacked;
#  - the same bytes from the same sources: every file's time set to
#    SOURCE_DATE_EPOCH (the Debian changelog's date when it is unset, as
#    dpkg-buildpackage does), permissions normalised, owner root, and
#    dpkg-deb's sorted, time-clamped archives.
find_program(dpkg_deb dpkg-deb)
find_program(dpkg_parsechangelog dpkg-parsechangelog)
if(NOT dpkg_deb)
  message(FATAL_ERROR "dpkg-deb not found (apt-get install dpkg)")
endif()
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(epoch "$ENV{SOURCE_DATE_EPOCH}")
else()
  if(NOT dpkg_parsechangelog)
    message(FATAL_ERROR "dpkg-parsechangelog not found (apt-get install dpkg-dev), or set SOURCE_DATE_EPOCH")
  endif()
  execute_process(COMMAND ${dpkg_parsechangelog} -l ${CPACK_TINYPCAPNG_DEB_CHANGELOG} -S Timestamp
    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
endif()
if(NOT epoch MATCHES "^[0-9]+$")
  message(FATAL_ERROR "SOURCE_DATE_EPOCH '${epoch}' is not a number of seconds")
endif()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "failed (${status}): ${command}")
  endif()
endfunction()

foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  if(NOT deb MATCHES "\\.deb$")
    continue()
  endif()
  get_filename_component(name ${deb} NAME)
  string(REGEX REPLACE "_.*" "" package "${name}")
  set(root ${deb}.root)
  file(REMOVE_RECURSE ${root})
  run(${dpkg_deb} --raw-extract ${deb} ${root})

  file(READ ${root}/DEBIAN/control control)
  set(multi_arch "${CPACK_TINYPCAPNG_MULTI_ARCH_${package}}")
  if(multi_arch AND NOT control MATCHES "\nMulti-Arch:")
    string(REGEX REPLACE "\n(Package: )" "\nMulti-Arch: ${multi_arch}\n\\1" control "${control}")
    file(WRITE ${root}/DEBIAN/control "${control}")
  endif()

  foreach(script postinst postrm)
    if(EXISTS ${root}/DEBIAN/${script})
      file(READ ${root}/DEBIAN/${script} text)
      if(NOT text MATCHES "^#!/bin/sh\n\nset -e\n\nif \\[ \"\\$1\" = \"(configure|remove)\" \\]; then\n\tldconfig\nfi\n$")
        message(FATAL_ERROR "${package}'s ${script} is not CPack's ldconfig call alone:\n${text}")
      endif()
      file(REMOVE ${root}/DEBIAN/${script})
    endif()
  endforeach()

  run(chmod -R u=rwX,go=rX ${root})
  run(find ${root} -exec touch --no-dereference --date=@${epoch} {} +)
  file(REMOVE ${deb})
  run(${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${epoch}
      ${dpkg_deb} --root-owner-group -Zxz -z9 --build ${root} ${deb})
  file(REMOVE_RECURSE ${root})
endforeach()
