/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * The packet summary of decode.h. Each layer gets (pointer, bytes left) and
 * reads a field only after comparing its end with the bytes left; network
 * fields are big-endian and read byte by byte, so nothing depends on the
 * host's order or on alignment.
 */
#define _POSIX_C_SOURCE 200112L /* inet_ntop */

#include "decode.h"

#include <arpa/inet.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>

#define LINKTYPE_NULL 0u
#define LINKTYPE_ETHERNET 1u
#define LINKTYPE_RAW_LINUX 12u /* DLT_RAW as Linux numbers it */
#define LINKTYPE_RAW 101u
#define LINKTYPE_LOOP 108u
#define LINKTYPE_LINUX_SLL 113u
#define LINKTYPE_IPV4 228u
#define LINKTYPE_IPV6 229u
#define LINKTYPE_LINUX_SLL2 276u

#define ETHERTYPE_IPV4 0x0800u
#define ETHERTYPE_ARP 0x0806u
#define ETHERTYPE_RARP 0x8035u
#define ETHERTYPE_VLAN 0x8100u
#define ETHERTYPE_IPV6 0x86DDu
#define ETHERTYPE_QINQ 0x88A8u
#define ETHERTYPE_QINQ_OLD 0x9100u
#define MAX_ETHERNET_LENGTH 1500u /* a type field up to here is an 802.3 length */

#define IP_PROTO_ICMP 1u
#define IP_PROTO_TCP 6u
#define IP_PROTO_UDP 17u
#define IP_PROTO_ICMPV6 58u

/* The most IPv6 extension headers followed, and VLAN tags: more are shown
   as what they are. */
#define MAX_EXTENSION_HEADERS 8
#define MAX_VLAN_TAGS 4

struct text {
    char *out;
    size_t size, used;
    /* The link-level header was written, as tcpdump -e writes it: it named
       the EtherType, so the network layer does not name itself again
       ("IP ", "ARP, "), as in tcpdump's line. */
    int link_header;
};

static void put(struct text *t, const char *format, ...) __attribute__((format(printf, 2, 3)));

static void put(struct text *t, const char *format, ...) {
    va_list args;
    int n;
    if (t->used + 1 >= t->size) return;
    va_start(args, format);
    n = vsnprintf(t->out + t->used, t->size - t->used, format, args);
    va_end(args);
    if (n < 0) return;
    t->used = (size_t)n < t->size - t->used ? t->used + (size_t)n : t->size - 1;
}

/* The common pieces without printf's formatting, which was most of the
   program's time: text, a character, a number in decimal. Each is cut
   where put's would be. */
static void put_text(struct text *t, const char *text, size_t length) {
    const size_t room = t->size - 1 - t->used; /* used < size always */
    if (length > room) length = room;
    memcpy(t->out + t->used, text, length);
    t->used += length;
    t->out[t->used] = '\0';
}

static void put_str(struct text *t, const char *text) { put_text(t, text, strlen(text)); }

static void put_char(struct text *t, char c) { put_text(t, &c, 1); }

static void put_uint(struct text *t, unsigned long value) {
    char digits[24];
    size_t at = sizeof digits;
    do {
        digits[--at] = (char)('0' + value % 10);
        value /= 10;
    } while (value != 0);
    put_text(t, digits + at, sizeof digits - at);
}

/* ", length N", which ends most summaries. */
static void put_length(struct text *t, unsigned long length) {
    put_text(t, ", length ", 9);
    put_uint(t, length);
}

static unsigned be16(const uint8_t *p) { return (unsigned)p[0] << 8 | p[1]; }

static unsigned long be32(const uint8_t *p) {
    return (unsigned long)p[0] << 24 | (unsigned long)p[1] << 16 | (unsigned long)p[2] << 8 | p[3];
}

static void put_address(struct text *t, int family, const uint8_t *bytes) {
    char text[INET6_ADDRSTRLEN];
    if (family == AF_INET) {
        /* inet_ntop's dotted quad, made here: one in every line */
        size_t used = 0;
        int i;
        for (i = 0; i < 4; i++) {
            const unsigned byte = bytes[i];
            if (i > 0) text[used++] = '.';
            if (byte >= 100) text[used++] = (char)('0' + byte / 100);
            if (byte >= 10) text[used++] = (char)('0' + byte / 10 % 10);
            text[used++] = (char)('0' + byte % 10);
        }
        put_text(t, text, used);
        return;
    }
    if (inet_ntop(family, bytes, text, sizeof text) == NULL) strcpy(text, "?");
    put_str(t, text);
}

