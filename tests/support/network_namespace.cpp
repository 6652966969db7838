// SPDX-License-Identifier: BSD-2-Clause
#include "support/network_namespace.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/if_packet.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace test_support {

// Makes test interfaces by running ip(8) and by talking to the tun driver and packet sockets
// directly, and builds the frames and datagrams sent through them. Entering the namespace has to
// come first, because an interface belongs to the namespace the process is in when it is made. A
// fatal assertion in ip returns from ip alone, so callers that must stop there wrap the call in
// ASSERT_NO_FATAL_FAILURE. The two packet builders touch no interface and just return bytes.
void ip(const std::string &args) {
    int status = -1;
    const std::string out = run_command("ip " + args + " 2>&1", &status);
    ASSERT_EQ(status, 0) << "ip " << args << ": " << out;
}

void enter_network_namespace() {
    ASSERT_EQ(unshare(CLONE_NEWNET), 0) << "cannot enter a network namespace: " << std::strerror(errno);
    ASSERT_NO_FATAL_FAILURE(ip("link set lo up"));
    // The kernel copies this default into interfaces made later, so the write must come before any
    // veth or tun is added. The stream's state is not checked: without that file, nothing is
    // written and the test goes on.
    std::ofstream("/proc/sys/net/ipv6/conf/default/disable_ipv6") << "1\n";
}

void add_veth_pair(const std::string &a, const std::string &b) {
    ASSERT_NO_FATAL_FAILURE(ip("link add " + a + " type veth peer name " + b));
    ASSERT_NO_FATAL_FAILURE(ip("link set " + a + " up"));
    ASSERT_NO_FATAL_FAILURE(ip("link set " + b + " up"));
}

int open_tun(const std::string &name) {
    const int fd = open("/dev/net/tun", O_RDWR | O_CLOEXEC);
    if (fd < 0) return -1;
    ifreq request{};
    request.ifr_flags = IFF_TUN | IFF_NO_PI;
    std::snprintf(request.ifr_name, sizeof request.ifr_name, "%s", name.c_str());
    if (ioctl(fd, TUNSETIFF, &request) != 0) {
        // close may overwrite errno, which the caller reads after a -1.
        const int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    // A function that returns a value cannot use gtest's fatal assertions, so a failure here is
    // only recorded and the descriptor is still returned.
    ip("link set " + name + " up");
    return fd;
}

std::string interface_name(const std::string &stem) {
    // The remainder has at most five digits, so a stem of up to ten characters fits the 15 that
    // Linux allows in an interface name. Process 4123456 with stem "tpa" gives "tpa23456".
    return stem + std::to_string(getpid() % 100000);
}

Bytes test_frame(std::uint32_t number, std::size_t length, std::uint16_t ether_type) {
    // 18 is the 14-byte Ethernet header plus the four bytes of number; a shorter length is raised
    // to it, so the fixed offsets below stay in range.
    Bytes frame(std::max<std::size_t>(length, 18), 0);
    std::fill(frame.begin(), frame.begin() + 6, 0xff);
    const std::uint8_t source[6] = {0x02, 0, 0, 0, 0, 1};
    std::copy(source, source + 6, frame.begin() + 6);
    frame[12] = static_cast<std::uint8_t>(ether_type >> 8);
    frame[13] = static_cast<std::uint8_t>(ether_type);
    for (int i = 0; i < 4; ++i)
        frame[14 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(number >> (24 - 8 * i));
    return frame;
}

Bytes ipv4_udp_packet(std::uint32_t source, std::uint32_t destination, std::uint16_t port, const Bytes &payload) {
    const auto total = static_cast<std::uint16_t>(20 + 8 + payload.size());
    const auto udp_length = static_cast<std::uint16_t>(8 + payload.size());
    // The two checksum bytes at the end must be zero while the header is summed; they are filled
    // in once the sum is known.
    Bytes packet = {0x45, 0, static_cast<std::uint8_t>(total >> 8), static_cast<std::uint8_t>(total), 0, 0, 0x40, 0,
                    64, 17, 0, 0};
    for (const std::uint32_t address : {source, destination})
        for (int shift = 24; shift >= 0; shift -= 8)
            packet.push_back(static_cast<std::uint8_t>(address >> shift));
    packet.insert(packet.end(), {0x30, 0x39, static_cast<std::uint8_t>(port >> 8), static_cast<std::uint8_t>(port),
                                 static_cast<std::uint8_t>(udp_length >> 8), static_cast<std::uint8_t>(udp_length), 0, 0});
    packet.insert(packet.end(), payload.begin(), payload.end());
    std::uint32_t sum = 0;
    for (int i = 0; i < 20; i += 2)
        sum += static_cast<std::uint32_t>(packet[i] << 8 | packet[i + 1]);
    // Folds the carries back into 16 bits. One pass can leave a new carry, hence the loop: 0x2fffe
    // becomes 0x10000, then 1.
    while (sum >> 16)
        sum = (sum & 0xffff) + (sum >> 16);
    packet[10] = static_cast<std::uint8_t>(~sum >> 8);
    packet[11] = static_cast<std::uint8_t>(~sum);
    return packet;
}

void send_frames(const std::string &interface, const std::vector<Bytes> &frames) {
    sockaddr_ll address{};
    address.sll_family = AF_PACKET;
    address.sll_ifindex = static_cast<int>(if_nametoindex(interface.c_str()));
    address.sll_halen = 6;
    // Index 0 means there is no such interface. Checking before the socket is opened leaves no
    // descriptor to close on this failure.
    ASSERT_NE(address.sll_ifindex, 0) << interface;
    const int sock = socket(AF_PACKET, SOCK_RAW, 0);
    ASSERT_GE(sock, 0) << std::strerror(errno);
    for (const Bytes &frame : frames) {
        const ssize_t sent =
            sendto(sock, frame.data(), frame.size(), 0, reinterpret_cast<const sockaddr *>(&address), sizeof address);
        if (sent != static_cast<ssize_t>(frame.size())) {
            const int error = errno;
            // FAIL returns from the function, so the socket is closed before it.
            close(sock);
            FAIL() << "sending " << frame.size() << " bytes out of " << interface << ": " << std::strerror(error);
        }
    }
    close(sock);
}

} // namespace test_support
