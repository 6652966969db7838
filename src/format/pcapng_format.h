/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * The pcapng facts, in plain C so that the library (through block_layout.h
 * and byte_order.h, which tie their C++ names to these at compile time), the
 * print program's filter and the tests' builders take them from one place:
 * block types, the byte-order magic, fixed lengths, field offsets, option
 * codes, and the little-endian loads and stores every file field goes through.
 * Not installed: the public interface is include/tinypcapng.h.
 *
 * Every block: u32 type | u32 total length | body | u32 total length.
 * Offsets named *_OFFSET count from the block's first byte, its type.
 */
#ifndef TINYPCAPNG_FORMAT_PCAPNG_FORMAT_H
#define TINYPCAPNG_FORMAT_PCAPNG_FORMAT_H

#include <stdint.h>
#include <string.h>

/* Block types. */
#define PCAPNG_SECTION_HEADER_BLOCK 0x0A0D0D0Au /* the same in either byte order */
#define PCAPNG_INTERFACE_BLOCK 0x00000001u
#define PCAPNG_OBSOLETE_PACKET_BLOCK 0x00000002u
#define PCAPNG_SIMPLE_PACKET_BLOCK 0x00000003u
#define PCAPNG_NAME_RESOLUTION_BLOCK 0x00000004u
#define PCAPNG_INTERFACE_STATISTICS_BLOCK 0x00000005u
#define PCAPNG_ENHANCED_PACKET_BLOCK 0x00000006u
#define PCAPNG_SYSTEMD_JOURNAL_BLOCK 0x00000009u
#define PCAPNG_DECRYPTION_SECRETS_BLOCK 0x0000000Au
#define PCAPNG_CUSTOM_BLOCK 0x00000BADu
#define PCAPNG_CUSTOM_NOT_COPIED_BLOCK 0x40000BADu

/* Framing. */
#define PCAPNG_BLOCK_TYPE_OFFSET 0u
#define PCAPNG_BLOCK_LENGTH_OFFSET 4u
#define PCAPNG_BLOCK_HEAD_LENGTH 8u    /* type, total length */
#define PCAPNG_BLOCK_TRAILER_LENGTH 4u /* total length again */
/* The least a complete block holds: head and trailer, no body. */
#define PCAPNG_EMPTY_BLOCK_LENGTH (PCAPNG_BLOCK_HEAD_LENGTH + PCAPNG_BLOCK_TRAILER_LENGTH) /* 12 */

/* Options: u16 code | u16 value length L | L bytes | zeros to a multiple of 4. */
#define PCAPNG_OPTION_CODE_OFFSET 0u
#define PCAPNG_OPTION_LENGTH_OFFSET 2u
#define PCAPNG_OPTION_HEAD_LENGTH 4u
#define PCAPNG_OPT_ENDOFOPT 0u /* a head of length 0, nothing after it */
#define PCAPNG_OPT_IF_NAME 2u
#define PCAPNG_OPT_IF_TSRESOL 9u
#define PCAPNG_OPT_IF_TSOFFSET 14u
#define PCAPNG_OPT_EPB_FLAGS 2u /* also the obsolete Packet block's pack_flags */
#define PCAPNG_IF_TSRESOL_VALUE_LENGTH 1u
#define PCAPNG_IF_TSRESOL_OPTION_LENGTH 8u /* head, value, 3 zeros */
#define PCAPNG_IF_TSOFFSET_VALUE_LENGTH 8u /* i64 seconds */
#define PCAPNG_EPB_FLAGS_VALUE_LENGTH 4u
#define PCAPNG_END_OF_OPTIONS_LENGTH PCAPNG_OPTION_HEAD_LENGTH
#define PCAPNG_TSRESOL_MICROSECONDS 6u /* if_tsresol's value: 10^-6 s */
/* An option's value is padded with zeros to a multiple of 4. */
#define PCAPNG_MAX_PADDING 3u
#define PCAPNG_PADDING_TO_4(length) ((4u - ((length) & 3u)) & 3u)
/* The longest value an option's u16 length can hold with its padding. */
#define PCAPNG_MAX_OPTION_VALUE_LENGTH 0xFFFCu
/* The options only other writers' files and the recorder's hold: the
   section's hardware, system and application, an interface's capture
   filter, and the statistics block's. */
