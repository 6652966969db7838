/* SPDX-License-Identifier: BSD-2-Clause */
// Little-endian loads and stores for file fields.
//
// pcapng sections carry their own byte order; this library always writes and
// reads little-endian, whatever the host. Every multi-byte field goes through
// these helpers. Each is one memcpy, which makes no alignment assumption
// about file data and compiles to a single load or store, plus a byte swap
// chosen at compile time on a big-endian host: no branches, no per-byte
// shifts.
#ifndef TINYPCAPNG_FORMAT_BYTE_ORDER_H
#define TINYPCAPNG_FORMAT_BYTE_ORDER_H

#include <bit>
#include <cstdint>
#include <cstring>

namespace pcapng {

static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big,
              "hosts are little- or big-endian");

// value in little-endian byte order, or back: the swap is its own inverse.
constexpr std::uint16_t to_little_endian(std::uint16_t value) {
    if constexpr (std::endian::native == std::endian::little) return value;
    return __builtin_bswap16(value);
}
constexpr std::uint32_t to_little_endian(std::uint32_t value) {
    if constexpr (std::endian::native == std::endian::little) return value;
    return __builtin_bswap32(value);
}
constexpr std::uint64_t to_little_endian(std::uint64_t value) {
    if constexpr (std::endian::native == std::endian::little) return value;
    return __builtin_bswap64(value);
}

inline void store_le16(std::uint8_t *out, std::uint16_t value) {
    value = to_little_endian(value);
    std::memcpy(out, &value, sizeof value);
}

inline void store_le32(std::uint8_t *out, std::uint32_t value) {
    value = to_little_endian(value);
    std::memcpy(out, &value, sizeof value);
}

inline void store_le64(std::uint8_t *out, std::uint64_t value) {
    value = to_little_endian(value);
    std::memcpy(out, &value, sizeof value);
}

inline std::uint16_t load_le16(const std::uint8_t *in) {
    std::uint16_t value;
    std::memcpy(&value, in, sizeof value);
    return to_little_endian(value);
}

inline std::uint32_t load_le32(const std::uint8_t *in) {
    std::uint32_t value;
    std::memcpy(&value, in, sizeof value);
    return to_little_endian(value);
}

inline std::uint64_t load_le64(const std::uint8_t *in) {
    std::uint64_t value;
    std::memcpy(&value, in, sizeof value);
    return to_little_endian(value);
}

} // namespace pcapng

#endif // TINYPCAPNG_FORMAT_BYTE_ORDER_H
