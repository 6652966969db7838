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

// floor(x * 10^6 / 2^shift), for shift 0..127; below 32, x must be less than
// 2^shift. x * 10^6 may need 84 bits, so for larger shifts it is taken as
// high * 2^32 + low, whose two products with 10^6 each fit in 52 bits.
constexpr std::uint64_t binary_fraction_to_microseconds(std::uint64_t x, unsigned shift) {
    if (shift < 32) return (x * kMicrosecondsPerSecond) >> shift; // below 2^52
    const std::uint64_t high = (x >> 32) * kMicrosecondsPerSecond;
    const std::uint64_t low = (x & 0xFFFFFFFFu) * kMicrosecondsPerSecond;
    // floor(x * 10^6 / 2^32), below 2^53; then the rest of the shift.
    const std::uint64_t in_units_of_2_32 = high + (low >> 32);
    return shift - 32 < 64 ? in_units_of_2_32 >> (shift - 32) : 0;
}

// count at tsresol (an if_tsresol byte, any of its 256 values).
constexpr timestamp_split split_timestamp(std::uint64_t count, std::uint8_t tsresol) {
    const unsigned n = tsresol & kTsresolExponentMask;
    if ((tsresol & kTsresolBinaryBase) != 0) {
        if (n >= 64) return {0, static_cast<std::uint32_t>(binary_fraction_to_microseconds(count, n))};
        const std::uint64_t fraction = count & ((std::uint64_t{1} << n) - 1);
        return {count >> n, static_cast<std::uint32_t>(binary_fraction_to_microseconds(fraction, n))};
    }
    if (n >= 6) {
        // The count in microseconds, floor(count / 10^(n - 6)), then split:
        // the floor of a floor is the floor of the whole quotient. From
        // 10^-26 on, 10^(n - 6) passes 2^64 and no count reaches a microsecond.
        const unsigned divisor_exponent = n - 6;
        const std::uint64_t microseconds =
            divisor_exponent <= kLargestPowerOfTen ? count / power_of_ten(divisor_exponent) : 0;
        return {microseconds / kMicrosecondsPerSecond,
                static_cast<std::uint32_t>(microseconds % kMicrosecondsPerSecond)};
    }
    // Units of 10^-n s for n < 6: the rest, below 10^n, times 10^(6 - n).
    const std::uint64_t units_per_second = power_of_ten(n);
    const std::uint64_t seconds = count / units_per_second;
    return {seconds, static_cast<std::uint32_t>((count - seconds * units_per_second) * power_of_ten(6 - n))};
}

} // namespace pcapng

#endif // TINYPCAPNG_READER_TIMESTAMP_H
