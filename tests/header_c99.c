/* The public header must build as strict C99 and keep its record layout. */
#include "tinypcapng.h"

#include <stddef.h>

#define CHECK_LAYOUT(name, condition) typedef char name[(condition) ? 1 : -1]

CHECK_LAYOUT(handle_stream_first, offsetof(pcapng_file_handle, stream) == 0);
CHECK_LAYOUT(handle_size_second, offsetof(pcapng_file_handle, size) == sizeof(FILE *));
CHECK_LAYOUT(handle_size_is_32_bits, sizeof(((pcapng_file_handle *)0)->size) == 4);
CHECK_LAYOUT(packet_header_is_four_words, sizeof(pcapng_packet_header) == 16);
CHECK_LAYOUT(packet_header_order, offsetof(pcapng_packet_header, ts_sec) == 0 &&
                                      offsetof(pcapng_packet_header, ts_usec) == 4 &&
                                      offsetof(pcapng_packet_header, captured_length) == 8 &&
                                      offsetof(pcapng_packet_header, original_length) == 12);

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
