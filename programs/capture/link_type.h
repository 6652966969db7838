// SPDX-License-Identifier: BSD-2-Clause
// What a SOCK_RAW packet socket delivers for each kind of interface the
// recorder records: the kernel's hardware type (ARPHRD_*, as SIOCGIFHWADDR
// and each packet's sockaddr_ll give it), the pcapng link type the packets
// are written with, and the DLT_ number libpcap compiles a filter
// expression for. One table, so that the files and the filters agree.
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
    const char *name;            // for messages
};

// Loopback frames carry a zeroed Ethernet header. ARPHRD_NONE is what tun
// (IFF_TUN) and WireGuard devices have: packets start at the IP header.
constexpr recorded_hardware kRecordedHardware[] = {
    {ARPHRD_ETHER, kLinkTypeEthernet, "Ethernet"},
    {ARPHRD_LOOPBACK, kLinkTypeEthernet, "loopback (Ethernet)"},
    {ARPHRD_NONE, kLinkTypeRaw, "raw IP"},
    {ARPHRD_IEEE80211, kLinkTypeIeee80211, "802.11"},
    {ARPHRD_IEEE80211_RADIOTAP, kLinkTypeRadiotap, "802.11 with radiotap"},
};

// The pcapng link type for an ARPHRD_* hardware type; -1 for those this
// program does not record.
inline int link_type_of(std::uint16_t hardware_type) {
    for (const recorded_hardware &h : kRecordedHardware)
        if (h.hardware_type == hardware_type) return h.link_type;
    return -1;
}

// A link type's name for messages ("Ethernet", "raw IP", ...).
inline const char *link_type_name(int link_type) {
    switch (link_type) {
    case kLinkTypeEthernet: return "Ethernet";
    case kLinkTypeRaw: return "raw IP";
    case kLinkTypeIeee80211: return "802.11";
    case kLinkTypeRadiotap: return "802.11 with radiotap";
    default: return "unknown";
    }
}

// libpcap's DLT_* for a pcapng link type: the same number but for raw IP,
// which libpcap calls DLT_RAW (12 on Linux).
inline int dlt_of(int link_type) {
    return link_type == kLinkTypeRaw ? 12 : link_type;
}

#endif // TINYPCAPNG_PROGRAMS_LINK_TYPE_H
