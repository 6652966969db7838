// SPDX-License-Identifier: BSD-2-Clause
#include "interface_list.h"

#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sysexits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "link_type.h"
#include "messages.h"

namespace {

// The interfaces by index (if_nameindex lists them so), with their hardware
// type and flags from the kernel; getifaddrs would leave out those without
// a hardware address, a tun device for one.
int by_index(const void *a, const void *b) {
    const auto *x = static_cast<const struct if_nameindex *>(a);
    const auto *y = static_cast<const struct if_nameindex *>(b);
    // Compared rather than subtracted, since the indexes are unsigned and a difference could wrap:
    // 2 against 10 gives -1, equal indexes give 0.
    return x->if_index < y->if_index ? -1 : x->if_index > y->if_index;
}

} // namespace

int list_interfaces() {
    struct if_nameindex *all = if_nameindex();
    // Only a handle for the ioctl calls below; no packet passes through it, so an ordinary
    // datagram socket does.
    const int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (all == nullptr || sock < 0) {
        say("cannot list the interfaces: %s", std::strerror(errno));
        if (all != nullptr) if_freenameindex(all);
        return EX_OSERR;
    }
    std::size_t count = 0;
    while (all[count].if_index != 0)
        ++count;
    // The terminating entry, with index 0, lies past count and so stays last, where
    // if_freenameindex looks for it.
    std::qsort(all, count, sizeof *all, by_index);
    for (std::size_t i = 0; i < count; ++i) {
        ifreq request{};
        std::snprintf(request.ifr_name, sizeof request.ifr_name, "%s", all[i].if_name);
        if (ioctl(sock, SIOCGIFHWADDR, &request) != 0) continue; // gone meanwhile
        // The link type as libpcap names it (DLT_ without the prefix), and what it is.
        const recorded_link_type *type = recorded_link_type_of(link_type_of(request.ifr_hwaddr.sa_family));
        // The flags share a union with the hardware address in ifreq, so this call overwrites
        // sa_family: the type has to be looked up first.
        if (type == nullptr || ioctl(sock, SIOCGIFFLAGS, &request) != 0) continue;
        // ifr_flags is a signed short; without this cast a set top bit would spread into the upper
        // bits.
        const unsigned flags = static_cast<unsigned short>(request.ifr_flags);
        std::printf("%u.%s (%s, %s) [%s%s%s]\n", all[i].if_index, all[i].if_name, type->dlt_name, type->name,
                    flags & IFF_UP ? "Up" : "Down", flags & IFF_RUNNING ? ", Running" : "",
                    flags & IFF_LOOPBACK ? ", Loopback" : "");
    }
    std::printf("any (every interface, each with its own link type) [Up, Running]\n");
    close(sock);
    if_freenameindex(all);
    return std::fflush(stdout) == 0 ? EX_OK : EX_IOERR;
}

int resolve_interface_numbers(options *o) {
    for (std::size_t i = 0; i < o->interfaces.size(); ++i) {
        const char *given = o->interfaces[i];
        // Left as given: an empty string, anything with a non-digit ("any", "eth0"), and a number
        // that is itself an interface's name, which wins over the index.
        if (given[0] == '\0' || std::strspn(given, "0123456789") != std::strlen(given) ||
            if_nametoindex(given) != 0)
            continue;
        const unsigned long index = std::strtoul(given, nullptr, 10);
        // A number too long for strtoul comes back as ULONG_MAX and fails the range check, before
        // the cast could shorten it to some other interface's index.
        if (index == 0 || index > 0x7fffffff || if_indextoname(static_cast<unsigned>(index), o->interface_by_number[i]) == nullptr) {
            say("no interface named %s, nor with that index (-D lists them)", given);
            return EX_NOINPUT;
        }
        // With eth0 at index 2, "2" becomes "eth0"; the pointer is good only as long as the
        // options' own buffer.
        o->interfaces[i] = o->interface_by_number[i];
    }
    return EX_OK;
}
