# SPDX-License-Identifier: BSD-2-Clause
# Read by CPack in a cross build (as its project config file): the runtime
# package depends on the C library from the newest glibc symbol version the
# shared object links against. dpkg-shlibdeps, used natively, cannot do this
# for a foreign architecture: it looks the C library up among the build
# machine's own packages.
#   objdump  the target's objdump      library  the built shared object
execute_process(COMMAND "${objdump}" -T "${library}" OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${objdump} -T ${library} failed")
endif()
string(REGEX MATCHALL "GLIBC_[0-9]+(\\.[0-9]+)+" versions "${symbols}")
set(newest "")
foreach(version IN LISTS versions)
  string(REPLACE "GLIBC_" "" version "${version}")
  if(NOT newest OR version VERSION_GREATER newest)
    set(newest "${version}")
  endif()
endforeach()
if(newest)
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "libc6 (>= ${newest})")
else()
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "libc6")
endif()
