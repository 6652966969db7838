/* SPDX-License-Identifier: BSD-2-Clause */
// An Enhanced Packet Block's timestamp, a 64-bit count of the units its
// interface's if_tsresol names, as whole seconds and microseconds.
//
// Every if_tsresol a file can state is converted, 10^0 to 10^-127 and 2^0 to
// 2^-127, in 64-bit arithmetic that cannot overflow. Sub-microsecond digits
// are cut, not rounded. A unit so fine that 10^n or 2^n does not fit in 64
// bits (10^-20 and finer, 2^-64 and finer) is converted exactly too: every
// count is then less than one second, so the seconds are 0 and the
// microseconds floor(count * 10^6 / 10^n) or floor(count * 10^6 / 2^n).
#ifndef TINYPCAPNG_READER_TIMESTAMP_H
#define TINYPCAPNG_READER_TIMESTAMP_H

#include <cstdint>

#include "format/block_layout.h"

namespace pcapng {

struct timestamp_split {
    std::uint64_t seconds;
    std::uint32_t microseconds; // 0..999999
};

// 10^19 is the largest power of ten below 2^64.
inline constexpr unsigned kLargestPowerOfTen = 19;

// 10^k for k <= kLargestPowerOfTen.
constexpr std::uint64_t power_of_ten(unsigned k) {
    std::uint64_t power = 1;
    while (k-- > 0)
        power *= 10;
    return power;
}

// floor(x * 10^6 / 2^64), below 10^6: x * 10^6 needs up to 84 bits, so x
// is taken as high * 2^32 + low, whose products with 10^6 each fit in 52
// bits, and the floor of a floor is the floor of the whole quotient.
constexpr std::uint32_t microseconds_of_64_bit_fraction(std::uint64_t x) {
    const std::uint64_t high = (x >> 32) * kMicrosecondsPerSecond;
    const std::uint64_t low = (x & 0xFFFFFFFFu) * kMicrosecondsPerSecond;
    return static_cast<std::uint32_t>((high + (low >> 32)) >> 32);
}

// count at tsresol (an if_tsresol byte, any of its 256 values).
constexpr timestamp_split split_timestamp(std::uint64_t count, std::uint8_t tsresol) {
    const unsigned n = tsresol & kTsresolExponentMask;
    if ((tsresol & kTsresolBinaryBase) != 0) {
        if (n < 64) {
            // The low n bits, the part of a second, moved to the top: the
            // same part in units of 2^-64 s (two shifts, as n may be 0).
            const std::uint64_t fraction = (count << 1) << (63 - n);
            return {count >> n, microseconds_of_64_bit_fraction(fraction)};
        }
        // From 2^-64 on no count reaches a second: count * 10^6 / 2^64,
        // below 2^20, then the rest of the shift.
        const unsigned rest = n - 64;
        return {0, rest < 32 ? microseconds_of_64_bit_fraction(count) >> rest : 0};
    }
    // One division: by 10^n for units of 10^0 to 10^-5 s, giving whole
    // seconds; by 10^(n - 6) for finer ones, giving whole microseconds, which
    // are then split (the floor of a floor is the floor of the whole
    // quotient). From 10^-26 on, 10^(n - 6) passes 2^64 and no count reaches
    // a microsecond.
    const bool coarse = n < 6;
    const unsigned exponent = coarse ? n : n - 6;
    if (exponent > kLargestPowerOfTen) return {0, 0};
    const std::uint64_t divisor = power_of_ten(exponent);
    const std::uint64_t quotient = count / divisor;
    if (coarse) {
        // The rest is below 10^n; times 10^(6 - n), below 10^6.
        const std::uint64_t rest = count - quotient * divisor;
        return {quotient, static_cast<std::uint32_t>(rest * power_of_ten(6 - n))};
    }
    const std::uint64_t seconds = quotient / kMicrosecondsPerSecond;
    return {seconds, static_cast<std::uint32_t>(quotient - seconds * kMicrosecondsPerSecond)};
}

} // namespace pcapng

#endif // TINYPCAPNG_READER_TIMESTAMP_H
