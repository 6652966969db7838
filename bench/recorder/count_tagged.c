/* SPDX-License-Identifier: BSD-2-Clause */
/* count_tagged: reads pcapng files with the library and counts the frames
 * send_raw tagged for run RUN (sequence numbers 0 .. COUNT-1), so that the
 * benchmark's loss comes from what a file holds, not from a recorder's own
 * summary.
 *
 *   count_tagged RUN COUNT FILE...
 *
 * Prints "packets P tagged T distinct D" (every packet in the files, those
 * with this run's tag, and how many different sequence numbers those were);
 * the frames missing are COUNT - D. Exits 0, or 1 when a file does not read
 * whole (the counts then hold what was read), 2 on bad arguments. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tinypcapng.h"

enum { kPayloadOffset = 14 + 20 + 8, kTagBytes = 16 };

struct counts {
    uint32_t run;
    unsigned long long count, packets, tagged, distinct;
    unsigned char *seen; /* one bit per sequence number */
};

static void count_packet(const pcapng_packet_record *record, void *user) {
    struct counts *c = user;
    ++c->packets;
    const unsigned char *p = record->data;
    /* Ethernet, IPv4 without options, UDP: the frames send_raw builds. */
    if (record->link_type != 1 || record->captured_length < kPayloadOffset + kTagBytes) return;
    if (p[12] != 0x08 || p[13] != 0x00 || p[14] != 0x45 || p[23] != 17) return;
    const unsigned char *tag = p + kPayloadOffset;
    if (memcmp(tag, "TPBN", 4) != 0) return;
    const uint32_t run = (uint32_t)tag[4] << 24 | (uint32_t)tag[5] << 16 | (uint32_t)tag[6] << 8 | tag[7];
    if (run != c->run) return;
    unsigned long long sequence = 0;
    for (int i = 8; i < 16; ++i)
        sequence = sequence << 8 | tag[i];
    if (sequence >= c->count) return;
    ++c->tagged;
    unsigned char *byte = &c->seen[sequence / 8];
    const unsigned char bit = (unsigned char)(1u << (sequence % 8));
    if (!(*byte & bit)) {
        *byte |= bit;
        ++c->distinct;
    }
}

int main(int argc, char **argv) {
    char *end1 = NULL, *end2 = NULL;
    if (argc < 4) {
        fprintf(stderr, "usage: count_tagged RUN COUNT FILE...\n");
        return 2;
    }
    const unsigned long run = strtoul(argv[1], &end1, 10);
    const unsigned long long count = strtoull(argv[2], &end2, 10);
    if (*end1 != '\0' || *end2 != '\0' || run > 0xffffffffUL || count == 0 || count > 1000000000ULL) {
        fprintf(stderr, "count_tagged: RUN is 0 .. 4294967295, COUNT 1 .. 1000000000\n");
        return 2;
    }
    struct counts c = {(uint32_t)run, count, 0, 0, 0, calloc((size_t)(count / 8 + 1), 1)};
    if (c.seen == NULL) {
        fprintf(stderr, "count_tagged: out of memory\n");
        return 2;
    }
    int status = 0;
    for (int i = 3; i < argc; ++i) {
        if (pcapng_file_read(argv[i], count_packet, &c) != 0) {
            fprintf(stderr, "count_tagged: %s does not read whole\n", argv[i]);
            status = 1;
        }
    }
    printf("packets %llu tagged %llu distinct %llu\n", c.packets, c.tagged, c.distinct);
    free(c.seen);
    return status;
}