#define PCAPNG_OPT_SHB_HARDWARE 2u
#define PCAPNG_OPT_SHB_OS 3u
#define PCAPNG_OPT_SHB_USERAPPL 4u
#define PCAPNG_OPT_IF_FILTER 11u
#define PCAPNG_IF_FILTER_LIBPCAP_STRING 0u /* if_filter's first byte: a libpcap filter expression */
#define PCAPNG_OPT_ISB_STARTTIME 2u
#define PCAPNG_OPT_ISB_ENDTIME 3u
#define PCAPNG_OPT_ISB_IFRECV 4u
#define PCAPNG_OPT_ISB_IFDROP 5u
#define PCAPNG_OPT_ISB_USRDELIV 8u

/* Section Header block: head | u32 byte-order magic | u16 major | u16 minor |
   i64 section length | options | trailer. */
#define PCAPNG_BYTE_ORDER_MAGIC 0x1A2B3C4Du          /* as it reads in the section's own order */
#define PCAPNG_BYTE_ORDER_MAGIC_SWAPPED 0x4D3C2B1Au  /* as a big-endian section's reads little-endian */
#define PCAPNG_SHB_MAGIC_OFFSET 8u
#define PCAPNG_SHB_MAJOR_VERSION_OFFSET 12u
#define PCAPNG_SHB_MINOR_VERSION_OFFSET 14u
#define PCAPNG_SHB_SECTION_LENGTH_OFFSET 16u
#define PCAPNG_SHB_OPTIONS_OFFSET 24u
#define PCAPNG_SHB_MAJOR_VERSION 1u
#define PCAPNG_SHB_MINOR_VERSION 0u
#define PCAPNG_SHB_SECTION_LENGTH_NOT_GIVEN UINT64_MAX /* -1 as an i64 */
/* The head with the magic: what says a section's byte order. */
#define PCAPNG_SHB_HEAD_WITH_MAGIC_LENGTH 12u
/* The fixed fields a complete one holds, with head and trailer. */
#define PCAPNG_SHB_FIXED_BLOCK_LENGTH (PCAPNG_SHB_OPTIONS_OFFSET + PCAPNG_BLOCK_TRAILER_LENGTH) /* 28 */

/* Interface Description block: head | u16 link type | u16 reserved |
   u32 snap length | options | trailer. */
#define PCAPNG_IDB_LINK_TYPE_OFFSET 8u
#define PCAPNG_IDB_RESERVED_OFFSET 10u
#define PCAPNG_IDB_SNAP_LENGTH_OFFSET 12u
#define PCAPNG_IDB_OPTIONS_OFFSET 16u
/* The fixed fields a complete one holds, with head and trailer. */
#define PCAPNG_IDB_FIXED_BLOCK_LENGTH (PCAPNG_IDB_OPTIONS_OFFSET + PCAPNG_BLOCK_TRAILER_LENGTH) /* 20 */
/* The shortest the library's reader reads: head and fixed fields; it never
   compares the trailing length, so it does not count it. */
#define PCAPNG_IDB_LEAST_READ_LENGTH PCAPNG_IDB_OPTIONS_OFFSET /* 16 */

/* Enhanced Packet block: head | u32 interface id | u32 time stamp high |
   u32 time stamp low | u32 captured length | u32 original length | data |
   zeros to 4 | options | trailer. The obsolete Packet block has the same
   layout but for a u16 interface id and a u16 drop count in its place. */
