/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * A one-line summary of a packet, in the spirit of `tcpdump -n`, for the link
 * types routers record: Ethernet (1, with 802.1Q and 802.1ad tags), Linux
 * cooked v1 (113) and v2 (276), raw IP (101, 12, 228, 229) and loopback (0,
 * 108). It names ARP (who-has and reply, with addresses), IPv4 and IPv6
 * addresses, TCP and UDP ports, TCP flags, ICMP and ICMPv6 types, and else
 * the EtherType or protocol number:
 *
 *   IP 10.0.0.1.40000 > 10.0.0.2.53: UDP, length 12
 *   vlan 100, IP6 fe80::1 > ff02::1: ICMP6, router advertisement, length 64
 *   ARP, Request who-has 10.0.0.2 tell 10.0.0.1, length 28
 *
 * Every byte is read after a check that it lies inside the captured bytes;
 * where they end before a header does, the summary ends in "[|ip]" and the
 * like, as tcpdump's does. The text is printable ASCII only, whatever the
 * packet holds.
 */
#ifndef TINYPCAPNG_PRINT_DECODE_H
#define TINYPCAPNG_PRINT_DECODE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Writes the summary of the captured bytes data[0 .. captured) of a packet of
 * link_type to out, cut to size - 1 characters and NUL-terminated (nothing
 * for a size of 0).
 * @return the length written, without the NUL.
 */
size_t decode_packet(uint32_t link_type, const uint8_t *data, uint32_t captured, char *out, size_t size);

#ifdef __cplusplus
}
#endif

#endif /* TINYPCAPNG_PRINT_DECODE_H */
