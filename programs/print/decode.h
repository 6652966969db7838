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

/*
 * The same with the link-level header first, as tcpdump -e writes it, for
 * Ethernet, Linux cooked v1 and v2, raw IP and loopback (length: the
 * packet's on the wire):
 *
 *   02:00:00:00:00:01 > ff:ff:ff:ff:ff:ff, ethertype ARP (0x0806), length 42: Request who-has ...
 *    In 02:00:00:00:00:01 ethertype IPv4 (0x0800), length 44: 192.0.2.1.1 > 192.0.2.2.2: UDP, length 3
 *   ifindex 2 02:00:00:00:00:01 ethertype IPv6 (0x86dd), length 60: 2001:db8::1 > ...
 *   ip: 192.0.2.1 > 192.0.2.2: ICMP echo request, id 7, seq 1, length 12
 *   AF IPv4 (2), length 32: 192.0.2.1 > ...
 *
 * As in tcpdump's line, the network layer then does not name itself again,
 * and VLAN tags show their priority and EtherType. Other link types get
 * decode_packet's summary.
 */
size_t decode_packet_with_link_header(uint32_t link_type, const uint8_t *data, uint32_t captured,
                                      uint32_t length, char *out, size_t size);

/*
 * The direction of a Linux cooked v1 or v2 packet from its header's packet
 * type, by tcpdump's names: "In", "Out", "B" (broadcast), "M" (multicast),
 * "P" (to another host), "?" (any other type); NULL for other link types or
 * a header cut short.
 */
const char *decode_cooked_direction(uint32_t link_type, const uint8_t *data, uint32_t captured);

#ifdef __cplusplus
}
#endif

#endif /* TINYPCAPNG_PRINT_DECODE_H */
