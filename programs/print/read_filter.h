/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * A read filter, as tcpdump takes one after its options ("tcp port 80"):
 * the expression is compiled by libpcap, loaded with dlopen when one is
 * given, so that the program needs only the C library and libtinypcapng to
 * run. It is compiled once for each link type the packets come with, when
 * the first packet of that type comes, and run on every packet.
 *
 *   struct read_filter *filter;
 *   if (read_filter_new("udp port 53", &filter, error, sizeof error) != 0) ...   libpcap cannot be loaded
 *   switch (read_filter_match(filter, link_type, data, captured, length, error, sizeof error)) ...
 *   read_filter_free(filter);
 */
#ifndef TINYPCAPNG_PRINT_READ_FILTER_H
#define TINYPCAPNG_PRINT_READ_FILTER_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct read_filter;

/*
 * Loads libpcap for expression (copied). 0 on success; -1 with the reason
 * in error when libpcap cannot be loaded, or lacks a function; -2 when
 * memory runs out.
 */
int read_filter_new(const char *expression, struct read_filter **out, char *error, size_t error_size);

enum read_filter_result {
    READ_FILTER_KEEP,
    READ_FILTER_DROP,
    READ_FILTER_CANNOT_COMPILE, /* for this link type: libpcap's message in error */
    READ_FILTER_OUT_OF_MEMORY
};

/*
 * Whether the packet (data[0 .. captured) of length on the wire, of a
 * pcapng link type) passes the expression, compiling it for link_type the
 * first time.
 */
enum read_filter_result read_filter_match(struct read_filter *filter, uint32_t link_type, const uint8_t *data,
                                          uint32_t captured, uint32_t length, char *error, size_t error_size);

void read_filter_free(struct read_filter *filter);

#ifdef __cplusplus
}
#endif

#endif /* TINYPCAPNG_PRINT_READ_FILTER_H */
