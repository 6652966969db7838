/* SPDX-License-Identifier: BSD-2-Clause */
/* Writes a capture through the installed library and reads it back:
 * exits 0 only when every packet returns with its bytes and direction.
 *   consumer_c FILE */
#include <stdio.h>
#include <string.h>

#include <tinypcapng.h>

#define PACKETS 3

struct seen {
    /* Also the index of the next expected packet, so check can derive what that packet's flags
       should be. */
    int packets;
    int mismatches;
};

static const unsigned char frame[] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x02, 0, 0, 0, 0, 1, 0x08, 0x06};

static void check(const pcapng_packet_record *record, void *user) {
    struct seen *seen = user;
    /* Length is tested first so memcmp compares two runs of equal size, and the NULL test guards
       strcmp. The low two flag bits must match the loop index main passed: the third packet
       arrives with packets at 2 and must carry 2. */
    if (record->captured_length != sizeof frame || memcmp(record->data, frame, sizeof frame) != 0 ||
        (record->flags & 3) != (unsigned)(seen->packets % 3) || record->interface_name == NULL ||
        strcmp(record->interface_name, "eth0") != 0)
        seen->mismatches++;
    seen->packets++;
}

int main(int argc, char **argv) {
    pcapng_packet_header header = {1700000000, 0, sizeof frame, sizeof frame};
    struct seen seen = {0, 0};
    pcapng_file_handle *handle;
    int i;

    if (argc != 2) return 2;
    handle = pcapng_file_open(argv[1], 0);
    /* Success is 1 for the section block but 0 for the interface block. */
    if (handle == NULL || pcapng_write_section_block(handle) != 1 ||
        pcapng_write_interface_block(handle, "eth0", 1, 65535) != 0)
        return 1;
    for (i = 0; i < PACKETS; i++) {
        header.ts_usec = i;
        if (pcapng_write_enhanced_packet_block(handle, frame, &header, (uint32_t)i, 0) != 0) return 1;
    }
    /* Close before reading, so buffered blocks reach the file. */
    pcapng_file_close(handle);
    /* The count catches lost packets, which mismatches alone would miss. */
    if (pcapng_file_read(argv[1], check, &seen) != 0 || seen.packets != PACKETS || seen.mismatches != 0) {
        fprintf(stderr, "consumer_c: read back %d packets, %d wrong\n", seen.packets, seen.mismatches);
        return 1;
    }
    printf("consumer_c: %d packets written and read back\n", seen.packets);
    return 0;
}
