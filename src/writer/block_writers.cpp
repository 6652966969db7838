// The three block writers. Each block goes to the stream piece by piece in
// file order, the packet bytes and the interface name straight from the
// caller's memory; the block's length is known before its first byte.

#include <cstdint>
#include <cstring>

#include "format/block_layout.h"
#include "format/byte_order.h"
#include "writer/file_handle.h"

static_assert(pcapng::kPacketBlockBaseLength + pcapng::round_up_to_4(PCAPNG_MAX_CAPTURED_LENGTH) <=
                      pcapng::kMaxBlockLength &&
                  pcapng::kPacketBlockBaseLength +
                          pcapng::round_up_to_4(PCAPNG_MAX_CAPTURED_LENGTH + 1ull) >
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

bool write_item(pcapng_file_handle *handle, const void *data, std::size_t length) {
    return write_counted(data, length, 1, handle) == 1;
}

bool write_u32(pcapng_file_handle *handle, std::uint32_t value) {
    std::uint8_t bytes[4];
    store_le32(bytes, value);
    return write_item(handle, bytes, sizeof bytes);
}

bool write_option_head(pcapng_file_handle *handle, std::uint16_t code, std::uint16_t length) {
    std::uint8_t head[kOptionHeadLength];
    store_le16(head, code);
    store_le16(head + 2, length);
    return write_item(handle, head, sizeof head);
}

// 1 when written, 0 otherwise.
int write_block_header(pcapng_file_handle *handle, std::uint32_t block_type,
                       std::uint32_t total_length) {
    std::uint8_t head[kBlockHeadLength];
    store_le32(head, block_type);
    store_le32(head + 4, total_length);
    return write_item(handle, head, sizeof head) ? 1 : 0;
}

// Zeros after a field of length bytes up to a multiple of 4, as one item.
// 0 when written or when none are due, -1 when the write failed.
int write_padding(pcapng_file_handle *handle, std::uint64_t length) {
    static constexpr std::uint8_t zeros[3] = {0, 0, 0};
    const std::uint64_t count = padding_to_4(length);
    if (count == 0) return 0;
    return write_item(handle, zeros, static_cast<std::size_t>(count)) ? 0 : -1;
}

// opt_endofopt: 0 when written, -1 otherwise.
int write_end_of_options(pcapng_file_handle *handle) {
    return write_option_head(handle, kOptEndOfOpt, 0) ? 0 : -1;
}

} // namespace
} // namespace pcapng

using namespace pcapng;

extern "C" {

int pcapng_write_section_block(pcapng_file_handle *handle) {
    if (handle == nullptr || !block_fits(handle, kSectionBlockLength)) return 0;
    if (!write_block_header(handle, kSectionHeaderBlock, kSectionBlockLength)) return 0;
    std::uint8_t body[kSectionBodyLength];
    store_le32(body, kByteOrderMagic);
    store_le16(body + 4, kMajorVersion);
    store_le16(body + 6, kMinorVersion);
    store_le64(body + 8, UINT64_MAX); // section length -1: not given
    if (!write_item(handle, body, sizeof body)) return 0;
    return write_u32(handle, kSectionBlockLength) ? 1 : 0;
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

    if (!write_block_header(handle, kInterfaceDescriptionBlock, total_length)) return -1;
    std::uint8_t fixed[kInterfaceFixedLength];
    store_le16(fixed, static_cast<std::uint16_t>(link_type));
    store_le16(fixed + 2, 0);
    store_le32(fixed + 4, snap_length);
    if (!write_item(handle, fixed, sizeof fixed)) return -1;
    if (!write_option_head(handle, kOptIfName, static_cast<std::uint16_t>(name_length))) return -1;
    if (!write_item(handle, name, name_length)) return -1;
    if (write_padding(handle, name_length) != 0) return -1;
    if (!write_option_head(handle, kOptIfTsresol, 1)) return -1;
    if (!write_item(handle, &kTsresolMicroseconds, 1)) return -1;
    if (write_padding(handle, 1) != 0) return -1;
    if (write_end_of_options(handle) != 0) return -1;
    return write_u32(handle, total_length) ? 0 : -1;
}

int pcapng_write_enhanced_packet_block(pcapng_file_handle *handle, const void *data,
                                       const pcapng_packet_header *header, uint32_t direction,
                                       uint32_t interface_id) {
    if (handle == nullptr || data == nullptr || header == nullptr || direction > kMaxDirection)
        return -1;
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

    if (!write_block_header(handle, kEnhancedPacketBlock, total_length)) return -1;
    std::uint8_t fixed[kPacketFixedLength];
    store_le32(fixed, interface_id);
    store_le32(fixed + 4, static_cast<std::uint32_t>(timestamp >> 32));
    store_le32(fixed + 8, static_cast<std::uint32_t>(timestamp));
    store_le32(fixed + 12, captured);
    store_le32(fixed + 16, header->original_length);
    if (!write_item(handle, fixed, sizeof fixed)) return -1;
    // An empty packet has no data item: fwrite reports 0 items for 0 bytes.
    if (captured != 0 && !write_item(handle, data, captured)) return -1;
    if (write_padding(handle, captured) != 0) return -1;
    if (!write_option_head(handle, kOptEpbFlags, kEpbFlagsValueLength)) return -1;
    if (!write_u32(handle, direction)) return -1;
    if (write_end_of_options(handle) != 0) return -1;
    return write_u32(handle, total_length) ? 0 : -1;
}

} // extern "C"