static void put_mac(struct text *t, const uint8_t *p) {
    static const char digits[] = "0123456789abcdef";
    char text[17];
    int i;
    for (i = 0; i < 6; i++) {
        if (i > 0) text[i * 3 - 1] = ':';
        text[i * 3] = digits[p[i] >> 4];
        text[i * 3 + 1] = digits[p[i] & 0x0f];
    }
    put_text(t, text, sizeof text);
}

/* ---- Transport --------------------------------------------------------- */

/* Writes "SRC[.PORT] > DST[.PORT]: WHAT" for the transport at p (n bytes
   captured of length on the wire, by the IP header), of protocol. */
static void ip_transport(struct text *t, int family, const uint8_t *source, const uint8_t *destination,
                         unsigned protocol, const uint8_t *p, size_t n, size_t length, int fragment) {
    static const struct {
        unsigned bit;
        char letter;
    } tcp_flags[] = {{0x01, 'F'}, {0x02, 'S'}, {0x04, 'R'}, {0x08, 'P'},
                     {0x10, '.'}, {0x20, 'U'}, {0x40, 'E'}, {0x80, 'W'}};
    const int ports = !fragment && (protocol == IP_PROTO_TCP || protocol == IP_PROTO_UDP) && n >= 4;
    put_address(t, family, source);
    if (ports) {
        put_char(t, '.');
        put_uint(t, be16(p));
    }
    put_str(t, " > ");
    put_address(t, family, destination);
    if (ports) {
        put_char(t, '.');
        put_uint(t, be16(p + 2));
    }
    put_str(t, ": ");
    if (fragment) {
        put(t, "fragment of ip-proto-%u, length %zu", protocol, length);
        return;
    }
    switch (protocol) {
    case IP_PROTO_TCP: {
        size_t header, i;
        int any = 0;
        if (n < 14) {
            put_str(t, "[|tcp]");
            return;
        }
        put_str(t, "Flags [");
        for (i = 0; i < sizeof tcp_flags / sizeof tcp_flags[0]; i++)
            if (p[13] & tcp_flags[i].bit) {
                put_char(t, tcp_flags[i].letter);
                any = 1;
            }
        header = (size_t)(p[12] >> 4) * 4;
        put_str(t, any ? "]" : "none]");
        if (header >= 20 && header <= length) put_length(t, length - header);
        else put(t, ", bad header length %zu", header);
        return;
    }
    case IP_PROTO_UDP:
        if (n < 8) {
            put_str(t, "[|udp]");
            return;
        }
        if (be16(p + 4) >= 8) {
            put_str(t, "UDP");
            put_length(t, be16(p + 4) - 8);
        }
        else put(t, "UDP, bad length %u", be16(p + 4));
        return;
    case IP_PROTO_ICMP: {
        static const char *const names[] = {"echo reply", NULL, NULL, "unreachable", "source quench", "redirect",
                                            NULL, NULL, "echo request", "router advertisement",
                                            "router solicitation", "time exceeded", "parameter problem",
                                            "time stamp request", "time stamp reply"};
        const char *name;
        if (n < 2) {
            put_str(t, "[|icmp]");
            return;
        }
        name = p[0] < sizeof names / sizeof names[0] ? names[p[0]] : NULL;
        if (name != NULL) {
            put_str(t, "ICMP ");
            put_str(t, name);
        } else {
            put(t, "ICMP type %u", p[0]);
        }
        if ((p[0] == 0 || p[0] == 8) && n >= 8) {
            put_str(t, ", id ");
            put_uint(t, be16(p + 4));
            put_str(t, ", seq ");
            put_uint(t, be16(p + 6));
        }
        else if (p[0] == 3 || p[0] == 5 || p[0] == 11 || p[0] == 12) put(t, ", code %u", p[1]);
        put_length(t, length);
        return;
    }
    case IP_PROTO_ICMPV6: {
        static const struct {
            unsigned type;
            const char *name;
        } names[] = {{1, "destination unreachable"}, {2, "packet too big"}, {3, "time exceeded"},
                     {4, "parameter problem"}, {128, "echo request"}, {129, "echo reply"},
                     {130, "multicast listener query"}, {131, "multicast listener report"},
                     {132, "multicast listener done"}, {133, "router solicitation"},
                     {134, "router advertisement"}, {135, "neighbor solicitation"},
                     {136, "neighbor advertisement"}, {137, "redirect"}, {143, "multicast listener report v2"}};
        size_t i;
        if (n < 2) {
            put_str(t, "[|icmp6]");
            return;
        }
        put_str(t, "ICMP6, ");
        for (i = 0; i < sizeof names / sizeof names[0] && names[i].type != p[0]; i++) {
        }
        if (i < sizeof names / sizeof names[0]) put_str(t, names[i].name);
        else put(t, "type %u", p[0]);
        if ((p[0] == 128 || p[0] == 129) && n >= 8) {
            put(t, ", id %u, seq %u", be16(p + 4), be16(p + 6));
        } else if ((p[0] == 135 || p[0] == 136) && n >= 24) {
            put_str(t, p[0] == 135 ? ", who has " : ", tgt is ");
            put_address(t, AF_INET6, p + 8);
        }
        put_length(t, length);
        return;
    }
    default:
        put(t, "ip-proto-%u, length %zu", protocol, length);
        return;
    }
}

