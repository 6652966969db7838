# SPDX-License-Identifier: BSD-2-Clause
# Manual pages from docs/man, installed compressed as Debian installs them
# (gzip -9n: the bytes depend on the text alone), each further name a
# symbolic link to the page that documents it.
#   tinypcapng_install_man_pages(SECTION N COMPONENT C PAGES page... [LINKS name=page...])
# The programs' pages (section 1) use it as well.
function(tinypcapng_install_man_pages)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "SECTION;COMPONENT" "PAGES;LINKS")
  set(out ${PROJECT_BINARY_DIR}/man/man${arg_SECTION})
  file(MAKE_DIRECTORY ${out})
  set(files "")
  foreach(page IN LISTS arg_PAGES)
    set(source ${PROJECT_SOURCE_DIR}/docs/man/${page}.${arg_SECTION})
    set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
    execute_process(COMMAND gzip -9nc ${source} OUTPUT_FILE ${out}/${page}.${arg_SECTION}.gz
      RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "gzip -9nc ${source} failed")
    endif()
    list(APPEND files ${out}/${page}.${arg_SECTION}.gz)
  endforeach()
  foreach(link IN LISTS arg_LINKS)
    string(REPLACE "=" ";" link "${link}")
    list(GET link 0 name)
    list(GET link 1 page)
    file(CREATE_LINK ${page}.${arg_SECTION}.gz ${out}/${name}.${arg_SECTION}.gz SYMBOLIC)
    list(APPEND files ${out}/${name}.${arg_SECTION}.gz)
  endforeach()
  install(FILES ${files} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${arg_SECTION}
          COMPONENT ${arg_COMPONENT})
endfunction()

# Section 3, in the devel component: one page per family of functions.
tinypcapng_install_man_pages(SECTION 3 COMPONENT devel
  PAGES
    tinypcapng
    pcapng_file_open
    pcapng_write_section_block
    pcapng_file_read
  LINKS
    pcapng_file_close=pcapng_file_open
    pcapng_file_size_exceeds_limit=pcapng_file_open
    pcapng_file_truncate=pcapng_file_open
    pcapng_write_interface_block=pcapng_write_section_block
    pcapng_write_enhanced_packet_block=pcapng_write_section_block
    pcapng_fp_read=pcapng_file_read)