#define PCAPNG_EPB_INTERFACE_ID_OFFSET 8u
#define PCAPNG_PB_DROPS_OFFSET 10u
#define PCAPNG_EPB_TIMESTAMP_HIGH_OFFSET 12u
#define PCAPNG_EPB_TIMESTAMP_LOW_OFFSET 16u
#define PCAPNG_EPB_CAPTURED_LENGTH_OFFSET 20u
#define PCAPNG_EPB_ORIGINAL_LENGTH_OFFSET 24u
#define PCAPNG_EPB_DATA_OFFSET 28u
#define PCAPNG_EPB_FIXED_BLOCK_LENGTH (PCAPNG_EPB_DATA_OFFSET + PCAPNG_BLOCK_TRAILER_LENGTH) /* 32 */
/* The shortest the library's reader reads: head and fixed fields. */
#define PCAPNG_EPB_LEAST_READ_LENGTH PCAPNG_EPB_DATA_OFFSET /* 28 */

/* Interface Statistics block: head | u32 interface id | u32 timestamp high |
   u32 timestamp low | options | trailer. */
#define PCAPNG_ISB_INTERFACE_ID_OFFSET 8u
#define PCAPNG_ISB_TIMESTAMP_HIGH_OFFSET 12u
#define PCAPNG_ISB_TIMESTAMP_LOW_OFFSET 16u
#define PCAPNG_ISB_OPTIONS_OFFSET 20u

/* Simple Packet block: head | u32 original length | data | trailer. */
#define PCAPNG_SPB_ORIGINAL_LENGTH_OFFSET 8u
#define PCAPNG_SPB_DATA_OFFSET 12u
#define PCAPNG_SPB_FIXED_BLOCK_LENGTH (PCAPNG_SPB_DATA_OFFSET + PCAPNG_BLOCK_TRAILER_LENGTH) /* 16 */

/* The longest block the library's reader takes. */
#define PCAPNG_MAX_BLOCK_LENGTH 0x7FFFFFFEu

/* Little-endian loads and stores: one memcpy each (no alignment assumed),
   and a byte swap on a big-endian host. The big-endian loads are for
   sections written big-endian by other programs. */
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
#define PCAPNG_HOST_IS_BIG_ENDIAN 1
#else
#define PCAPNG_HOST_IS_BIG_ENDIAN 0
#endif

static inline uint16_t pcapng_load_le16(const uint8_t *in) {
    uint16_t value;
    memcpy(&value, in, sizeof value);
    return PCAPNG_HOST_IS_BIG_ENDIAN ? __builtin_bswap16(value) : value;
}

static inline uint32_t pcapng_load_le32(const uint8_t *in) {
    uint32_t value;
    memcpy(&value, in, sizeof value);
    return PCAPNG_HOST_IS_BIG_ENDIAN ? __builtin_bswap32(value) : value;
}

static inline uint64_t pcapng_load_le64(const uint8_t *in) {
    uint64_t value;
    memcpy(&value, in, sizeof value);
    return PCAPNG_HOST_IS_BIG_ENDIAN ? __builtin_bswap64(value) : value;
}

static inline uint16_t pcapng_load_be16(const uint8_t *in) {
    uint16_t value;
    memcpy(&value, in, sizeof value);
    return PCAPNG_HOST_IS_BIG_ENDIAN ? value : __builtin_bswap16(value);
}

static inline uint32_t pcapng_load_be32(const uint8_t *in) {
    uint32_t value;
    memcpy(&value, in, sizeof value);
    return PCAPNG_HOST_IS_BIG_ENDIAN ? value : __builtin_bswap32(value);
}

static inline void pcapng_store_le16(uint8_t *out, uint16_t value) {
    if (PCAPNG_HOST_IS_BIG_ENDIAN) value = __builtin_bswap16(value);
    memcpy(out, &value, sizeof value);
}

static inline void pcapng_store_le32(uint8_t *out, uint32_t value) {
    if (PCAPNG_HOST_IS_BIG_ENDIAN) value = __builtin_bswap32(value);
    memcpy(out, &value, sizeof value);
}

static inline void pcapng_store_le64(uint8_t *out, uint64_t value) {
    if (PCAPNG_HOST_IS_BIG_ENDIAN) value = __builtin_bswap64(value);
    memcpy(out, &value, sizeof value);
}

#endif /* TINYPCAPNG_FORMAT_PCAPNG_FORMAT_H */
