/* SPDX-License-Identifier: BSD-2-Clause */
// Crafted capture bytes for reader tests, built field by field here rather
// than by the library's writers, so the two cannot share a mistake.
#ifndef TINYPCAPNG_TEST_CAPTURE_BUILDER_H
#define TINYPCAPNG_TEST_CAPTURE_BUILDER_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "../../src/format/pcapng_format.h"
#include "support/delivered.h"
#include "support/test_support.h"
#include "tinypcapng.h"

namespace test_support {

// The block types and magic are the format's facts (pcapng_format.h); the
// blocks' layouts are built here field by field.
inline constexpr std::uint32_t kShbType = PCAPNG_SECTION_HEADER_BLOCK;
inline constexpr std::uint32_t kIdbType = PCAPNG_INTERFACE_BLOCK;
inline constexpr std::uint32_t kEpbType = PCAPNG_ENHANCED_PACKET_BLOCK;

// One option: code, length, value, zeros up to a multiple of 4.
Bytes option(std::uint16_t code, const Bytes &value, Order order = Order::little);
Bytes option(std::uint16_t code, const std::string &value, Order order = Order::little);
Bytes end_of_options();

// Whole blocks with correct framing (total length 12 + body), little-endian
// unless asked otherwise: a big-endian section is its header and then every
// block and option (the caller's too) in that order.
// The Section Header Block exactly as the writer writes it: byte-order magic,
// version 1.0, section length unknown (-1), no options; 28 bytes.
Bytes section_header_block(Order order = Order::little);
Bytes interface_block(std::uint16_t link_type, const Bytes &options, std::uint32_t snap_length = 65535,
                      Order order = Order::little);
Bytes interface_block_named(std::uint16_t link_type, const std::string &name);
Bytes packet_block(std::uint32_t interface_id, std::uint64_t timestamp, const Bytes &data,
                   std::uint32_t original_length, const Bytes &options, Order order = Order::little);
Bytes packet_block_with_direction(std::uint32_t interface_id, std::uint64_t timestamp, const Bytes &data,
                                  std::uint32_t direction);
// A Simple Packet Block: the original length, then the data (interface 0's).
Bytes simple_packet_block(std::uint32_t original_length, const Bytes &data, Order order = Order::little);
// The obsolete Packet Block: interface id and drop count (16 bits each), time
// stamp, lengths, data, options (pack_flags is code 2).
Bytes obsolete_packet_block(std::uint16_t interface_id, std::uint16_t drops, std::uint64_t timestamp,
                            const Bytes &data, std::uint32_t original_length, const Bytes &options,
                            Order order = Order::little);
// Any other block, to be passed over: type, body padded to a multiple of 4.
Bytes other_block(std::uint32_t type, const Bytes &body, Order order = Order::little);

// A classic pcap file: the file header (microsecond or nanosecond magic, in
// the given order), then one record per packet.
struct PcapRecord {
    std::uint32_t seconds, fraction; // fraction: micro- or nanoseconds
    Bytes data;
    std::uint32_t original_length;
};
Bytes pcap_file(const std::vector<PcapRecord> &records, bool nanoseconds, std::uint32_t link_type,
                std::uint32_t snap_length, Order order = Order::little);

Bytes concat(std::initializer_list<Bytes> parts);

// What the reader must deliver for a packet: original_length is the data's
// length unless given.
Delivered delivered_packet(std::uint32_t link_type, std::optional<std::string> interface_name, const Bytes &data,
                           std::uint32_t flags, std::uint32_t original_length = ~0u, std::uint32_t ts_sec = 1700000000,
                           std::uint32_t ts_usec = 123456);

// How a failed comparison shows a delivered packet.
std::ostream &operator<<(std::ostream &out, const Delivered &d);

struct ReadResult {
    int rc = 0;
    std::vector<Delivered> packets;
    long position = -1; // ftell after the read
};

// Reads bytes through a real stream (a temporary file) with pcapng_fp_read.
ReadResult read_bytes(const Bytes &file);

} // namespace test_support

#endif // TINYPCAPNG_TEST_CAPTURE_BUILDER_H
