/* SPDX-License-Identifier: BSD-2-Clause */
// The pcapng subset this library writes and reads: block types, option codes
// and the sizes of every fixed piece. Writer and reader take their numbers
// from here and nowhere else.
//
// Generic framing of every block:
//   u32 block type | u32 total length | body | u32 total length
// Options, inside Interface Description and Enhanced Packet Blocks:
//   u16 code | u16 value length L | L bytes | zeros up to a multiple of 4
#ifndef TINYPCAPNG_FORMAT_BLOCK_LAYOUT_H
#define TINYPCAPNG_FORMAT_BLOCK_LAYOUT_H

#include <cstdint>

namespace pcapng {

// Block types.
inline constexpr std::uint32_t kSectionHeaderBlock = 0x0A0D0D0A;
inline constexpr std::uint32_t kInterfaceDescriptionBlock = 1;
inline constexpr std::uint32_t kEnhancedPacketBlock = 6;

// Option codes.
inline constexpr std::uint16_t kOptEndOfOpt = 0;
inline constexpr std::uint16_t kOptIfName = 2;
inline constexpr std::uint16_t kOptIfTsresol = 9;
inline constexpr std::uint16_t kOptEpbFlags = 2;

// Framing: the 8-byte head (type, total length) and the trailing length.
inline constexpr std::uint32_t kBlockHeadLength = 8;
inline constexpr std::uint32_t kBlockTrailerLength = 4;
inline constexpr std::uint32_t kOptionHeadLength = 4;

// The longest block the reader accepts; also the longest one written.
inline constexpr std::uint32_t kMaxBlockLength = 0x7FFFFFFE;

// Section Header Block, always 28 bytes, no options:
//   head (8) | u32 byte-order magic | u16 major | u16 minor |
//   i64 section length (-1: not given) | trailing length (4)
inline constexpr std::uint32_t kByteOrderMagic = 0x1A2B3C4D;
inline constexpr std::uint16_t kMajorVersion = 1;
inline constexpr std::uint16_t kMinorVersion = 0;
inline constexpr std::uint32_t kSectionBodyLength = 16;
inline constexpr std::uint32_t kSectionBlockLength =
    kBlockHeadLength + kSectionBodyLength + kBlockTrailerLength; // 28

// Interface Description Block as written:
//   head (8) | u16 link type | u16 reserved | u32 snap length |
//   if_name option (4 + padded name) | if_tsresol option (8) |
//   opt_endofopt (4) | trailing length (4)
inline constexpr std::uint32_t kInterfaceFixedLength = 8;
inline constexpr std::uint8_t kTsresolMicroseconds = 6;
inline constexpr std::uint32_t kTsresolOptionLength = 8;
inline constexpr std::uint32_t kInterfaceBlockBaseLength =
    kBlockHeadLength + kInterfaceFixedLength + kOptionHeadLength +
    kTsresolOptionLength + kOptionHeadLength + kBlockTrailerLength; // 36
inline constexpr std::uint32_t kMaxInterfaceNameLength = 0xFFFF; // u16 field

// Enhanced Packet Block as written:
//   head (8) | u32 interface id | u32 timestamp high | u32 timestamp low |
//   u32 captured length | u32 original length | data | zeros to 4 |
//   epb_flags option (8) | opt_endofopt (4) | trailing length (4)
inline constexpr std::uint32_t kPacketFixedLength = 20;
inline constexpr std::uint32_t kEpbFlagsValueLength = 4;
inline constexpr std::uint32_t kEpbFlagsOptionLength =
    kOptionHeadLength + kEpbFlagsValueLength; // 8
inline constexpr std::uint32_t kPacketBlockBaseLength =
    kBlockHeadLength + kPacketFixedLength + kEpbFlagsOptionLength +
    kOptionHeadLength + kBlockTrailerLength; // 44
inline constexpr std::uint32_t kMaxDirection = 2; // 0 unknown, 1 in, 2 out

// Timestamps count microseconds (if_tsresol 6).
inline constexpr std::uint64_t kMicrosecondsPerSecond = 1000000;

// Reader limits. The minimums are those below which a block cannot hold its
// own fixed fields; they deliberately do not count the trailing length.
inline constexpr std::uint32_t kMinBlockLength = 9;
inline constexpr std::uint32_t kMinInterfaceBlockLength =
    kBlockHeadLength + kInterfaceFixedLength; // 16
inline constexpr std::uint32_t kMinPacketBlockLength =
    kBlockHeadLength + kPacketFixedLength; // 28

// Zero bytes that follow a field of x bytes to reach a multiple of 4.
constexpr std::uint64_t padding_to_4(std::uint64_t x) { return (4 - (x & 3)) & 3; }

// x rounded up to a multiple of 4, in 64 bits so that 0xFFFFFFFD and above
// become 2^32 instead of wrapping to 0.
constexpr std::uint64_t round_up_to_4(std::uint64_t x) { return x + padding_to_4(x); }

static_assert(kSectionBlockLength == 28);
static_assert(kInterfaceBlockBaseLength == 36);
static_assert(kPacketBlockBaseLength == 44);
static_assert(round_up_to_4(0xFFFFFFFDu) == 0x100000000ull);

} // namespace pcapng

#endif // TINYPCAPNG_FORMAT_BLOCK_LAYOUT_H
