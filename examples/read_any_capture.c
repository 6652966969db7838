/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * Reads any capture file that tshark reads, pcapng of either byte order with
 * blocks of every type, or pcap, through the library's reader, by way of the
 * filter in programs/print/any_capture.{h,c} (copy the two files into your
 * program; they need only the C library). Prints how many packets each link
 * type has and how the read ended:
 *
 *   read_any_capture FILE
 *
 *   link type 1: 5 packets, 490 bytes captured
 *   passed over: 1 Interface Statistics block
 *   read to the end
 *
 * Exit status: 0 when the file was read to its end, 1 otherwise.
 */
#include <stdio.h>

#include "any_capture.h"
#include "tinypcapng.h"

#define LINK_TYPES_SHOWN 8

struct tally {
    uint32_t link_type[LINK_TYPES_SHOWN];
    unsigned long packets[LINK_TYPES_SHOWN];
    unsigned long long bytes[LINK_TYPES_SHOWN];
    unsigned used;
};

static void count_packet(const pcapng_packet_record *record, void *user) {
    struct tally *tally = user;
    unsigned i;
    for (i = 0; i < tally->used && tally->link_type[i] != record->link_type; i++) {
    }
    if (i == tally->used) {
        if (tally->used == LINK_TYPES_SHOWN) return;
        tally->link_type[tally->used++] = record->link_type;
    }
    tally->packets[i]++;
    tally->bytes[i] += record->captured_length;
}

int main(int argc, char **argv) {
    struct tally tally = {{0}, {0}, {0}, 0};
    struct any_capture *capture;
    const struct any_capture_result *result;
    FILE *file, *stream;
    char passed_over[256];
    unsigned i;
    int whole;

    if (argc != 2) {
        fprintf(stderr, "usage: read_any_capture FILE\n");
        return 1;
    }
    file = fopen(argv[1], "rb");
    if (file == NULL) {
        perror(argv[1]);
        return 1;
    }
    /* The filter reads the file; the library's reader reads the filter. */
    capture = any_capture_new(file);
    stream = capture != NULL ? any_capture_stream(capture) : NULL;
    if (stream == NULL) {
        perror("any_capture");
        fclose(file);
        return 1;
    }
    if (pcapng_fp_read(stream, count_packet, &tally) != 0) fprintf(stderr, "the reader refused a block\n");

    for (i = 0; i < tally.used; i++)
        printf("link type %lu: %lu packets, %llu bytes captured\n", (unsigned long)tally.link_type[i],
               tally.packets[i], tally.bytes[i]);
    if (any_capture_describe_passed_over(capture, passed_over, sizeof passed_over) > 0)
        printf("passed over: %s\n", passed_over);
    result = any_capture_result(capture);
    whole = result->end == ANY_CAPTURE_WHOLE_FILE;
    if (whole)
        printf("read to the end\n");
    else
        printf("stopped: %s\n", result->end == ANY_CAPTURE_READ_FAILED ? "a read failed" : result->why);
    any_capture_free(capture);
    fclose(file);
    return whole ? 0 : 1;
}
