// SPDX-License-Identifier: BSD-2-Clause
// Exact bytes of every block the writers produce, and the handle's size after
// each write.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "support/capture_builder.h"
#include "support/test_support.h"
#include "tinypcapng.h"

using test_support::ByteBuilder;
using test_support::Bytes;
using test_support::from_hex;
using test_support::section_header_block;
using test_support::to_hex;

namespace {

class WriterBytes : public ::testing::Test {
  protected:
    void SetUp() override {
        path_ = scratch_.path("out.pcapng");
        handle_ = pcapng_file_open(path_.c_str(), 0);
        ASSERT_NE(handle_, nullptr);
    }
    void TearDown() override { pcapng_file_close(handle_); }
    Bytes close_and_read() {
        pcapng_file_close(handle_);
        handle_ = nullptr;
        return test_support::read_file(path_);
    }

    test_support::ScratchDir scratch_;
    std::string path_;
    pcapng_file_handle *handle_ = nullptr;
};

TEST_F(WriterBytes, SectionHeaderBlock) {
    EXPECT_EQ(pcapng_write_section_block(handle_), 1);
    EXPECT_EQ(handle_->size, 28);
    EXPECT_EQ(to_hex(close_and_read()), to_hex(section_header_block()));
}

struct InterfaceCase {
    const char *name;
    int link_type;
    std::uint32_t snap_length;
    const char *expected_hex;
};

const InterfaceCase kInterfaceCases[] = {
    // One-byte name: three zero bytes of padding.
    {"a", 1, 65535,
     "01000000 28000000 0100 0000 ffff0000 0200 0100 61000000 0900 0100 06000000 00000000 28000000"},
    // Four-byte name: no padding, 40 bytes.
    {"eth0", 1, 262144,
     "01000000 28000000 0100 0000 00000400 0200 0400 65746830 0900 0100 06000000 00000000 28000000"},
    // Five-byte name: 44 bytes, the name followed by three zeros.
    {"wlan0", 127, 2048,
     "01000000 2c000000 7f00 0000 00080000 0200 0500 776c616e 30000000 0900 0100 06000000 00000000 "
     "2c000000"},
    // Only the low 16 bits of the link type are written.
    {"lo", 0x1FFFF, 0xFFFFFFFF,
     "01000000 28000000 ffff 0000 ffffffff 0200 0200 6c6f0000 0900 0100 06000000 00000000 28000000"},
};

TEST_F(WriterBytes, InterfaceDescriptionBlocks) {
    ByteBuilder expected;
    for (const auto &c : kInterfaceCases) {
        SCOPED_TRACE(c.name);
        const Bytes block = from_hex(c.expected_hex);
        EXPECT_EQ(pcapng_write_interface_block(handle_, c.name, c.link_type, c.snap_length), 0);
        expected.raw(block);
        EXPECT_EQ(handle_->size, static_cast<std::int32_t>(expected.size()));
    }
    EXPECT_EQ(to_hex(close_and_read()), to_hex(expected.bytes()));
}

struct PacketCase {
    std::uint32_t interface_id;
    std::uint32_t ts_sec; // the field's 32 bits, as a host with an unsigned or a 64-bit time puts them there
    std::int32_t ts_usec;
    std::uint32_t captured, original, direction;
    std::uint32_t ts_high, ts_low; // the microsecond count as written
    std::uint32_t total, padding;
};

const PacketCase kPacketCases[] = {
    // An empty packet still makes a complete 44-byte block.
    {0, 1, 500000, 0, 0, 0, 0, 1500000, 44, 0},
    {1, 5000, 0, 1, 1, 1, 1, 705032704, 48, 3},
    // The seconds are unsigned, 1970 to 2106: the last second of 2038-01-19
    // 03:14:07 carries into the high word at the next, and all 32 bits set
    // are 2106-02-07 06:28:15, not a second before 1970.
    {0, 0x7FFFFFFF, 999999, 3, 3, 1, 0x0007A11F, 0xFFFFFFFF, 48, 1},
    {0, 0x80000000, 0, 4, 4, 1, 0x0007A120, 0x00000000, 48, 0},
    {0, 0xFFFFFFFE, 0, 5, 5, 1, 0x000F423F, 0xFFE17B80, 52, 3},
    {0, 0xFFFFFFFF, 0, 60, 60, 2, 0x000F423F, 0xFFF0BDC0, 104, 0},
    // Microseconds outside 0..999999 enter the sum unchanged, as signed
    // values, past either end of the seconds too.
    {2, 5, -1, 61, 1514, 1, 0, 4999999, 108, 3},
    {0, 0x80000000, -1, 1, 1, 0, 0x0007A11F, 0xFFFFFFFF, 48, 3},
    {0, 0, -1, 2, 2, 0, 0xFFFFFFFF, 0xFFFFFFFF, 48, 2},
    {0, 1, 1000000, 2, 1, 0, 0, 2000000, 48, 2}, // original < captured: written as given
    {9, 1700000000, 123456, 4, 4, 2, 0x00060A24, 0x18202240, 48, 0},
};

Bytes packet_data(std::uint32_t length) {
    Bytes data(length);
    for (std::uint32_t i = 0; i < length; ++i) data[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return data;
}

TEST_F(WriterBytes, EnhancedPacketBlocks) {
    ByteBuilder expected;
    for (const auto &c : kPacketCases) {
        SCOPED_TRACE(testing::Message() << "captured " << c.captured << " ts " << c.ts_sec << "."
                                        << c.ts_usec);
        const Bytes data = packet_data(c.captured);
        const pcapng_packet_header header = {static_cast<std::int32_t>(c.ts_sec), c.ts_usec, c.captured, c.original};
        // A non-null pointer even for an empty packet.
        const std::uint8_t dummy = 0;
        const void *bytes = data.empty() ? &dummy : data.data();
        EXPECT_EQ(pcapng_write_enhanced_packet_block(handle_, bytes, &header, c.direction, c.interface_id), 0);
        expected.u32(6).u32(c.total).u32(c.interface_id).u32(c.ts_high).u32(c.ts_low)
            .u32(c.captured).u32(c.original).raw(data).zeros(c.padding)
            .u16(2).u16(4).u32(c.direction) // epb_flags: exactly the direction
            .u32(0)                         // opt_endofopt
            .u32(c.total);
        EXPECT_EQ(handle_->size, static_cast<std::int32_t>(expected.size()));
    }
    EXPECT_EQ(to_hex(close_and_read()), to_hex(expected.bytes()));
}

TEST_F(WriterBytes, LongestInterfaceNameIsFramedExactly) {
    const std::string name(65535, 'n');
    EXPECT_EQ(pcapng_write_interface_block(handle_, name.c_str(), 1, 0), 0);
    const std::uint32_t total = 36 + 65536;
    EXPECT_EQ(handle_->size, static_cast<std::int32_t>(total));
    const Bytes expected = ByteBuilder()
                               .u32(1).u32(total).u16(1).u16(0).u32(0)
                               .u16(2).u16(65535).str(name).zeros(1)
                               .hex("0900 0100 06000000 00000000").u32(total)
                               .bytes();
    EXPECT_TRUE(close_and_read() == expected);
}

TEST_F(WriterBytes, AppendedFileKeepsItsContentsAndCountsOnFromItsLength) {
    ASSERT_EQ(pcapng_write_section_block(handle_), 1);
    pcapng_file_close(handle_);
    handle_ = pcapng_file_open(path_.c_str(), 1);
    ASSERT_NE(handle_, nullptr);
    EXPECT_EQ(handle_->size, 28);
    EXPECT_EQ(pcapng_write_interface_block(handle_, "eth0", 1, 262144), 0);
    EXPECT_EQ(handle_->size, 68);
    EXPECT_EQ(to_hex(close_and_read()),
              to_hex(ByteBuilder().raw(section_header_block()).hex(kInterfaceCases[1].expected_hex).bytes()));
}

} // namespace