/* ---- Network ----------------------------------------------------------- */

static void ipv4(struct text *t, const uint8_t *p, size_t n) {
    size_t header, total, room;
    unsigned fragment_offset;
    if (!t->link_header) put_str(t, "IP ");
    if (n < 20) {
        put_str(t, "[|ip]");
        return;
    }
    header = (size_t)(p[0] & 0x0F) * 4;
    total = be16(p + 2);
    if ((p[0] >> 4) != 4 || header < 20) {
        put(t, "bad header (version %u, header length %zu)", p[0] >> 4, header);
        return;
    }
    if (total < header) {
        put(t, "bad total length %zu", total);
        return;
    }
    if (n < header) {
        put_str(t, "[|ip]");
        return;
    }
    fragment_offset = be16(p + 6) & 0x1FFFu;
    /* The transport's bytes: what the header says, as far as captured. */
    room = n < total ? n : total;
    ip_transport(t, AF_INET, p + 12, p + 16, p[9], p + header, room - header, total - header, fragment_offset != 0);
}

/* "SRC > DST: " of the IPv6 header at p. */
static void ipv6_addresses(struct text *t, const uint8_t *p) {
    put_address(t, AF_INET6, p + 8);
    put_str(t, " > ");
    put_address(t, AF_INET6, p + 24);
    put_str(t, ": ");
}

static void ipv6(struct text *t, const uint8_t *p, size_t n) {
    unsigned next;
    size_t at = 40, length, room;
    int headers = 0, fragment = 0;
    if (!t->link_header) put_str(t, "IP6 ");
    if (n < 40) {
        put_str(t, "[|ip6]");
        return;
    }
    if ((p[0] >> 4) != 6) {
        put(t, "bad version %u", p[0] >> 4);
        return;
    }
    next = p[6];
    length = 40 + (size_t)be16(p + 4);
    room = n < length ? n : length;
    /* Hop-by-hop, routing, fragment and destination options headers lead
       to the transport. */
    while ((next == 0 || next == 43 || next == 44 || next == 60) && headers < MAX_EXTENSION_HEADERS && !fragment) {
        size_t size;
        if (room < at || room - at < 8) {
            ipv6_addresses(t, p);
            put_str(t, "[|ip6]");
            return;
        }
        if (next == 44) {
            size = 8;
            fragment = (be16(p + at + 2) & 0xFFF8u) != 0;
        } else {
            size = ((size_t)p[at + 1] + 1) * 8;
        }
        next = p[at];
        if (size > room - at) {
            ipv6_addresses(t, p);
            put_str(t, "[|ip6]");
            return;
        }
        at += size;
        headers++;
    }
    if (next == 59) {
        ipv6_addresses(t, p);
        put(t, "no next header, length %zu", length - at);
        return;
    }
    ip_transport(t, AF_INET6, p + 8, p + 24, next, p + at, room - at, length - at, fragment);
}

