/* SPDX-License-Identifier: BSD-2-Clause */
// Little-endian loads and stores for file fields.
//
// pcapng sections carry their own byte order; this library always writes and
// reads little-endian, whatever the host. Every multi-byte field goes through
// these helpers, the C++ names of pcapng_format.h's (which the print
// program's filter uses too): one memcpy each, which makes no alignment
// assumption about file data and compiles to a single load or store, plus a
// byte swap chosen at compile time on a big-endian host.
#ifndef TINYPCAPNG_FORMAT_BYTE_ORDER_H
#define TINYPCAPNG_FORMAT_BYTE_ORDER_H

#include <bit>
#include <cstdint>

#include "format/pcapng_format.h"

namespace pcapng {

static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big,
              "hosts are little- or big-endian");
static_assert((PCAPNG_HOST_IS_BIG_ENDIAN != 0) == (std::endian::native == std::endian::big),
              "pcapng_format.h sees the host's byte order as C++ does");

inline void store_le16(std::uint8_t *out, std::uint16_t value) { pcapng_store_le16(out, value); }
inline void store_le32(std::uint8_t *out, std::uint32_t value) { pcapng_store_le32(out, value); }
inline void store_le64(std::uint8_t *out, std::uint64_t value) { pcapng_store_le64(out, value); }
inline std::uint16_t load_le16(const std::uint8_t *in) { return pcapng_load_le16(in); }
inline std::uint32_t load_le32(const std::uint8_t *in) { return pcapng_load_le32(in); }
inline std::uint64_t load_le64(const std::uint8_t *in) { return pcapng_load_le64(in); }

} // namespace pcapng

#endif // TINYPCAPNG_FORMAT_BYTE_ORDER_H
