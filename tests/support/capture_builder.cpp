// SPDX-License-Identifier: BSD-2-Clause
#include "support/capture_builder.h"

#include <cstdio>
#include <ostream>

namespace test_support {

// The length field counts the value without its padding. The outer % 4 turns a padding of 4 into
// 0: a 5-byte value gets 3 zeros, a 4-byte or empty one none. Values must stay within 65535 bytes,
// since the cast keeps only the low 16 bits.
Bytes option(std::uint16_t code, const Bytes &value, Order order) {
    ByteBuilder b(order);
    b.u16(code).u16(static_cast<std::uint16_t>(value.size())).raw(value).zeros((4 - value.size() % 4) % 4);
    return b.bytes();
}

// The string's terminating NUL is not part of the value: "eth0" gives length 4 and no padding.
Bytes option(std::uint16_t code, const std::string &value, Order order) {
    return option(code, Bytes(value.begin(), value.end()), order);
}

// Code 0 and length 0, which read the same in either byte order, so no order is asked for.
Bytes end_of_options() { return Bytes(4, 0); }

Bytes section_header_block(Order order) {
    return ByteBuilder(order)
        .block(kShbType, ByteBuilder(order).u32(PCAPNG_BYTE_ORDER_MAGIC).u16(1).u16(0).u64(~0ull).bytes())
        .bytes();
}

// The options go in as given, so the caller encodes them in the same order and ends them with
// end_of_options() where wanted.
Bytes interface_block(std::uint16_t link_type, const Bytes &options, std::uint32_t snap_length, Order order) {
    return ByteBuilder(order)
        .block(kIdbType, ByteBuilder(order).u16(link_type).u16(0).u32(snap_length).raw(options).bytes())
        .bytes();
}

// Option 2 is the interface name; option 9 is the time stamp resolution, where 6 means units of
// 10^-6 second.
Bytes interface_block_named(std::uint16_t link_type, const std::string &name) {
    return interface_block(link_type, concat({option(2, name), option(9, Bytes{6}), end_of_options()}));
}

Bytes packet_block(std::uint32_t interface_id, std::uint64_t timestamp, const Bytes &data,
                   std::uint32_t original_length, const Bytes &options, Order order) {
    ByteBuilder body(order);
    // The high half of the time stamp comes first in both byte orders; only the bytes within each
    // half follow the order. 1700000000123456 is written as 395812, then 404759104.
    body.u32(interface_id).u32(static_cast<std::uint32_t>(timestamp >> 32)).u32(static_cast<std::uint32_t>(timestamp));
    // The captured length leaves out the padding, and the original length is independent of it, so
    // a test can describe a truncated packet.
    body.u32(static_cast<std::uint32_t>(data.size())).u32(original_length).raw(data).zeros((4 - data.size() % 4) % 4);
    body.raw(options);
    return ByteBuilder(order).block(kEpbType, body.bytes()).bytes();
}

// This block has no captured length field, so a reader has to work it out from the original
// length, the snap length and the block's size.
Bytes simple_packet_block(std::uint32_t original_length, const Bytes &data, Order order) {
    ByteBuilder body(order);
    body.u32(original_length).raw(data).zeros((4 - data.size() % 4) % 4);
    return ByteBuilder(order).block(PCAPNG_SIMPLE_PACKET_BLOCK, body.bytes()).bytes();
}

Bytes obsolete_packet_block(std::uint16_t interface_id, std::uint16_t drops, std::uint64_t timestamp,
                            const Bytes &data, std::uint32_t original_length, const Bytes &options, Order order) {
    ByteBuilder body(order);
    body.u16(interface_id).u16(drops).u32(static_cast<std::uint32_t>(timestamp >> 32));
    body.u32(static_cast<std::uint32_t>(timestamp)).u32(static_cast<std::uint32_t>(data.size())).u32(original_length);
    body.raw(data).zeros((4 - data.size() % 4) % 4).raw(options);
    return ByteBuilder(order).block(PCAPNG_OBSOLETE_PACKET_BLOCK, body.bytes()).bytes();
}

Bytes other_block(std::uint32_t type, const Bytes &body, Order order) {
    Bytes padded = body;
    // Rounds up to a multiple of 4: 5 becomes 8, while 0 and 8 stay. The padding thus counts in
    // the block's total length.
    padded.resize((body.size() + 3) / 4 * 4, 0);
    return ByteBuilder(order).block(type, padded).bytes();
}

Bytes pcap_file(const std::vector<PcapRecord> &records, bool nanoseconds, std::uint32_t link_type,
                std::uint32_t snap_length, Order order) {
    ByteBuilder b(order);
    b.u32(nanoseconds ? 0xA1B23C4D : 0xA1B2C3D4).u16(2).u16(4).u32(0).u32(0).u32(snap_length).u32(link_type);
    // Unlike pcapng blocks, records follow one another with no padding.
    for (const PcapRecord &r : records)
        b.u32(r.seconds).u32(r.fraction).u32(static_cast<std::uint32_t>(r.data.size())).u32(r.original_length).raw(r.data);
    return b.bytes();
}

Bytes packet_block_with_direction(std::uint32_t interface_id, std::uint64_t timestamp, const Bytes &data,
                                  std::uint32_t direction) {
    // Option 2 of a packet block is its flags word, whose two lowest bits hold the direction.
    return packet_block(interface_id, timestamp, data, static_cast<std::uint32_t>(data.size()),
                        concat({option(2, ByteBuilder().u32(direction).bytes()), end_of_options()}));
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

Delivered delivered_packet(std::uint32_t link_type, std::optional<std::string> interface_name, const Bytes &data,
                           std::uint32_t flags, std::uint32_t original_length, std::uint32_t ts_sec,
                           std::uint32_t ts_usec) {
    Delivered d;
    d.link_type = link_type;
    // ~0u stands for "not given", so that value cannot itself be an expected original length.
    d.original_length = original_length == ~0u ? static_cast<std::uint32_t>(data.size()) : original_length;
    d.captured_length = static_cast<std::uint32_t>(data.size());
    d.data = data;
    d.interface_name = std::move(interface_name);
    d.ts_sec = ts_sec;
    d.ts_usec = ts_usec;
    d.flags = flags;
    return d;
}

// A missing name prints as null without quotes, which sets it apart from an empty one, printed as
// "".
std::ostream &operator<<(std::ostream &out, const Delivered &d) {
    return out << "{link " << d.link_type << " orig " << d.original_length << " cap " << d.captured_length
               << " data [" << to_hex(d.data) << "] name " << (d.interface_name ? "\"" + *d.interface_name + "\"" : "null")
               << " ts " << d.ts_sec << "." << d.ts_usec << " flags " << d.flags << "}";
}

ReadResult read_bytes(const Bytes &file) {
    ReadResult result;
    FILE *stream = std::tmpfile();
    // Without a temporary file the result keeps its defaults; rc is then 0 as after a good read,
    // but position stays -1.
    if (stream == nullptr) return result;
    if (!file.empty()) std::fwrite(file.data(), 1, file.size(), stream);
    // A stream needs repositioning between writing and reading, and the reader has to start at the
    // first byte.
    std::rewind(stream);
    result.rc = pcapng_fp_read(stream, collect_packet, &result.packets);
    result.position = std::ftell(stream);
    std::fclose(stream);
    return result;
}

} // namespace test_support
