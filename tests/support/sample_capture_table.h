/* SPDX-License-Identifier: BSD-2-Clause */
/* What the sample capture holds, in C, so that the C check programs
 * (tests/musl_check.c) write the very file the C++ tests write. */
#ifndef TINYPCAPNG_TEST_SAMPLE_CAPTURE_TABLE_H
#define TINYPCAPNG_TEST_SAMPLE_CAPTURE_TABLE_H

#include <stddef.h>
#include <stdint.h>

struct sample_capture_packet {
    int section;
    uint32_t interface_id;
    uint32_t ts_sec; /* seconds since 1970, as the header's 32 bits carry them (to 2106) */
    int32_t ts_usec;
    uint32_t captured, original, direction;
};

/* libpcap wants one link type and snap length for all interfaces of a file;
 * tshark numbers interfaces across sections, so each section declares the
 * same names in the same order. */
static const char *const sample_capture_interface_names[] = {"eth0", "wlan0", "usb0-modem"};
#define SAMPLE_CAPTURE_INTERFACES 3
#define SAMPLE_CAPTURE_LINK_TYPE 1u /* Ethernet */
#define SAMPLE_CAPTURE_SNAP_LENGTH 262144u

static const struct sample_capture_packet sample_capture_packets[] = {
    {0, 0, 1700000000, 0, 60, 60, 1},
    {0, 1, 1700000000, 1, 0, 0, 0},         /* no data: a 44-byte block */
    {0, 2, 1700000000, 999999, 1, 1, 2},
    {0, 0, 1700000001, 500000, 2, 64, 1},   /* cut short: original above captured */
    {0, 1, 1700000002, 250000, 3, 3, 2},
    {0, 2, 1700000003, 7, 1514, 1514, 0},
    {1, 2, 2000000000, 123456, 9000, 9000, 1},
    {1, 0, 2147483647u, 999999, 70001, 70001, 2}, /* longer than 16 bits; 2038-01-19 03:14:07 */
    {1, 1, 0, 0, 5, 5, 0},
    {1, 2, 2147483648u, 0, 14, 14, 1},      /* 2038-01-19 03:14:08, past a signed 32-bit second */
    {1, 0, 4294967294u, 500000, 60, 60, 2}, /* 2106-02-07 06:28:14 */
    {1, 1, 4294967295u, 999999, 1, 1, 0},   /* 2106-02-07 06:28:15.999999, the last second */
};
#define SAMPLE_CAPTURE_PACKETS (sizeof sample_capture_packets / sizeof sample_capture_packets[0])
#define SAMPLE_CAPTURE_LARGEST 70001u

/* The byte at offset in the data of packet number packet. */
static inline uint8_t sample_capture_byte(size_t packet, size_t offset) {
    return (uint8_t)(packet * 37 + offset * 11 + 5);
}

#endif /* TINYPCAPNG_TEST_SAMPLE_CAPTURE_TABLE_H */
