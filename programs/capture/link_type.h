// SPDX-License-Identifier: BSD-2-Clause
// What a SOCK_RAW packet socket delivers for each kind of interface the
// recorder records: the kernel's hardware type (ARPHRD_*, as SIOCGIFHWADDR
// and each packet's sockaddr_ll give it), the pcapng link type the packets
// are written with, and the DLT_ number libpcap compiles a filter
// expression for. One place, so that the files, the filters and the
// messages agree.
#ifndef TINYPCAPNG_PROGRAMS_LINK_TYPE_H
#define TINYPCAPNG_PROGRAMS_LINK_TYPE_H

#include <net/if_arp.h>

#include <cstddef>
#include <cstdint>

constexpr int kLinkTypeEthernet = 1;
constexpr int kLinkTypeRaw = 101; // bare IPv4/IPv6, as tun and WireGuard devices deliver
constexpr int kLinkTypeIeee80211 = 105;
constexpr int kLinkTypeRadiotap = 127;

struct recorded_hardware {
    std::uint16_t hardware_type; // ARPHRD_*
    int link_type;               // pcapng's LINKTYPE_*
};

// Loopback frames carry a zeroed Ethernet header. ARPHRD_NONE is what tun
// (IFF_TUN) and WireGuard devices have: packets start at the IP header.
constexpr recorded_hardware kRecordedHardware[] = {
    {ARPHRD_ETHER, kLinkTypeEthernet},
    {ARPHRD_LOOPBACK, kLinkTypeEthernet},
    {ARPHRD_NONE, kLinkTypeRaw},
    {ARPHRD_IEEE80211, kLinkTypeIeee80211},
    {ARPHRD_IEEE80211_RADIOTAP, kLinkTypeRadiotap},
};

// The link types recorded, with libpcap's DLT_ number and name (without the
// prefix) for each, and what it is, for messages and -D.
struct recorded_link_type {
    int link_type;
    int dlt;
    const char *dlt_name;
    const char *name;
};

constexpr recorded_link_type kRecordedLinkTypes[] = {
    {kLinkTypeEthernet, 1, "EN10MB", "Ethernet"},
    {kLinkTypeRaw, 12, "RAW", "raw IP"}, // DLT_RAW as Linux numbers it
    {kLinkTypeIeee80211, 105, "IEEE802_11", "802.11"},
    {kLinkTypeRadiotap, 127, "IEEE802_11_RADIO", "802.11 with radiotap"},
};

// The pcapng link type for an ARPHRD_* hardware type; -1 for those this
// program does not record.
inline int link_type_of(std::uint16_t hardware_type) {
    for (const recorded_hardware &h : kRecordedHardware)
        if (h.hardware_type == hardware_type) return h.link_type;
    return -1;
}

// The entry of a recorded link type, or null.
inline const recorded_link_type *recorded_link_type_of(int link_type) {
    for (const recorded_link_type &t : kRecordedLinkTypes)
        if (t.link_type == link_type) return &t;
    return nullptr;
}

// A link type's name for messages ("Ethernet", "raw IP", ...).
inline const char *link_type_name(int link_type) {
    const recorded_link_type *t = recorded_link_type_of(link_type);
    return t != nullptr ? t->name : "unknown";
}

// libpcap's DLT_* for a pcapng link type: the same number but for raw IP.
inline int dlt_of(int link_type) {
    const recorded_link_type *t = recorded_link_type_of(link_type);
    return t != nullptr ? t->dlt : link_type;
}

#endif // TINYPCAPNG_PROGRAMS_LINK_TYPE_H
