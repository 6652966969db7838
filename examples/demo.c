/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * Writes a small capture: one section, two interfaces and a handful of
 * packets of different sizes and directions, prints what it wrote, then
 * reads the file back and prints one line per packet.
 *
 *   demo [FILE]     (default: demo.pcapng)
 */
#include <stdio.h>
#include <string.h>

#include "tinypcapng.h"

/* Drives the library's writer and then its reader over one file. The section header goes first,
   then the interfaces, then the packets, because a packet names its interface by the order in
   which the interfaces were written. The file is closed before it is read back by path, with
   print_packet called for each packet and main's counter passed to it through the user pointer. */
#define LINKTYPE_ETHERNET 1

struct demo_packet {
    uint32_t interface_id;
    uint32_t direction;
    uint32_t length;
    int32_t usec;
};

/* Indexed by the low two bits of a packet's flags; the fourth entry keeps the value 3 inside the
   array. */
static const char *const direction_names[] = {"unknown", "inbound", "outbound", "?"};

static void print_packet(const pcapng_packet_record *record, void *user) {
    unsigned *count = user;
    *count += 1;
    /* The microseconds are zero-padded to six digits, so 250 prints as .000250 and not as .250. */
    printf("%10u.%06u  %-6s link %-3u %-8s %4u of %4u bytes\n", (unsigned)record->ts_sec,
           (unsigned)record->ts_usec, record->interface_name ? record->interface_name : "?",
           (unsigned)record->link_type, direction_names[record->flags & 3],
           (unsigned)record->captured_length, (unsigned)record->original_length);
}

int main(int argc, char **argv) {
    const char *path = argc > 1 ? argv[1] : "demo.pcapng";
    static const char *const interfaces[] = {"eth0", "wlan0"};
    /* interface_id also indexes interfaces[], so it must stay below 2; no length may exceed sizeof
       frame, as every packet takes its bytes from there. */
    static const struct demo_packet packets[] = {
        {0, PCAPNG_DIRECTION_INBOUND, 60, 0},     {0, PCAPNG_DIRECTION_OUTBOUND, 1514, 250},
        {1, PCAPNG_DIRECTION_INBOUND, 61, 500},   {1, PCAPNG_DIRECTION_UNKNOWN, 0, 750},
        {0, PCAPNG_DIRECTION_OUTBOUND, 342, 999999},
    };
    static uint8_t frame[1514];
    size_t i;

    pcapng_file_handle *handle = pcapng_file_open(path, 0);
    if (handle == NULL) {
        perror(path);
        return 1;
    }
    /* Success is 1 here, but 0 for the interface and packet writers below. */
    if (pcapng_write_section_block(handle) != 1) goto write_failed;
    printf("section header            file size %6d\n", (int)handle->size);
    for (i = 0; i < sizeof interfaces / sizeof interfaces[0]; i++) {
        if (pcapng_write_interface_block(handle, interfaces[i], LINKTYPE_ETHERNET, 65535) != 0)
            goto write_failed;
        printf("interface %zu %-12s  file size %6d\n", i, interfaces[i], (int)handle->size);
    }
    /* The cast wraps at 256, so frame[256] is 0 again. */
    for (i = 0; i < sizeof frame; i++) frame[i] = (uint8_t)i;
    for (i = 0; i < sizeof packets / sizeof packets[0]; i++) {
        const struct demo_packet *p = &packets[i];
        pcapng_packet_header header;
        header.ts_sec = 1700000000;
        header.ts_usec = p->usec;
        header.captured_length = p->length;
        header.original_length = p->length;
        if (pcapng_write_enhanced_packet_block(handle, frame, &header, p->direction, p->interface_id) != 0)
            goto write_failed;
        printf("packet %4u bytes on %-6s %-8s  file size %6d\n", (unsigned)p->length,
               interfaces[p->interface_id], direction_names[p->direction], (int)handle->size);
    }
    /* 1 << 20 is 1048576 bytes; the packets above carry only 1977 bytes of data. */
    if (pcapng_file_size_exceeds_limit(handle, 1 << 20))
        printf("the 1 MiB limit is reached\n");
    pcapng_file_close(handle);
    printf("wrote %s\n\n-- read back:\n", path);

    unsigned count = 0;
    if (pcapng_file_read(path, print_packet, &count) != 0) {
        fprintf(stderr, "%s: malformed capture\n", path);
        return 1;
    }
    printf("%u packets\n", count);
    return 0;

/* Reached only after the open succeeded, so handle is not NULL here. */
write_failed:
    fprintf(stderr, "%s: a write failed\n", path);
    pcapng_file_close(handle);
    return 1;
}
