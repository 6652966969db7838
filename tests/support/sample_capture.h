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

#include "support/sample_capture_table.h"

namespace sample_capture {

using Packet = sample_capture_packet;
inline constexpr const auto &kInterfaceNames = sample_capture_interface_names;
inline constexpr std::uint32_t kLinkType = SAMPLE_CAPTURE_LINK_TYPE;
inline constexpr std::uint32_t kSnapLength = SAMPLE_CAPTURE_SNAP_LENGTH;
inline constexpr const auto &kPackets = sample_capture_packets;

// The bytes of packet index.
std::vector<std::uint8_t> packet_data(std::size_t index);

// Writes the capture to path (created or emptied); false if any call failed.
bool write(const char *path);

} // namespace sample_capture

#endif // TINYPCAPNG_TEST_SAMPLE_CAPTURE_H
