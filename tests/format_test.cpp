// SPDX-License-Identifier: BSD-2-Clause
// The little-endian helpers and the padding rule every layout relies on.

#include <gtest/gtest.h>

#include <cstdint>

#include "format/block_layout.h"
#include "format/byte_order.h"

namespace {

// The exclusive or gives 0x1B2F3E4E, four different bytes, so a store in the wrong order shows at
// either end: 0x4E must come first and 0x1B last.
TEST(Format, StoresAreLittleEndianOnEveryHost) {
    std::uint8_t bytes[8] = {};
    pcapng::store_le16(bytes, 0x0102);
    EXPECT_EQ(bytes[0], 0x02);
    EXPECT_EQ(bytes[1], 0x01);
    pcapng::store_le32(bytes, 0x0A0D0D0A ^ 0x11223344);
    EXPECT_EQ(bytes[0], 0x4E);
    EXPECT_EQ(bytes[3], 0x1B);
    // Leaves the bytes 08 07 06 05 04 03 02 01, so the loads below at offsets 4 and 6 read the
    // high parts, 0x01020304 and 0x0102.
    pcapng::store_le64(bytes, 0x0102030405060708ull);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(bytes[i], 8 - i);
    EXPECT_EQ(pcapng::load_le64(bytes), 0x0102030405060708ull);
    EXPECT_EQ(pcapng::load_le32(bytes + 4), 0x01020304u);
    EXPECT_EQ(pcapng::load_le16(bytes + 6), 0x0102u);
}

TEST(Format, LoadsNeedNoAlignment) {
    // Each byte loaded has its top bit set, so one widened with its sign would spoil the bytes
    // above it.
    const std::uint8_t bytes[7] = {0, 0xFF, 0xFE, 0xFD, 0xFC, 0xFB, 0};
    EXPECT_EQ(pcapng::load_le32(bytes + 1), 0xFCFDFEFFu);
    EXPECT_EQ(pcapng::load_le16(bytes + 3), 0xFCFDu);
}

TEST(Format, PaddingToFour) {
    const struct {
        // The fields are 64 bits wide because 0xFFFFFFFD rounds up to 0x100000000, which 32 bits
        // would wrap to 0.
        std::uint64_t length, padding, rounded;
    } cases[] = {{0, 0, 0}, {1, 3, 4}, {2, 2, 4}, {3, 1, 4}, {4, 0, 4}, {61, 3, 64},
                 {0xFFFFFFFC, 0, 0xFFFFFFFC}, {0xFFFFFFFD, 3, 0x100000000}, {0xFFFFFFFF, 1, 0x100000000}};
    for (const auto &c : cases) {
        EXPECT_EQ(pcapng::padding_to_4(c.length), c.padding) << c.length;
        EXPECT_EQ(pcapng::round_up_to_4(c.length), c.rounded) << c.length;
    }
}

} // namespace
