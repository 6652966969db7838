// SPDX-License-Identifier: BSD-2-Clause
// The block reader: reads a capture block by block, keeps the section's
// interfaces and hands every packet to the host's callback.
//
// Each block is read whole into a buffer of its own, released before the
// next one: its 8-byte head first, then the rest, so that a stop consumes
// no more than the head of a block it refuses. The stream's lock is held
// for the whole read, so that each read need not take it. A block body is
// (pointer, length); every field read is preceded by a comparison of lengths
// that puts it inside the body, and lengths are compared in 64 bits before
// any pointer is formed from them.

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "format/block_layout.h"
#include "format/byte_order.h"
#include "reader/interface_table.h"
#include "reader/option_walker.h"
#include "reader/timestamp.h"
#include "stdio/stream_access.h"
#include "tinypcapng.h"

namespace pcapng {

namespace {

// The stream buffer of pcapng_file_read: a file takes 8 times fewer reads
// than through the C library's usual 4 KiB, which reads 1500-byte packets
// 1.7 times as fast. 64 KiB gains another 5%, not worth its heap on a small
// device; 16 KiB loses 10%.
constexpr std::size_t kFileReadBufferLength = 32 * 1024;

// An Interface Description Block's options as they are walked.
struct interface_options {
    interface_entry *entry;
    bool have_tsresol;
    bool have_tsoffset;
};

// Of if_tsresol and if_tsoffset, the first of the right length counts, as
// in tshark; later ones, and any of another length, are ignored.
int interface_option_cb(void *context, const std::uint8_t *option) {
    auto *options = static_cast<interface_options *>(context);
    const std::uint16_t code = load_le16(option + kOptionCodeOffset);
    const std::uint16_t length = load_le16(option + kOptionLengthOffset);
    const std::uint8_t *value = option + kOptionHeadLength;
    if (code == kOptEndOfOpt) return 1;
    if (code == kOptIfName) {
        interface_set_name(options->entry, value, length);
    } else if (code == kOptIfTsresol && length == kTsresolValueLength && !options->have_tsresol) {
        options->entry->tsresol = value[0];
        options->have_tsresol = true;
    } else if (code == kOptIfTsoffset && length == kTsoffsetValueLength && !options->have_tsoffset) {
        options->entry->tsoffset = load_le32(value); // the low half of the i64
        options->have_tsoffset = true;
    }
    return 0;
}

int packet_option_cb(void *context, const std::uint8_t *option) {
    const std::uint16_t code = load_le16(option + kOptionCodeOffset);
    if (code == kOptEndOfOpt) return 1;
    // A later epb_flags overwrites an earlier one.
    if (code == kOptEpbFlags && load_le16(option + kOptionLengthOffset) == kEpbFlagsValueLength)
        static_cast<pcapng_packet_record *>(context)->flags = option[kOptionHeadLength];
    return 0;
}

// Out of line, so that the packet loop keeps only the microsecond division.
[[gnu::noinline]] timestamp_split split_other_resolution(std::uint64_t count, std::uint8_t tsresol) {
    return split_timestamp(count, tsresol);
}

// A new section: its interfaces are numbered from 0 again. The header's
// fields (byte-order magic, version, section length) are not examined.
int read_section_header_block(const std::uint8_t *, std::uint32_t) {
    interface_table_clear();
    return 1;
}

int read_interface_block(const std::uint8_t *body, std::uint32_t body_length) {
    if (body_length < kInterfaceFixedLength) return 0;
    interface_entry *entry = interface_table_add();
    if (entry == nullptr) return 0; // an eleventh interface in this section
    entry->link_type = load_le16(body + kIdbLinkTypeOffset);
    // Options run to the trailing length; negative room means none.
    const std::int64_t options_length =
        static_cast<std::int64_t>(body_length) - kInterfaceFixedLength - kBlockTrailerLength;
    interface_options options = {entry, false, false};
    return walk_options(&options, body + kInterfaceFixedLength, options_length, interface_option_cb);
}

int read_packet_block(const std::uint8_t *body, std::uint32_t body_length, pcapng_packet_cb callback,
                      void *user) {
    if (body_length < kPacketFixedLength) return 0;
    const std::uint32_t captured = load_le32(body + kEpbCapturedLengthOffset);
    // The data must fit before the trailing length. For blocks of total
    // length 28 to 31 the room is negative, so they never fit.
    const auto padded = static_cast<std::int64_t>(round_up_to_4(captured));
    const std::int64_t room =
        static_cast<std::int64_t>(body_length) - kPacketFixedLength - kBlockTrailerLength;
    if (padded > room) return 0;

    pcapng_packet_record record;
    record.original_length = load_le32(body + kEpbOriginalLengthOffset);
    record.captured_length = captured;
    record.data = body + kPacketFixedLength;
    record.flags = 0;
    const interface_entry *entry = interface_table_get(load_le32(body + kEpbInterfaceIdOffset));
    record.link_type = entry != nullptr ? entry->link_type : 0;
    record.interface_name = entry != nullptr ? entry->name : nullptr;
    // An undefined interface counts microseconds from the epoch.
    const std::uint8_t tsresol = entry != nullptr ? entry->tsresol : kTsresolMicroseconds;
    const std::uint32_t tsoffset = entry != nullptr ? entry->tsoffset : 0;
    const std::uint64_t timestamp = static_cast<std::uint64_t>(load_le32(body + kEpbTimestampHighOffset)) << 32 |
                                    load_le32(body + kEpbTimestampLowOffset);
    // Microseconds, what this library writes, divide by a constant.
    const timestamp_split time =
        tsresol == kTsresolMicroseconds
            ? timestamp_split{timestamp / kMicrosecondsPerSecond,
                              static_cast<std::uint32_t>(timestamp % kMicrosecondsPerSecond)}
            : split_other_resolution(timestamp, tsresol);
    // The sum wraps: only its low 32 bits are kept.
    record.ts_sec = static_cast<std::uint32_t>(time.seconds) + tsoffset;
    record.ts_usec = time.microseconds;

    if (!walk_options(&record, body + kPacketFixedLength + padded, room - padded, packet_option_cb))
        return 0; // not delivered
    if (callback != nullptr) callback(&record, user);
    return 1;
}

bool is_known_block_type(std::uint32_t type) {
    return type == kEnhancedPacketBlock || type == kSectionHeaderBlock || type == kInterfaceDescriptionBlock;
}

// 0: stopped without meeting a malformed block; -1: met one.
int read_blocks(std::FILE *stream, pcapng_packet_cb callback, void *user) {
    for (;;) {
        std::uint8_t head[kBlockHeadLength];
        if (stream_read(head, sizeof head, stream) != sizeof head) return 0;
        const std::uint32_t type = load_le32(head + kBlockTypeOffset);
        const std::uint32_t total_length = load_le32(head + kBlockLengthOffset);
        if (total_length < kMinBlockLength || total_length > kMaxBlockLength) return 0;
        if (!is_known_block_type(type)) return 0;

        // The trailing length is read as part of the body and not compared.
        const std::uint32_t body_length = total_length - kBlockHeadLength;
        auto *body = static_cast<std::uint8_t *>(std::malloc(body_length));
        if (body == nullptr) return 0;
        if (stream_read(body, body_length, stream) != body_length) {
            std::free(body);
            return 0;
        }
        int ok = 0;
        if (type == kEnhancedPacketBlock) {
            if (total_length >= kLeastReadPacketBlockLength) ok = read_packet_block(body, body_length, callback, user);
        } else if (type == kSectionHeaderBlock) {
            ok = read_section_header_block(body, body_length);
        } else if (total_length >= kLeastReadInterfaceBlockLength) {
            ok = read_interface_block(body, body_length);
        }
        std::free(body);
        if (!ok) return -1;
    }
}

} // namespace
} // namespace pcapng

extern "C" {

int pcapng_fp_read(FILE *stream, pcapng_packet_cb callback, void *user) {
    pcapng::interface_table_clear();
    flockfile(stream);
    const int result = pcapng::read_blocks(stream, callback, user);
    funlockfile(stream);
    pcapng::interface_table_clear();
    return result;
}

int pcapng_file_read(const char *path, pcapng_packet_cb callback, void *user) {
    if (path == nullptr) return -1;
    FILE *stream = std::fopen(path, "r");
    if (stream == nullptr) return -1;
    // A larger buffer than the C library's own (4 KiB on most files) takes
    // the file in fewer reads. Without it the read goes on with that one.
    const int saved_errno = errno;
    auto *buffer = static_cast<char *>(std::malloc(pcapng::kFileReadBufferLength));
    if (buffer == nullptr || std::setvbuf(stream, buffer, _IOFBF, pcapng::kFileReadBufferLength) != 0) {
        std::free(buffer);
        buffer = nullptr;
    }
    errno = saved_errno;
    const int result = pcapng_fp_read(stream, callback, user);
    std::fclose(stream);
    std::free(buffer);
    return result;
}

} // extern "C"
