/* SPDX-License-Identifier: BSD-2-Clause */
// A fixed capture written through the public API: two sections, three
// interfaces, packets of many lengths, directions and timestamps. Every build
// writes the same bytes, whatever its processor or byte order, so a file
// written on a target can be compared with the one the host writes and read
// by the host's tools.
#ifndef TINYPCAPNG_TEST_SAMPLE_CAPTURE_H
#define TINYPCAPNG_TEST_SAMPLE_CAPTURE_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sample_capture {

struct Packet {
    int section;
    std::uint32_t interface_id;
    std::int32_t ts_sec, ts_usec;
    std::uint32_t captured, original, direction;
};

// libpcap wants one link type and snap length for all interfaces of a file;
// tshark numbers interfaces across sections, so each section declares the
// same names in the same order.
inline constexpr const char *kInterfaceNames[] = {"eth0", "wlan0", "usb0-modem"};
inline constexpr std::uint32_t kLinkType = 1; // Ethernet
inline constexpr std::uint32_t kSnapLength = 262144;

inline constexpr Packet kPackets[] = {
    {0, 0, 1700000000, 0, 60, 60, 1},
    {0, 1, 1700000000, 1, 0, 0, 0},         // no data: a 44-byte block
    {0, 2, 1700000000, 999999, 1, 1, 2},
    {0, 0, 1700000001, 500000, 2, 64, 1},   // cut short: original above captured
    {0, 1, 1700000002, 250000, 3, 3, 2},
    {0, 2, 1700000003, 7, 1514, 1514, 0},
    {1, 2, 2000000000, 123456, 9000, 9000, 1},
    {1, 0, 2147483647, 999999, 70001, 70001, 2}, // longer than 16 bits, the last 32-bit second
    {1, 1, 0, 0, 5, 5, 0},
};

// The bytes of packet index.
std::vector<std::uint8_t> packet_data(std::size_t index);

// Writes the capture to path (created or emptied); false if any call failed.
bool write(const char *path);

} // namespace sample_capture

#endif // TINYPCAPNG_TEST_SAMPLE_CAPTURE_H
