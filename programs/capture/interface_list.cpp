// SPDX-License-Identifier: BSD-2-Clause
#include "interface_list.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <sysexits.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "messages.h"
#include "recorder.h"

namespace {

// The link type's name as libpcap gives it (DLT_ without the prefix), and
// what it is.
const char *listed_link_type(int link_type) {
    switch (link_type) {
    case 1: return "EN10MB, Ethernet";
    case 101: return "RAW, raw IP";
    case 105: return "IEEE802_11, 802.11";
    case 127: return "IEEE802_11_RADIO, 802.11 with radiotap";
    default: return "?";
    }
}

struct Listed {
    int ifindex;
    const char *name;
    int link_type;
    unsigned flags;
};

int by_index(const void *a, const void *b) {
    return static_cast<const Listed *>(a)->ifindex - static_cast<const Listed *>(b)->ifindex;
}

} // namespace

int list_interfaces() {
    ifaddrs *all = nullptr;
    if (getifaddrs(&all) != 0) {
        say("cannot list the interfaces: %s", std::strerror(errno));
        return EX_OSERR;
    }
    // One AF_PACKET entry per interface, with its index and hardware type.
    std::size_t count = 0;
    for (const ifaddrs *a = all; a != nullptr; a = a->ifa_next)
        if (a->ifa_addr != nullptr && a->ifa_addr->sa_family == AF_PACKET) ++count;
    malloc_ptr<Listed[]> listed(allocate_zeroed<Listed>(count + 1));
    if (!listed) {
        freeifaddrs(all);
        say("out of memory");
        return EX_OSERR;
    }
    std::size_t n = 0;
    for (const ifaddrs *a = all; a != nullptr; a = a->ifa_next) {
        if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_PACKET) continue;
        const auto *link = reinterpret_cast<const sockaddr_ll *>(a->ifa_addr);
        const int link_type = link_type_of(link->sll_hatype);
        if (link_type >= 0) listed[n++] = {link->sll_ifindex, a->ifa_name, link_type, a->ifa_flags};
    }
    std::qsort(listed.get(), n, sizeof(Listed), by_index);
    for (std::size_t i = 0; i < n; ++i) {
        const Listed &l = listed[i];
        std::printf("%d.%s (%s) [%s%s%s]\n", l.ifindex, l.name, listed_link_type(l.link_type),
                    l.flags & IFF_UP ? "Up" : "Down", l.flags & IFF_RUNNING ? ", Running" : "",
                    l.flags & IFF_LOOPBACK ? ", Loopback" : "");
    }
    std::printf("any (every interface, each with its own link type) [Up, Running]\n");
    freeifaddrs(all);
    return std::fflush(stdout) == 0 ? EX_OK : EX_IOERR;
}

int resolve_interface_numbers(Options *o) {
    for (std::size_t i = 0; i < o->interfaces.size(); ++i) {
        const char *given = o->interfaces[i];
        if (given[0] == '\0' || std::strspn(given, "0123456789") != std::strlen(given) ||
            if_nametoindex(given) != 0)
            continue;
        const unsigned long index = std::strtoul(given, nullptr, 10);
        if (index == 0 || index > 0x7fffffff || if_indextoname(static_cast<unsigned>(index), o->interface_by_number[i]) == nullptr) {
            say("no interface named %s, nor with that index (-D lists them)", given);
            return EX_NOINPUT;
        }
        o->interfaces[i] = o->interface_by_number[i];
    }
    return EX_OK;
}
