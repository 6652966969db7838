/* SPDX-License-Identifier: BSD-2-Clause */
// A network namespace of the test's own, with veth pairs and tun devices
// made in it, and frames and datagrams sent into them: what tests that
// record live traffic (the recorder, its packet source, dumpcap) need,
// without touching the host's interfaces.
#ifndef TINYPCAPNG_TEST_NETWORK_NAMESPACE_H
#define TINYPCAPNG_TEST_NETWORK_NAMESPACE_H

#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace test_support {

// Moves the calling process into a new network namespace (it needs root),
// with its loopback up and IPv6 off on the interfaces made there, so that
// they send no neighbour discovery of their own. Programs it starts inherit
// the namespace. Fails the test when a step fails.
void enter_network_namespace();

// Runs ip(8) with args; a non-zero status fails the test with its output.
void ip(const std::string &args);

// A veth pair, both ends up: a frame sent out of one arrives on the other.
void add_veth_pair(const std::string &a, const std::string &b);

// A tun device of that name (raw IP, no packet information), up, held open
// by the caller: what is written to the descriptor arrives on the device.
// -1 with errno when it cannot be made; a failure to bring it up fails the
// test.
int open_tun(const std::string &name);

// Interface names unique to this process, starting with stem ("tpa12345").
std::string interface_name(const std::string &stem);

inline constexpr std::uint16_t kTestEtherType = 0x88b5; // IEEE local experimental

// A broadcast frame of ether_type, of length bytes (at least 18), carrying
// number in its first four payload bytes.
Bytes test_frame(std::uint32_t number, std::size_t length = 60, std::uint16_t ether_type = kTestEtherType);

// A UDP datagram over IPv4 (the IP packet alone, as a tun device takes it)
// from source, port 12345, to destination and port, carrying payload; the IP
// header's checksum is right, the UDP one 0 (none).
Bytes ipv4_udp_packet(std::uint32_t source, std::uint32_t destination, std::uint16_t port, const Bytes &payload);

// Sends frames out of interface through a packet socket, in order.
void send_frames(const std::string &interface, const std::vector<Bytes> &frames);
inline void send_frame(const std::string &interface, const Bytes &frame) { send_frames(interface, {frame}); }

} // namespace test_support

// Skips a test that needs root, except in CI where it fails.
#define REQUIRE_ROOT()                                                                                       \
    do {                                                                                                     \
        if (geteuid() != 0) {                                                                                \
            if (::test_support::running_in_ci()) FAIL() << "this test needs root";                           \
            GTEST_SKIP() << "this test needs root (a network namespace, packet sockets)";                    \
        }                                                                                                    \
    } while (0)

#endif // TINYPCAPNG_TEST_NETWORK_NAMESPACE_H
