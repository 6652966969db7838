// SPDX-License-Identifier: BSD-2-Clause
// The three block writers. A block is a list of items in file order: the
// framing, fixed fields, option heads and values, padding, and the packet
// bytes or interface name. The small items between two pieces of the
// caller's memory are laid out back to back on the stack and handed to the
// stream in one call, a run, where that counts as one call per item would
// (block_output); the packet bytes and the name go to the stream straight
// from the caller's memory. The count still sees every item on its own
// (write_counted). The block's length is known before its first byte.

#include <cstdint>
#include <cstring>

#include "format/block_layout.h"
#include "format/byte_order.h"
#include "writer/file_handle.h"

static_assert(pcapng::kPacketBlockBaseLength + pcapng::round_up_to_4(PCAPNG_MAX_CAPTURED_LENGTH) <=
                      pcapng::kMaxBlockLength &&
                  pcapng::kPacketBlockBaseLength + pcapng::round_up_to_4(PCAPNG_MAX_CAPTURED_LENGTH + 1ull) >
                      pcapng::kMaxBlockLength,
              "the largest captured length whose block the reader accepts");

namespace pcapng {

namespace {

// A block must be readable back (kMaxBlockLength) and must not carry the
// handle's signed 32-bit count past INT32_MAX, or the size check would lie.
bool block_fits(const pcapng_file_handle *handle, std::uint64_t total_length) {
    return total_length <= kMaxBlockLength &&
           total_length <= static_cast<std::uint64_t>(INT32_MAX - handle->size);
}

// The pieces of a block, laid into the run that holds them.

void write_block_header(std::uint8_t *run, std::uint32_t block_type, std::uint32_t total_length) {
    store_le32(run, block_type);
    store_le32(run + 4, total_length);
}

void write_option_head(std::uint8_t *run, std::uint16_t code, std::uint16_t length) {
    store_le16(run, code);
    store_le16(run + 2, length);
}

void write_end_of_options(std::uint8_t *run) { write_option_head(run, kOptEndOfOpt, 0); }

// The padding of a field of `length` bytes is the start of the run after the
// field, so runs are built with room for the most padding a field needs
// before their first option: this lays the zeros into that room, just before
// `next`, and returns where the run then starts.
constexpr std::uint32_t kMaxPadding = 3;
std::uint8_t *write_padding(std::uint8_t *next, std::uint64_t length) {
    std::memset(next - kMaxPadding, 0, kMaxPadding);
    return next - padding_to_4(length);
}

// if_tsresol's one-byte value and the zeros after it.
constexpr std::uint32_t kTsresolValueLength = 1;
constexpr auto kTsresolPadding = static_cast<std::uint32_t>(padding_to_4(kTsresolValueLength));

} // namespace
} // namespace pcapng

using namespace pcapng;