static void arp(struct text *t, const uint8_t *p, size_t n) {
    size_t hardware, protocol, length;
    unsigned operation;
    if (!t->link_header) put_str(t, "ARP, ");
    if (n < 8) {
        put_str(t, "[|arp]");
        return;
    }
    hardware = p[4];
    protocol = p[5];
    operation = be16(p + 6);
    length = 8 + 2 * (hardware + protocol);
    if (hardware != 6 || protocol != 4 || be16(p + 2) != ETHERTYPE_IPV4) {
        put(t, "hardware type %u, protocol 0x%04x, operation %u, length %zu", be16(p), be16(p + 2), operation,
            length);
        return;
    }
    if (n < length) {
        put_str(t, "[|arp]");
        return;
    }
    /* sender hardware 8, sender protocol 14, target hardware 18, target protocol 24 */
    if (operation == 1) {
        put_str(t, "Request who-has ");
        put_address(t, AF_INET, p + 24);
        put_str(t, " tell ");
        put_address(t, AF_INET, p + 14);
    } else if (operation == 2) {
        put_str(t, "Reply ");
        put_address(t, AF_INET, p + 14);
        put_str(t, " is-at ");
        put_mac(t, p + 8);
    } else {
        put(t, "operation %u, sender ", operation);
        put_address(t, AF_INET, p + 14);
        put_str(t, ", target ");
        put_address(t, AF_INET, p + 24);
    }
    put_length(t, length);
}

/* EtherTypes by tcpdump's names for them, as tcpdump -e writes them in the
   link-level header. */
static const char *ethertype_name(unsigned type) {
    static const struct {
        unsigned type;
        const char *name;
    } names[] = {{ETHERTYPE_IPV4, "IPv4"},       {ETHERTYPE_ARP, "ARP"},
                 {ETHERTYPE_RARP, "Reverse ARP"}, {ETHERTYPE_VLAN, "802.1Q"},
                 {ETHERTYPE_IPV6, "IPv6"},        {ETHERTYPE_QINQ, "802.1Q-QinQ"},
                 {ETHERTYPE_QINQ_OLD, "802.1Q-9100"}, {0x8847, "MPLS unicast"},
                 {0x8848, "MPLS multicast"},      {0x8863, "PPPoE D"},
                 {0x8864, "PPPoE S"},             {0x888E, "EAPOL"},
                 {0x88CC, "LLDP"},                {0x88E5, "802.1AE MACsec"},
                 {0x88F7, "PTP"}};
    size_t i;
    for (i = 0; i < sizeof names / sizeof names[0]; i++)
        if (names[i].type == type) return names[i].name;
    return "Unknown";
}

static void ethertype(struct text *t, unsigned type, const uint8_t *p, size_t n) {
    /* Others a router's links carry, by name only. */
    static const struct {
        unsigned type;
        const char *name;
    } names[] = {{ETHERTYPE_RARP, "RARP"},        {0x8847, "MPLS unicast"},   {0x8848, "MPLS multicast"},
                 {0x8863, "PPPoE discovery"}, {0x8864, "PPPoE session"},  {0x888E, "EAPOL"},
                 {0x88CC, "LLDP"},            {0x88E5, "MACsec"},         {0x88F7, "PTP"}};
    size_t i;
    switch (type) {
    case ETHERTYPE_IPV4: ipv4(t, p, n); return;
    case ETHERTYPE_IPV6: ipv6(t, p, n); return;
    case ETHERTYPE_ARP: arp(t, p, n); return;
    default: break;
    }
    for (i = 0; i < sizeof names / sizeof names[0]; i++)
        if (names[i].type == type) {
            put_str(t, names[i].name);
            put_length(t, n);
            return;
        }
    /* The link-level header has said "ethertype Unknown (0x1234)", and
       tcpdump says no more. */
    if (!t->link_header) put(t, "ethertype 0x%04x, length %zu", type, n);
}

/* ---- Links ------------------------------------------------------------- */

/* "SRC > DST, " and the EtherType as tcpdump -e writes them; length is the
   frame's on the wire. */
