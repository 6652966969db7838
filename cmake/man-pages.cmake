# SPDX-License-Identifier: BSD-2-Clause
# The section 3 manual pages (docs/man): one page per family of functions,
# each other function's name a symbolic link to its family's page, installed
# compressed as Debian installs them (gzip -9n: the bytes depend on the text
# alone) into the devel component.
set(man3_pages
  tinypcapng
  pcapng_file_open
  pcapng_write_section_block
  pcapng_file_read)
set(man3_links
  pcapng_file_close=pcapng_file_open
  pcapng_file_size_exceeds_limit=pcapng_file_open
  pcapng_file_truncate=pcapng_file_open
  pcapng_write_interface_block=pcapng_write_section_block
  pcapng_write_enhanced_packet_block=pcapng_write_section_block
  pcapng_fp_read=pcapng_file_read)

set(man3_out ${PROJECT_BINARY_DIR}/man/man3)
file(MAKE_DIRECTORY ${man3_out})
set(man3_files "")
foreach(page IN LISTS man3_pages)
  set(source ${PROJECT_SOURCE_DIR}/docs/man/${page}.3)
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
  execute_process(COMMAND gzip -9nc ${source} OUTPUT_FILE ${man3_out}/${page}.3.gz
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip -9nc ${source} failed")
  endif()
  list(APPEND man3_files ${man3_out}/${page}.3.gz)
endforeach()
foreach(link IN LISTS man3_links)
  string(REPLACE "=" ";" link "${link}")
  list(GET link 0 name)
  list(GET link 1 page)
  file(CREATE_LINK ${page}.3.gz ${man3_out}/${name}.3.gz SYMBOLIC)
  list(APPEND man3_files ${man3_out}/${name}.3.gz)
endforeach()
install(FILES ${man3_files} DESTINATION ${CMAKE_INSTALL_MANDIR}/man3 COMPONENT devel)
