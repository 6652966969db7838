# SPDX-License-Identifier: BSD-2-Clause
# libpcap, the peer the interop tests read and write files with and the
# benchmark measures against, looked up once for the whole build: the target
# tinypcapng_libpcap (headers, library, TINYPCAPNG_HAVE_LIBPCAP=1) exists when
# its development files are found (Debian: libpcap-dev). Host builds only.
if(TARGET tinypcapng_libpcap OR CMAKE_CROSSCOMPILING)
  return()
endif()
find_path(TINYPCAPNG_PCAP_INCLUDE_DIR pcap/pcap.h)
find_library(TINYPCAPNG_PCAP_LIBRARY pcap)
if(TINYPCAPNG_PCAP_INCLUDE_DIR AND TINYPCAPNG_PCAP_LIBRARY)
  add_library(tinypcapng_libpcap INTERFACE)
  target_include_directories(tinypcapng_libpcap SYSTEM INTERFACE ${TINYPCAPNG_PCAP_INCLUDE_DIR})
  target_link_libraries(tinypcapng_libpcap INTERFACE ${TINYPCAPNG_PCAP_LIBRARY})
  target_compile_definitions(tinypcapng_libpcap INTERFACE TINYPCAPNG_HAVE_LIBPCAP=1)
endif()
