// SPDX-License-Identifier: BSD-2-Clause
#include "file_blocks.h"

#include <cstring>

namespace file_blocks {

// Lays out pcapng blocks in a buffer the caller supplies: a section header, an interface
// description or interface statistics. Each block function writes its fixed fields through a
// block_builder, then its options, and returns what finish gives: the block's length in bytes, or
// 0 when it did not fit. The integer and option writers all end in bytes, which keeps the write
// position and a sticky overflow flag, so callers test only the final result. Fixed fields must
// come before options, and finish last.
block_builder::block_builder(std::uint8_t *buffer, std::size_t room, std::uint32_t type)
    : buffer_(buffer), room_(room) {
    u32(type);
    u32(0); // the length, once known
}

void block_builder::bytes(const void *data, std::size_t length) {
    // at_ never passes room_, so the subtraction cannot wrap, as at_ + length could. Once a piece
    // is refused, later ones are too, even if they would fit: a block never has a gap in its
    // middle.
    if (overflow_ || length > room_ - at_) {
        overflow_ = true;
        return;
    }
    // The source may be null when length is 0, which memcpy does not allow.
    if (length != 0) std::memcpy(buffer_ + at_, data, length);
    at_ += length;
}

// Little-endian whatever the host, through the format's one store helper.
void block_builder::u16(std::uint16_t value) {
    std::uint8_t b[2];
    pcapng_store_le16(b, value);
    bytes(b, sizeof b);
}
void block_builder::u32(std::uint32_t value) {
    std::uint8_t b[4];
    pcapng_store_le32(b, value);
    bytes(b, sizeof b);
}
void block_builder::u64(std::uint64_t value) {
    std::uint8_t b[8];
    pcapng_store_le64(b, value);
    bytes(b, sizeof b);
}

void block_builder::option(std::uint16_t code, const void *value, std::size_t length) {
    // An empty value leaves the whole option out, code and length included.
    if (length == 0) return;
    if (length > kMaxOptionValue) {
        overflow_ = true;
        return;
    }
    u16(code);
    // The length field counts the value without its padding: a value of 5 bytes is stored as 5 and
    // followed by 3 zeros, so that the next option starts on a 4-byte boundary.
    u16(static_cast<std::uint16_t>(length));
    bytes(value, length);
    static const std::uint8_t zeros[PCAPNG_MAX_PADDING] = {};
    bytes(zeros, PCAPNG_PADDING_TO_4(length));
}

void block_builder::option(std::uint16_t code, std::uint8_t first, const void *rest, std::size_t rest_length) {
    // One byte of the limit goes to first, hence >= here. An empty rest still writes an option, of
    // length 1.
    if (rest_length >= kMaxOptionValue) {
        overflow_ = true;
        return;
    }
    const std::size_t length = 1 + rest_length;
    u16(code);
    u16(static_cast<std::uint16_t>(length));
    bytes(&first, 1);
    bytes(rest, rest_length);
    static const std::uint8_t zeros[PCAPNG_MAX_PADDING] = {};
    bytes(zeros, PCAPNG_PADDING_TO_4(length));
}

void block_builder::option_u64(std::uint16_t code, std::uint64_t value) {
    std::uint8_t b[8];
    pcapng_store_le64(b, value);
    option(code, b, sizeof b);
}

void block_builder::option_text(std::uint16_t code, const char *text, std::size_t length) {
    if (text == nullptr) return;
    // Text that is too long is cut at the limit, counted in bytes, where option would fail the
    // whole block.
    option(code, text, length < kMaxOptionValue ? length : kMaxOptionValue);
}

std::size_t block_builder::finish() {
    u16(PCAPNG_OPT_ENDOFOPT);
    u16(0);
    // Counts the trailing length field about to be written, as both copies of the length hold the
    // whole block's size. A section block without options is 24 + 4 (end of options) + 4 = 32.
    const std::size_t length = at_ + PCAPNG_BLOCK_TRAILER_LENGTH;
    u32(static_cast<std::uint32_t>(length));
    if (overflow_) return 0;
    const std::size_t end = at_;
    // Steps back to overwrite the constructor's placeholder with the length, then restores the
    // position. Those bytes are already within the room, so this write cannot overflow.
    at_ = PCAPNG_BLOCK_LENGTH_OFFSET;
    u32(static_cast<std::uint32_t>(length));
    at_ = end;
    return length;
}

namespace {
std::size_t length_of(const char *text) {
    return text == nullptr ? 0 : std::strlen(text);
}
} // namespace

std::size_t section_block(std::uint8_t *buffer, std::size_t room, const char *hardware, const char *os,
                          const char *application) {
    block_builder b(buffer, room, PCAPNG_SECTION_HEADER_BLOCK);
    b.u32(PCAPNG_BYTE_ORDER_MAGIC);
    b.u16(PCAPNG_SHB_MAJOR_VERSION);
    b.u16(PCAPNG_SHB_MINOR_VERSION);
    b.u64(PCAPNG_SHB_SECTION_LENGTH_NOT_GIVEN);
    b.option_text(kOptShbHardware, hardware, length_of(hardware));
    b.option_text(kOptShbOs, os, length_of(os));
    b.option_text(kOptShbUserAppl, application, length_of(application));
    return b.finish();
}

std::size_t interface_block(std::uint8_t *buffer, std::size_t room, const char *name, int link_type,
                            std::uint32_t snap_length, const char *filter, std::size_t filter_length) {
    block_builder b(buffer, room, PCAPNG_INTERFACE_BLOCK);
    b.u16(static_cast<std::uint16_t>(link_type));
    b.u16(0); // reserved
    b.u32(snap_length);
    b.option_text(PCAPNG_OPT_IF_NAME, name, length_of(name));
    static const std::uint8_t microseconds = PCAPNG_TSRESOL_MICROSECONDS;
    b.option(PCAPNG_OPT_IF_TSRESOL, &microseconds, PCAPNG_IF_TSRESOL_VALUE_LENGTH);
    // The kind of filter, then its text; one too long for an option is left out.
    if (filter != nullptr && filter_length != 0 && filter_length < kMaxOptionValue)
        b.option(kOptIfFilter, kIfFilterExpression, filter, filter_length);
    return b.finish();
}

std::size_t statistics_block(std::uint8_t *buffer, std::size_t room, std::uint32_t interface,
                             std::uint64_t start_us, std::uint64_t end_us, const interface_counters &counters) {
    block_builder b(buffer, room, kInterfaceStatisticsBlock);
    b.u32(interface);
    // The high word goes first, each word little-endian in itself, so u64 would put the halves in
    // the wrong order.
    b.u32(static_cast<std::uint32_t>(end_us >> 32));
    b.u32(static_cast<std::uint32_t>(end_us));
    // Timestamps as options are high then low 32-bit words, as in the block.
    const auto timestamp = [&b](std::uint16_t code, std::uint64_t us) {
        std::uint8_t v[8];
        for (int i = 0; i < 4; ++i) {
            // For 0x0000000100000002 this gives 01 00 00 00 02 00 00 00, while option_u64 would
            // begin with the 02.
            v[i] = static_cast<std::uint8_t>((us >> 32) >> (8 * i));
            v[4 + i] = static_cast<std::uint8_t>(us >> (8 * i));
        }
        b.option(code, v, sizeof v);
    };
    timestamp(kOptIsbStartTime, start_us);
    timestamp(kOptIsbEndTime, end_us);
    // Counters that are not known are left out, not written as 0, which would read as a real
    // count.
    if (counters.kernel_known) {
        b.option_u64(kOptIsbIfRecv, counters.received);
        b.option_u64(kOptIsbIfDrop, counters.dropped);
    }
    if (counters.delivered_known) b.option_u64(kOptIsbUsrDeliv, counters.delivered);
    return b.finish();
}

} // namespace file_blocks