static void ethernet(struct text *t, const uint8_t *p, size_t n, size_t length) {
    size_t at = 12;
    unsigned type;
    int tags = 0;
    if (n < 14) {
        put_str(t, "[|ether]");
        return;
    }
    type = be16(p + at);
    if (t->link_header) {
        put_mac(t, p + 6);
        put_str(t, " > ");
        put_mac(t, p);
        if (type <= MAX_ETHERNET_LENGTH) {
            /* tcpdump's length: the field's, within the frame */
            const size_t payload = length > 14 ? length - 14 : 0;
            put(t, ", 802.3, length %zu: ", type < payload ? (size_t)type : payload);
            return;
        }
        put(t, ", ethertype %s (0x%04x), length %zu: ", ethertype_name(type), type, length);
    }
    while ((type == ETHERTYPE_VLAN || type == ETHERTYPE_QINQ || type == ETHERTYPE_QINQ_OLD) && tags < MAX_VLAN_TAGS) {
        unsigned tag;
        if (n - at < 6) {
            put_str(t, t->link_header ? "[|vlan]" : "vlan [|vlan]");
            return;
        }
        tag = be16(p + at + 2);
        at += 4;
        type = be16(p + at);
        tags++;
        if (!t->link_header) {
            put_str(t, "vlan ");
            put_uint(t, tag & 0x0FFFu);
            put_str(t, ", ");
            continue;
        }
        put(t, "vlan %u, p %u%s, ", tag & 0x0FFFu, tag >> 13, tag & 0x1000u ? ", DEI" : "");
        if (type <= MAX_ETHERNET_LENGTH) {
            put(t, "802.3, length %u: ", type);
            return;
        }
        put(t, "ethertype %s (0x%04x), ", ethertype_name(type), type);
    }
    at += 2;
    if (type <= MAX_ETHERNET_LENGTH) {
        put(t, "802.3, length %u", type);
        return;
    }
    ethertype(t, type, p + at, n - at);
}

/* A Linux cooked header's protocol field: an EtherType, or below 1536 one
   of the kernel's own numbers (802.3 frames, 802.2 LLC, CAN, ...). */
static void cooked(struct text *t, unsigned protocol, const uint8_t *p, size_t n) {
    if (protocol > MAX_ETHERNET_LENGTH) ethertype(t, protocol, p, n);
    else if (!t->link_header) put(t, "Linux protocol 0x%04x, length %zu", protocol, n);
}

/* The rest of a cooked header as tcpdump -e writes it, from the link-layer
   address on: "02:00:00:00:00:01 ethertype IPv4 (0x0800), length 98: ". */
static void cooked_header(struct text *t, unsigned address_length, const uint8_t *address, unsigned protocol,
                          size_t length) {
    if (address_length == 6) {
        put_mac(t, address);
        put_str(t, " ");
    }
    if (protocol == 0x0001) put_str(t, "802.3");
    else if (protocol == 0x0004) put_str(t, "802.2");
    else if (protocol <= MAX_ETHERNET_LENGTH) put(t, "ethertype Unknown (0x%04x)", protocol);
    else put(t, "ethertype %s (0x%04x)", ethertype_name(protocol), protocol);
    put(t, ", length %zu: ", length);
}

static void raw_ip(struct text *t, const uint8_t *p, size_t n) {
    if (n < 1) put_str(t, "[|ip]");
    else if ((p[0] >> 4) == 4) ipv4(t, p, n);
    else if ((p[0] >> 4) == 6) ipv6(t, p, n);
    else put(t, "IP version %u, length %zu", p[0] >> 4, n);
}

/* The address family of a loopback header: AF_INET is 2 everywhere; AF_INET6
   is 10 on Linux, 24, 28 or 30 on the BSDs and macOS. */
static void loopback(struct text *t, unsigned long family, const uint8_t *p, size_t n) {
    if (family == 2) ipv4(t, p, n);
    else if (family == 10 || family == 24 || family == 28 || family == 30) ipv6(t, p, n);
    else if (!t->link_header) put(t, "loopback family %lu, length %zu", family, n);
}

/* A loopback header as tcpdump -e writes it: "AF IPv4 (2), length 88: ",
   by tcpdump's names of the BSDs' families. */
static void loopback_header(struct text *t, unsigned long family, size_t length) {
    const char *name = "Unknown";
    switch (family) {
    case 2: name = "IPv4"; break;
    case 6: name = "NS"; break;
    case 7: name = "ISO"; break;
    case 16: name = "Appletalk"; break;
    case 23: name = "IPX"; break;
    case 24:
    case 28:
    case 30: name = "IPv6"; break;
    default: break;
    }
    put(t, "AF %s (%lu), length %zu: ", name, family, length);
}

/* tcpdump's names of the packet types of a cooked header (PACKET_HOST ..
   PACKET_OUTGOING of <linux/if_packet.h>). */
