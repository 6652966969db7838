/* SPDX-License-Identifier: BSD-2-Clause */
/* The public header must build as strict C99 and keep its record layout:
   every toolchain that builds the tests checks it, 32-bit ones (ARM, MIPS:
   pointers of 4 bytes) as well as 64-bit ones (8). */
#include "tinypcapng.h"

#include <stddef.h>

#define CHECK_LAYOUT(name, condition) typedef char name[(condition) ? 1 : -1]

CHECK_LAYOUT(handle_stream_first, offsetof(pcapng_file_handle, stream) == 0);
CHECK_LAYOUT(handle_size_second, offsetof(pcapng_file_handle, size) == sizeof(FILE *));
CHECK_LAYOUT(handle_size_is_32_bits, sizeof(((pcapng_file_handle *)0)->size) == 4);
CHECK_LAYOUT(handle_is_two_pointers_long, sizeof(pcapng_file_handle) == 2 * sizeof(FILE *));
CHECK_LAYOUT(packet_header_is_four_words, sizeof(pcapng_packet_header) == 16);
CHECK_LAYOUT(packet_header_order, offsetof(pcapng_packet_header, ts_sec) == 0 &&
                                      offsetof(pcapng_packet_header, ts_usec) == 4 &&
                                      offsetof(pcapng_packet_header, captured_length) == 8 &&
                                      offsetof(pcapng_packet_header, original_length) == 12);

/* Three 32-bit fields, the two pointers (aligned to their size), three more
   32-bit fields: 32 bytes with 4-byte pointers, 48 with 8-byte ones. */
#define POINTER_IS_4 (sizeof(void *) == 4)
CHECK_LAYOUT(record_lengths_first, offsetof(pcapng_packet_record, link_type) == 0 &&
                                       offsetof(pcapng_packet_record, original_length) == 4 &&
                                       offsetof(pcapng_packet_record, captured_length) == 8);
CHECK_LAYOUT(record_pointers, offsetof(pcapng_packet_record, data) == (POINTER_IS_4 ? 12 : 16) &&
                                  offsetof(pcapng_packet_record, interface_name) == (POINTER_IS_4 ? 16 : 24));
CHECK_LAYOUT(record_time_and_flags, offsetof(pcapng_packet_record, ts_sec) == (POINTER_IS_4 ? 20 : 32) &&
                                        offsetof(pcapng_packet_record, ts_usec) == (POINTER_IS_4 ? 24 : 36) &&
                                        offsetof(pcapng_packet_record, flags) == (POINTER_IS_4 ? 28 : 40));
CHECK_LAYOUT(record_size, sizeof(pcapng_packet_record) == (POINTER_IS_4 ? 32 : 48));

int header_c99_uses_every_function(void);
int header_c99_uses_every_function(void) {
    pcapng_file_handle *handle = pcapng_file_open("x", 0);
    pcapng_packet_header header = {0, 0, 0, 0};
    int rc = pcapng_write_section_block(handle);
    rc += pcapng_write_interface_block(handle, "eth0", 1, 65535u);
    rc += pcapng_write_enhanced_packet_block(handle, "", &header, PCAPNG_DIRECTION_INBOUND, 0u);
    rc += pcapng_file_size_exceeds_limit(handle, 1000);
    rc += pcapng_file_truncate(handle, (int64_t)0);
    pcapng_file_close(handle);
    return rc;
}
