// SPDX-License-Identifier: BSD-2-Clause
// The three block writers. A block is a list of items in file order: the
// framing, fixed fields, option heads and values, padding, and the packet
// bytes or interface name. Where the stream's buffer has room for the whole
// block, a packet block is laid straight into it, the packet bytes copied
// from the caller's memory once, as the stream would copy them
// (block_output::room). Otherwise the small items between two stretches of
// the caller's memory are staged back to back on the stack and handed to the
// stream in one call where that counts as one call per item would
// (block_output::write), and the packet bytes and the name go to the stream
// straight from the caller's memory. The count always sees every item on its
// own. The block's length is known before its first byte.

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
           static_cast<std::int64_t>(total_length) <= std::int64_t{INT32_MAX} - handle->size;
}

// The items of a block, laid where `out` points.

void lay_block_head(std::uint8_t *out, std::uint32_t block_type, std::uint32_t total_length) {
    store_le32(out + kBlockTypeOffset, block_type);
    store_le32(out + kBlockLengthOffset, total_length);
}

void lay_option_head(std::uint8_t *out, std::uint16_t code, std::uint16_t length) {
    store_le16(out + kOptionCodeOffset, code);
    store_le16(out + kOptionLengthOffset, length);
}

void lay_end_of_options(std::uint8_t *out) { lay_option_head(out, kOptEndOfOpt, 0); }

// The padding of a field of `length` bytes ends where the items after the
// field begin, at `next`; the staging area before them keeps kMaxPadding
// bytes for it. This lays zeros into all of those bytes (they may be the
// field's own when less padding is due: lay the field after) and returns
// where the padding starts.
std::uint8_t *lay_padding(std::uint8_t *next, std::uint64_t length) {
    std::memset(next - kMaxPadding, 0, kMaxPadding);
    return next - padding_to_4(length);
}

} // namespace
} // namespace pcapng

using namespace pcapng;