extern "C" {

int pcapng_write_section_block(pcapng_file_handle *handle) {
    if (handle == nullptr || !block_fits(handle, kSectionBlockLength)) return 0;
    // One run: framing, body, trailing length.
    std::uint8_t block[kSectionBlockLength];
    write_block_header(block, kSectionHeaderBlock, kSectionBlockLength);
    std::uint8_t *body = block + kBlockHeadLength;
    store_le32(body, kByteOrderMagic);
    store_le16(body + 4, kMajorVersion);
    store_le16(body + 6, kMinorVersion);
    store_le64(body + 8, UINT64_MAX); // section length -1: not given
    store_le32(body + kSectionBodyLength, kSectionBlockLength);

    block_output out(handle);
    return out.write(block, kBlockHeadLength, kSectionBodyLength, kBlockTrailerLength) ? 1 : 0;
}

int pcapng_write_interface_block(pcapng_file_handle *handle, const char *name, int link_type,
                                 uint32_t snap_length) {
    if (handle == nullptr || name == nullptr || name[0] == '\0') return -1;
    // The if_name length field is 16 bits wide; a longer name cannot be framed.
    const std::size_t name_length = strnlen(name, kMaxInterfaceNameLength + 1);
    if (name_length > kMaxInterfaceNameLength) return -1;
    const std::uint64_t total = kInterfaceBlockBaseLength + round_up_to_4(name_length);
    if (!block_fits(handle, total)) return -1;
    const auto total_length = static_cast<std::uint32_t>(total);

    // Before the name: framing, fixed fields, the if_name option's head.
    std::uint8_t head[kBlockHeadLength + kInterfaceFixedLength + kOptionHeadLength];
    write_block_header(head, kInterfaceDescriptionBlock, total_length);
    std::uint8_t *fixed = head + kBlockHeadLength;
    store_le16(fixed, static_cast<std::uint16_t>(link_type));
    store_le16(fixed + 2, 0);
    store_le32(fixed + 4, snap_length);
    write_option_head(fixed + kInterfaceFixedLength, kOptIfName, static_cast<std::uint16_t>(name_length));

    // After it: the name's padding, if_tsresol (head, value, padding),
    // opt_endofopt, trailing length.
    std::uint8_t tail[kMaxPadding + kTsresolOptionLength + kOptionHeadLength + kBlockTrailerLength];
    std::uint8_t *options = tail + kMaxPadding;
    write_option_head(options, kOptIfTsresol, kTsresolValueLength);
    options[kOptionHeadLength] = kTsresolMicroseconds;
    write_padding(options + kTsresolOptionLength, kTsresolValueLength);
    write_end_of_options(options + kTsresolOptionLength);
    store_le32(options + kTsresolOptionLength + kOptionHeadLength, total_length);
    const std::uint8_t *run = write_padding(options, name_length);
    const auto name_padding = static_cast<std::uint32_t>(options - run);

    block_output out(handle);
    if (!out.write(head, kBlockHeadLength, kInterfaceFixedLength, kOptionHeadLength)) return -1;
    if (!out.write(name, static_cast<std::uint32_t>(name_length))) return -1;
    const bool whole = out.write(run, name_padding, kOptionHeadLength, kTsresolValueLength,
                                 kTsresolPadding, kOptionHeadLength, kBlockTrailerLength);
    return whole ? 0 : -1;
}

int pcapng_write_enhanced_packet_block(pcapng_file_handle *handle, const void *data,
                                       const pcapng_packet_header *header, uint32_t direction,
                                       uint32_t interface_id) {
    if (handle == nullptr || data == nullptr || header == nullptr || direction > kMaxDirection) return -1;
    const std::uint32_t captured = header->captured_length;
    const std::uint64_t total = kPacketBlockBaseLength + round_up_to_4(captured);
    if (!block_fits(handle, total)) return -1;
    const auto total_length = static_cast<std::uint32_t>(total);

    // Signed 64-bit arithmetic: negative seconds or out-of-range microseconds
    // enter the count unchanged, as two's complement in the two words.
    const std::int64_t microseconds =
        static_cast<std::int64_t>(header->ts_sec) * static_cast<std::int64_t>(kMicrosecondsPerSecond) +
        header->ts_usec;
    const auto timestamp = static_cast<std::uint64_t>(microseconds);

    // Before the data: framing and fixed fields.
    std::uint8_t head[kBlockHeadLength + kPacketFixedLength];
    write_block_header(head, kEnhancedPacketBlock, total_length);
    std::uint8_t *fixed = head + kBlockHeadLength;
    store_le32(fixed, interface_id);
    store_le32(fixed + 4, static_cast<std::uint32_t>(timestamp >> 32));
    store_le32(fixed + 8, static_cast<std::uint32_t>(timestamp));
    store_le32(fixed + 12, captured);
    store_le32(fixed + 16, header->original_length);

    // After it: the data's padding, epb_flags (head, value), opt_endofopt,
    // trailing length.
    std::uint8_t tail[kMaxPadding + kEpbFlagsOptionLength + kOptionHeadLength + kBlockTrailerLength];
    std::uint8_t *options = tail + kMaxPadding;
    write_option_head(options, kOptEpbFlags, kEpbFlagsValueLength);
    store_le32(options + kOptionHeadLength, direction);
    write_end_of_options(options + kEpbFlagsOptionLength);
    store_le32(options + kEpbFlagsOptionLength + kOptionHeadLength, total_length);
    const std::uint8_t *run = write_padding(options, captured);
    const auto padding = static_cast<std::uint32_t>(options - run);

    block_output out(handle);
    if (!out.write(head, kBlockHeadLength, kPacketFixedLength)) return -1;
    if (!out.write(data, captured)) return -1;
    const bool whole = out.write(run, padding, kOptionHeadLength, kEpbFlagsValueLength,
                                 kOptionHeadLength, kBlockTrailerLength);
    return whole ? 0 : -1;
}

} // extern "C"
