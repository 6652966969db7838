// Little-endian loads and stores for file fields.
//
// pcapng sections carry their own byte order; this library always writes and
// reads little-endian, whatever the host. Every multi-byte field goes through
// these helpers, by shifts on single bytes, so there is no alignment
// assumption about file data and a big-endian host produces the same bytes.
#ifndef TINYPCAPNG_FORMAT_BYTE_ORDER_H
#define TINYPCAPNG_FORMAT_BYTE_ORDER_H

#include <cstdint>

namespace pcapng {

inline void store_le16(std::uint8_t *out, std::uint16_t value) {
    out[0] = static_cast<std::uint8_t>(value);
    out[1] = static_cast<std::uint8_t>(value >> 8);
}

inline void store_le32(std::uint8_t *out, std::uint32_t value) {
    out[0] = static_cast<std::uint8_t>(value);
    out[1] = static_cast<std::uint8_t>(value >> 8);
    out[2] = static_cast<std::uint8_t>(value >> 16);
    out[3] = static_cast<std::uint8_t>(value >> 24);
}

inline void store_le64(std::uint8_t *out, std::uint64_t value) {
    store_le32(out, static_cast<std::uint32_t>(value));
    store_le32(out + 4, static_cast<std::uint32_t>(value >> 32));
}

inline std::uint16_t load_le16(const std::uint8_t *in) {
    return static_cast<std::uint16_t>(in[0] | (in[1] << 8));
}

inline std::uint32_t load_le32(const std::uint8_t *in) {
    return static_cast<std::uint32_t>(in[0]) |
           (static_cast<std::uint32_t>(in[1]) << 8) |
           (static_cast<std::uint32_t>(in[2]) << 16) |
           (static_cast<std::uint32_t>(in[3]) << 24);
}

inline std::uint64_t load_le64(const std::uint8_t *in) {
    return static_cast<std::uint64_t>(load_le32(in)) |
           (static_cast<std::uint64_t>(load_le32(in + 4)) << 32);
}

} // namespace pcapng

#endif // TINYPCAPNG_FORMAT_BYTE_ORDER_H