static const char *cooked_packet_type_name(unsigned type) {
    static const char *const names[] = {"In", "B", "M", "P", "Out"};
    return type < sizeof names / sizeof names[0] ? names[type] : "?";
}

const char *decode_cooked_direction(uint32_t link_type, const uint8_t *data, uint32_t captured) {
    if (link_type == LINKTYPE_LINUX_SLL && captured >= 16) return cooked_packet_type_name(be16(data));
    if (link_type == LINKTYPE_LINUX_SLL2 && captured >= 20) return cooked_packet_type_name(data[10]);
    return NULL;
}

static void decode(struct text *t, uint32_t link_type, const uint8_t *data, size_t n, size_t length) {
    switch (link_type) {
    case LINKTYPE_ETHERNET: ethernet(t, data, n, length); break;
    case LINKTYPE_LINUX_SLL:
        /* packet type, ARPHRD type, address length, address (8), protocol */
        if (n < 16) {
            put_str(t, "[|sll]");
            break;
        }
        if (t->link_header) {
            put(t, "%3s ", cooked_packet_type_name(be16(data)));
            cooked_header(t, be16(data + 4), data + 6, be16(data + 14), length);
        }
        cooked(t, be16(data + 14), data + 16, n - 16);
        break;
    case LINKTYPE_LINUX_SLL2:
        /* protocol, reserved, interface index, ARPHRD type, packet type,
           address length, address (8) */
        if (n < 20) {
            put_str(t, "[|sll2]");
            break;
        }
        if (t->link_header) {
            put(t, "ifindex %lu ", be32(data + 4));
            cooked_header(t, data[11], data + 12, be16(data), length);
        }
        cooked(t, be16(data), data + 20, n - 20);
        break;
    case LINKTYPE_RAW:
    case LINKTYPE_RAW_LINUX:
    case LINKTYPE_IPV4:
    case LINKTYPE_IPV6:
        /* tcpdump -e's whole header of raw IP (and it takes any version
           from the packet, whatever the link type says) */
        if (t->link_header) {
            put_str(t, "ip: ");
            raw_ip(t, data, n);
        } else if (link_type == LINKTYPE_IPV4) {
            ipv4(t, data, n);
        } else if (link_type == LINKTYPE_IPV6) {
            ipv6(t, data, n);
        } else {
            raw_ip(t, data, n);
        }
        break;
    case LINKTYPE_NULL:
    case LINKTYPE_LOOP:
        if (n < 4) {
            put_str(t, "[|loopback]");
        } else {
            /* LOOP's family is big-endian; NULL's is in the writer's order:
               a value with high bits set was written the other way round. */
            unsigned long family = be32(data);
            if (link_type == LINKTYPE_NULL && (family & 0xFFFF0000ul) != 0)
                family = (unsigned long)data[3] << 24 | (unsigned long)data[2] << 16 | (unsigned long)data[1] << 8 |
                         data[0];
            if (t->link_header) loopback_header(t, family, length);
            loopback(t, family, data + 4, n - 4);
        }
        break;
    default: put(t, "link type %lu, length %zu", (unsigned long)link_type, n); break;
    }
}

static size_t decode_into(uint32_t link_type, const uint8_t *data, uint32_t captured, uint32_t length, int link_header,
                          char *out, size_t size) {
    struct text t;
    t.out = out;
    t.size = size;
    t.used = 0;
    /* Only these link types have a header written for them. */
    t.link_header = link_header && (link_type == LINKTYPE_ETHERNET || link_type == LINKTYPE_LINUX_SLL ||
                                    link_type == LINKTYPE_LINUX_SLL2 || link_type == LINKTYPE_RAW ||
                                    link_type == LINKTYPE_RAW_LINUX || link_type == LINKTYPE_IPV4 ||
                                    link_type == LINKTYPE_IPV6 || link_type == LINKTYPE_NULL ||
                                    link_type == LINKTYPE_LOOP);
    if (size == 0) return 0;
    out[0] = '\0';
    decode(&t, link_type, data, captured, length);
    return t.used;
}

size_t decode_packet(uint32_t link_type, const uint8_t *data, uint32_t captured, char *out, size_t size) {
    return decode_into(link_type, data, captured, captured, 0, out, size);
}

size_t decode_packet_with_link_header(uint32_t link_type, const uint8_t *data, uint32_t captured, uint32_t length,
                                      char *out, size_t size) {
    return decode_into(link_type, data, captured, length, 1, out, size);
}
