/* SPDX-License-Identifier: BSD-2-Clause */
// The pcapng subset this library writes and reads: block types, option codes,
// and the offset and size of every field. Writer and reader take their
// layout numbers from here and nowhere else.
//
// Generic framing of every block:
//   u32 block type | u32 total length | body | u32 total length
// Options, inside Interface Description and Enhanced Packet Blocks:
//   u16 code | u16 value length L | L bytes | zeros up to a multiple of 4
// Offsets named "body" count from the first byte after the 8-byte head.
//
// The facts themselves are pcapng_format.h's, in plain C for the print
// program's filter too; the names here are their C++ spelling, tied to them
// at compile time.
#ifndef TINYPCAPNG_FORMAT_BLOCK_LAYOUT_H
#define TINYPCAPNG_FORMAT_BLOCK_LAYOUT_H

#include <cstdint>

#include "format/pcapng_format.h"

namespace pcapng {

// Block types.
inline constexpr std::uint32_t kSectionHeaderBlock = PCAPNG_SECTION_HEADER_BLOCK;
inline constexpr std::uint32_t kInterfaceDescriptionBlock = PCAPNG_INTERFACE_BLOCK;
inline constexpr std::uint32_t kEnhancedPacketBlock = PCAPNG_ENHANCED_PACKET_BLOCK;

// Option codes.
inline constexpr std::uint16_t kOptEndOfOpt = PCAPNG_OPT_ENDOFOPT;
inline constexpr std::uint16_t kOptIfName = PCAPNG_OPT_IF_NAME;
inline constexpr std::uint16_t kOptIfTsresol = PCAPNG_OPT_IF_TSRESOL;
inline constexpr std::uint16_t kOptIfTsoffset = PCAPNG_OPT_IF_TSOFFSET;
inline constexpr std::uint16_t kOptEpbFlags = PCAPNG_OPT_EPB_FLAGS;

// Framing: the 8-byte head (type, total length) and the trailing length.
inline constexpr std::uint32_t kBlockTypeOffset = PCAPNG_BLOCK_TYPE_OFFSET;
inline constexpr std::uint32_t kBlockLengthOffset = PCAPNG_BLOCK_LENGTH_OFFSET;
inline constexpr std::uint32_t kBlockHeadLength = PCAPNG_BLOCK_HEAD_LENGTH;
inline constexpr std::uint32_t kBlockTrailerLength = PCAPNG_BLOCK_TRAILER_LENGTH;

// An option's head: code, then value length; the value follows it.
inline constexpr std::uint32_t kOptionCodeOffset = PCAPNG_OPTION_CODE_OFFSET;
inline constexpr std::uint32_t kOptionLengthOffset = PCAPNG_OPTION_LENGTH_OFFSET;
inline constexpr std::uint32_t kOptionHeadLength = PCAPNG_OPTION_HEAD_LENGTH;
// opt_endofopt is an option head with length 0 and nothing after it.
inline constexpr std::uint32_t kEndOfOptionsLength = kOptionHeadLength;

// The longest block the reader accepts; also the longest one written.
inline constexpr std::uint32_t kMaxBlockLength = PCAPNG_MAX_BLOCK_LENGTH;

// Section Header Block, always 28 bytes, no options:
//   head (8) | u32 byte-order magic | u16 major | u16 minor |
//   i64 section length (-1: not given) | trailing length (4)
inline constexpr std::uint32_t kByteOrderMagic = PCAPNG_BYTE_ORDER_MAGIC;
inline constexpr std::uint16_t kMajorVersion = 1;
inline constexpr std::uint16_t kMinorVersion = 0;
inline constexpr std::uint64_t kSectionLengthNotGiven = UINT64_MAX; // -1 as an i64
inline constexpr std::uint32_t kShbMagicOffset = PCAPNG_SHB_MAGIC_OFFSET - kBlockHeadLength; // body offsets
inline constexpr std::uint32_t kShbMajorVersionOffset = PCAPNG_SHB_MAJOR_VERSION_OFFSET - kBlockHeadLength;
inline constexpr std::uint32_t kShbMinorVersionOffset = PCAPNG_SHB_MINOR_VERSION_OFFSET - kBlockHeadLength;
inline constexpr std::uint32_t kShbSectionLengthOffset = PCAPNG_SHB_SECTION_LENGTH_OFFSET - kBlockHeadLength;
inline constexpr std::uint32_t kSectionBodyLength = 16;
inline constexpr std::uint32_t kSectionBlockLength =
    kBlockHeadLength + kSectionBodyLength + kBlockTrailerLength; // 28

// Interface Description Block as written:
//   head (8) | u16 link type | u16 reserved | u32 snap length |
//   if_name option (4 + padded name) | if_tsresol option (8) |
//   opt_endofopt (4) | trailing length (4)
inline constexpr std::uint32_t kIdbLinkTypeOffset = PCAPNG_IDB_LINK_TYPE_OFFSET - kBlockHeadLength; // body offsets
inline constexpr std::uint32_t kIdbReservedOffset = PCAPNG_IDB_RESERVED_OFFSET - kBlockHeadLength;
inline constexpr std::uint32_t kIdbSnapLengthOffset = PCAPNG_IDB_SNAP_LENGTH_OFFSET - kBlockHeadLength;
inline constexpr std::uint32_t kInterfaceFixedLength = 8;
inline constexpr std::uint8_t kTsresolMicroseconds = 6;
inline constexpr std::uint32_t kTsresolValueLength = PCAPNG_IF_TSRESOL_VALUE_LENGTH;
inline constexpr std::uint32_t kTsresolOptionLength = PCAPNG_IF_TSRESOL_OPTION_LENGTH; // head, value, 3 zeros
inline constexpr std::uint32_t kInterfaceBlockBaseLength =
    kBlockHeadLength + kInterfaceFixedLength + kOptionHeadLength + kTsresolOptionLength +
    kEndOfOptionsLength + kBlockTrailerLength; // 36
inline constexpr std::uint32_t kMaxInterfaceNameLength = 0xFFFF; // u16 field
// if_tsresol read from other writers: the low 7 bits are an exponent n, the
// high bit picks the base, clear for 10^-n seconds, set for 2^-n.
inline constexpr std::uint8_t kTsresolBinaryBase = 0x80;
inline constexpr std::uint8_t kTsresolExponentMask = 0x7F;
// if_tsoffset: i64 seconds added to every timestamp of the interface.
inline constexpr std::uint32_t kTsoffsetValueLength = PCAPNG_IF_TSOFFSET_VALUE_LENGTH;

// Enhanced Packet Block as written:
//   head (8) | u32 interface id | u32 timestamp high | u32 timestamp low |
//   u32 captured length | u32 original length | data | zeros to 4 |
//   epb_flags option (8) | opt_endofopt (4) | trailing length (4)
inline constexpr std::uint32_t kEpbInterfaceIdOffset = PCAPNG_EPB_INTERFACE_ID_OFFSET - kBlockHeadLength; // body offsets
inline constexpr std::uint32_t kEpbTimestampHighOffset = PCAPNG_EPB_TIMESTAMP_HIGH_OFFSET - kBlockHeadLength;
inline constexpr std::uint32_t kEpbTimestampLowOffset = PCAPNG_EPB_TIMESTAMP_LOW_OFFSET - kBlockHeadLength;
inline constexpr std::uint32_t kEpbCapturedLengthOffset = PCAPNG_EPB_CAPTURED_LENGTH_OFFSET - kBlockHeadLength;
inline constexpr std::uint32_t kEpbOriginalLengthOffset = PCAPNG_EPB_ORIGINAL_LENGTH_OFFSET - kBlockHeadLength;
inline constexpr std::uint32_t kPacketFixedLength = 20; // the data follows
inline constexpr std::uint32_t kEpbFlagsValueLength = PCAPNG_EPB_FLAGS_VALUE_LENGTH;
inline constexpr std::uint32_t kEpbFlagsOptionLength = kOptionHeadLength + kEpbFlagsValueLength; // 8
inline constexpr std::uint32_t kPacketBlockBaseLength =
    kBlockHeadLength + kPacketFixedLength + kEpbFlagsOptionLength + kEndOfOptionsLength +
    kBlockTrailerLength; // 44
inline constexpr std::uint32_t kMaxDirection = 2; // 0 unknown, 1 in, 2 out

// Timestamps count microseconds (if_tsresol 6).
inline constexpr std::uint64_t kMicrosecondsPerSecond = 1000000;

// Reader limits. A block's body is everything after its head, trailing
// length included; the least total length, 9, is the least whose body is
// not empty, so that no block asks for an empty buffer. The least lengths the
// reader reads of an Interface Description and an Enhanced Packet Block are
// those below which the block cannot hold its own fixed fields; they
// deliberately do not count the trailing length, which the reader never
// compares (a complete block holds 4 bytes more: *_FIXED_BLOCK_LENGTH).
inline constexpr std::uint32_t kMinBlockLength = kBlockHeadLength + 1; // 9
inline constexpr std::uint32_t kLeastReadInterfaceBlockLength = PCAPNG_IDB_LEAST_READ_LENGTH; // 16
inline constexpr std::uint32_t kLeastReadPacketBlockLength = PCAPNG_EPB_LEAST_READ_LENGTH;    // 28

// Zero bytes that follow a field of x bytes to reach a multiple of 4: at
// most kMaxPadding.
constexpr std::uint64_t padding_to_4(std::uint64_t x) { return (4 - (x & 3)) & 3; }
inline constexpr std::uint32_t kMaxPadding = 3;

// x rounded up to a multiple of 4, in 64 bits so that 0xFFFFFFFD and above
// become 2^32 instead of wrapping to 0.
constexpr std::uint64_t round_up_to_4(std::uint64_t x) { return x + padding_to_4(x); }

static_assert(kSectionBlockLength == PCAPNG_SHB_FIXED_BLOCK_LENGTH);
static_assert(kBlockHeadLength + kSectionBodyLength == PCAPNG_SHB_OPTIONS_OFFSET);
static_assert(kShbSectionLengthOffset + 8 == kSectionBodyLength);
static_assert(kIdbSnapLengthOffset + 4 == kInterfaceFixedLength);
static_assert(kBlockHeadLength + kInterfaceFixedLength == PCAPNG_IDB_OPTIONS_OFFSET);
static_assert(kLeastReadInterfaceBlockLength + kBlockTrailerLength == PCAPNG_IDB_FIXED_BLOCK_LENGTH);
static_assert(kInterfaceBlockBaseLength == 36);
static_assert(kTsresolOptionLength ==
              kOptionHeadLength + kTsresolValueLength + padding_to_4(kTsresolValueLength));
static_assert(kEpbOriginalLengthOffset + 4 == kPacketFixedLength);
static_assert(kBlockHeadLength + kPacketFixedLength == PCAPNG_EPB_DATA_OFFSET);
static_assert(kLeastReadPacketBlockLength + kBlockTrailerLength == PCAPNG_EPB_FIXED_BLOCK_LENGTH);
static_assert(kEndOfOptionsLength == PCAPNG_OPTION_HEAD_LENGTH && kOptEndOfOpt == 0);
static_assert(kPacketBlockBaseLength == 44);
static_assert(kMinBlockLength == 9);
static_assert(padding_to_4(1) == kMaxPadding);
static_assert(round_up_to_4(0xFFFFFFFDu) == 0x100000000ull);
static_assert(kMajorVersion == PCAPNG_SHB_MAJOR_VERSION && kMinorVersion == PCAPNG_SHB_MINOR_VERSION);
static_assert(kSectionLengthNotGiven == PCAPNG_SHB_SECTION_LENGTH_NOT_GIVEN);
static_assert(kTsresolMicroseconds == PCAPNG_TSRESOL_MICROSECONDS && kMaxPadding == PCAPNG_MAX_PADDING);
static_assert(padding_to_4(1) == PCAPNG_PADDING_TO_4(1u) && padding_to_4(4) == PCAPNG_PADDING_TO_4(4u));
static_assert(kEndOfOptionsLength == PCAPNG_END_OF_OPTIONS_LENGTH);

} // namespace pcapng

#endif // TINYPCAPNG_FORMAT_BLOCK_LAYOUT_H
