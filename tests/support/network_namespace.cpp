// SPDX-License-Identifier: BSD-2-Clause
#include "support/network_namespace.h"

#include <gtest/gtest.h>

#include <linux/if_packet.h>
#include <net/if.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

namespace test_support {

namespace {

void ip(const std::string &args) {
    int status = -1;
    const std::string out = run_command("ip " + args + " 2>&1", &status);
    ASSERT_EQ(status, 0) << "ip " << args << ": " << out;
}

} // namespace

void enter_network_namespace() {
    ASSERT_EQ(unshare(CLONE_NEWNET), 0) << "cannot enter a network namespace: " << std::strerror(errno);
    ASSERT_NO_FATAL_FAILURE(ip("link set lo up"));
    std::ofstream("/proc/sys/net/ipv6/conf/default/disable_ipv6") << "1\n";
}

void add_veth_pair(const std::string &a, const std::string &b) {
    ASSERT_NO_FATAL_FAILURE(ip("link add " + a + " type veth peer name " + b));
    ASSERT_NO_FATAL_FAILURE(ip("link set " + a + " up"));
    ASSERT_NO_FATAL_FAILURE(ip("link set " + b + " up"));
}

std::string interface_name(const std::string &stem) {
    return stem + std::to_string(getpid() % 100000);
}

Bytes test_frame(std::uint32_t number, std::size_t length) {
    Bytes frame(std::max<std::size_t>(length, 18), 0);
    std::fill(frame.begin(), frame.begin() + 6, 0xff);
    const std::uint8_t source[6] = {0x02, 0, 0, 0, 0, 1};
    std::copy(source, source + 6, frame.begin() + 6);
    frame[12] = static_cast<std::uint8_t>(kTestEtherType >> 8);
    frame[13] = static_cast<std::uint8_t>(kTestEtherType);
    for (int i = 0; i < 4; ++i)
        frame[14 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(number >> (24 - 8 * i));
    return frame;
}

void send_frame(const std::string &interface, const Bytes &frame) {
    const int sock = socket(AF_PACKET, SOCK_RAW, 0);
    ASSERT_GE(sock, 0) << std::strerror(errno);
    sockaddr_ll address{};
    address.sll_family = AF_PACKET;
    address.sll_ifindex = static_cast<int>(if_nametoindex(interface.c_str()));
    address.sll_halen = 6;
    const ssize_t sent = address.sll_ifindex == 0
                             ? -1
                             : sendto(sock, frame.data(), frame.size(), 0,
                                      reinterpret_cast<const sockaddr *>(&address), sizeof address);
    const int error = errno;
    close(sock);
    ASSERT_NE(address.sll_ifindex, 0) << interface;
    ASSERT_EQ(sent, static_cast<ssize_t>(frame.size())) << std::strerror(error);
}

} // namespace test_support
