/* SPDX-License-Identifier: BSD-2-Clause */
/* Writes one packet into a new capture file, then reads it back.
 *   write_then_read [FILE]     (default: one.pcapng) */
#include <stdio.h>

#include "tinypcapng.h"

static void show(const pcapng_packet_record *record, void *user) {
    (void)user;
    printf("%u.%06u %s: %u bytes\n", (unsigned)record->ts_sec, (unsigned)record->ts_usec,
           record->interface_name ? record->interface_name : "?", (unsigned)record->captured_length);
}

int main(int argc, char **argv) {
    const char *path = argc > 1 ? argv[1] : "one.pcapng";
    static const uint8_t frame[60] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff}; /* broadcast */
    const pcapng_packet_header header = {1700000000, 0, sizeof frame, sizeof frame};
    pcapng_file_handle *out = pcapng_file_open(path, 0);
    int written = out != NULL && pcapng_write_section_block(out) == 1 &&
                  pcapng_write_interface_block(out, "eth0", 1 /* Ethernet */, 65535) == 0 &&
                  pcapng_write_enhanced_packet_block(out, frame, &header, PCAPNG_DIRECTION_INBOUND, 0) == 0 &&
                  fflush(out->stream) == 0; /* pcapng_file_close does not report a failed flush */
    pcapng_file_close(out);
    if (!written) {
        perror(path);
        return 1;
    }
    return pcapng_file_read(path, show, NULL) == 0 ? 0 : 1;
}