extern "C" {

int pcapng_write_section_block(pcapng_file_handle *handle) {
    if (handle == nullptr || !block_fits(handle, kSectionBlockLength)) return 0;
    // Staged together: framing, body, trailing length.
    std::uint8_t block[kSectionBlockLength];
    lay_block_head(block, kSectionHeaderBlock, kSectionBlockLength);
    std::uint8_t *body = block + kBlockHeadLength;
    store_le32(body + kShbMagicOffset, kByteOrderMagic);
    store_le16(body + kShbMajorVersionOffset, kMajorVersion);
    store_le16(body + kShbMinorVersionOffset, kMinorVersion);
    store_le64(body + kShbSectionLengthOffset, kSectionLengthNotGiven);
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

    // Staged before the name: framing, fixed fields, the if_name option's head.
    std::uint8_t head[kBlockHeadLength + kInterfaceFixedLength + kOptionHeadLength];
    lay_block_head(head, kInterfaceDescriptionBlock, total_length);
    std::uint8_t *fixed = head + kBlockHeadLength;
    store_le16(fixed + kIdbLinkTypeOffset, static_cast<std::uint16_t>(link_type));
    store_le16(fixed + kIdbReservedOffset, 0);
    store_le32(fixed + kIdbSnapLengthOffset, snap_length);
    lay_option_head(fixed + kInterfaceFixedLength, kOptIfName, static_cast<std::uint16_t>(name_length));

    // Staged after it: the name's padding, if_tsresol (head, value,
    // padding), opt_endofopt, trailing length.
    std::uint8_t tail[kMaxPadding + kTsresolOptionLength + kEndOfOptionsLength + kBlockTrailerLength];
    std::uint8_t *options = tail + kMaxPadding;
    std::uint8_t *end_of_options = options + kTsresolOptionLength;
    lay_option_head(options, kOptIfTsresol, kTsresolValueLength);
    options[kOptionHeadLength] = kTsresolMicroseconds;
    lay_padding(end_of_options, kTsresolValueLength);
    lay_end_of_options(end_of_options);
    store_le32(end_of_options + kEndOfOptionsLength, total_length);
    const std::uint8_t *staged_tail = lay_padding(options, name_length);
    const auto name_padding = static_cast<std::uint32_t>(options - staged_tail);

    block_output out(handle);
    if (!out.write(head, kBlockHeadLength, kInterfaceFixedLength, kOptionHeadLength)) return -1;
    if (!out.write(name, static_cast<std::uint32_t>(name_length))) return -1;
    const bool whole = out.write(staged_tail, name_padding, kOptionHeadLength, kTsresolValueLength,
                                 static_cast<std::uint32_t>(padding_to_4(kTsresolValueLength)),
                                 kEndOfOptionsLength, kBlockTrailerLength);
    return whole ? 0 : -1;
}

int pcapng_write_enhanced_packet_block(pcapng_file_handle *handle, const void *data,
                                       const pcapng_packet_header *header, uint32_t direction,
                                       uint32_t interface_id) {
    if (handle == nullptr || data == nullptr || header == nullptr || direction > kMaxDirection) return -1;
    const std::uint32_t captured = header->captured_length;
    const std::uint64_t padded = round_up_to_4(captured);
    const std::uint64_t total = kPacketBlockBaseLength + padded;
    if (!block_fits(handle, total)) return -1;
    const auto total_length = static_cast<std::uint32_t>(total);

    // The seconds' 32 bits count from 1970 unsigned, so that every time to
    // 2106 is written as it is and reads back the same (the reader's seconds
    // are unsigned); the int32_t field only keeps the ABI. The microseconds
    // stay signed: an out-of-range or negative ts_usec enters the count
    // unchanged, as two's complement in the two words.
    const std::int64_t microseconds =
        static_cast<std::int64_t>(static_cast<std::uint32_t>(header->ts_sec)) *
            static_cast<std::int64_t>(kMicrosecondsPerSecond) +
        header->ts_usec;
    const auto timestamp = static_cast<std::uint64_t>(microseconds);

    // The items before the data (framing, fixed fields) and after it
    // (padding, epb_flags head and value, opt_endofopt, trailing length):
    // laid in the stream's buffer with room for the data between them, or
    // staged on the stack.
    block_output out(handle);
    std::uint8_t staged_head[kBlockHeadLength + kPacketFixedLength];
    std::uint8_t staged_tail[kMaxPadding + kEpbFlagsOptionLength + kEndOfOptionsLength + kBlockTrailerLength];
    std::uint8_t *const room = out.room(total_length);
    std::uint8_t *const head = room != nullptr ? room : staged_head;
    std::uint8_t *const options =
        room != nullptr ? room + kBlockHeadLength + kPacketFixedLength + padded : staged_tail + kMaxPadding;

    // The tail first: its padding zeros may fall on the head or the data,
    // which are laid after it.
    std::uint8_t *const end_of_options = options + kEpbFlagsOptionLength;
    lay_option_head(options, kOptEpbFlags, kEpbFlagsValueLength);
    store_le32(options + kOptionHeadLength, direction);
    lay_end_of_options(end_of_options);
    store_le32(end_of_options + kEndOfOptionsLength, total_length);
    const std::uint8_t *const padding = lay_padding(options, captured);

    lay_block_head(head, kEnhancedPacketBlock, total_length);
    std::uint8_t *const fixed = head + kBlockHeadLength;
    store_le32(fixed + kEpbInterfaceIdOffset, interface_id);
    store_le32(fixed + kEpbTimestampHighOffset, static_cast<std::uint32_t>(timestamp >> 32));
    store_le32(fixed + kEpbTimestampLowOffset, static_cast<std::uint32_t>(timestamp));
    store_le32(fixed + kEpbCapturedLengthOffset, captured);
    store_le32(fixed + kEpbOriginalLengthOffset, header->original_length);

    if (room != nullptr) {
        // memmove, not memcpy: at -Os GCC turns a memcpy of unknown length
        // into x86's rep movsb, a slow start on short packets and one
        // counted instruction per byte; this calls the C library's copy, the
        // one the stream itself uses (on glibc, memcpy and memmove are one
        // function).
        std::memmove(fixed + kPacketFixedLength, data, captured);
        out.written(total_length);
        return 0;
    }
    if (!out.write(staged_head, kBlockHeadLength, kPacketFixedLength)) return -1;
    if (!out.write(data, captured)) return -1;
    const bool whole = out.write(padding, static_cast<std::uint32_t>(options - padding), kOptionHeadLength,
                                 kEpbFlagsValueLength, kEndOfOptionsLength, kBlockTrailerLength);
    return whole ? 0 : -1;
}

} // extern "C"
