// SPDX-License-Identifier: BSD-2-Clause
// Arguments the writers refuse: each is turned down before the first byte,
// leaving the file and the count as they were.

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <string>

#include "support/test_support.h"
#include "tinypcapng.h"

using test_support::ByteBuilder;
using test_support::read_file;
using test_support::ScratchDir;

namespace {

// Checks both sides of the writers' argument limits. The first test sends a table of bad calls
// through one open handle that already holds a section header, comparing the return value and the
// count after each call and the file's length once it is closed. The second writes the longest
// allowed packet to a handle of its own, which brings the count so near the 32-bit limit that even
// a section header is refused.
TEST(WriterRefusals, RefusedCallsWriteNothing) {
    static const std::uint8_t one_byte[1] = {0x55}; // reading past it trips the sanitizers
    // One byte more than a 16-bit length field can hold: 65536 would be stored as 0, and the
    // 100000 below as 34464.
    const std::string long_name(65536, 'x');
    const std::string longer_name(100000, 'x');
    const auto packet = [](std::uint32_t captured) {
        return pcapng_packet_header{1, 2, captured, captured};
    };
    // Valid in itself, so the null and direction cases that use it have just one reason to be
    // refused.
    const pcapng_packet_header small = packet(1);
    const pcapng_packet_header too_long = packet(PCAPNG_MAX_CAPTURED_LENGTH + 1);
    const pcapng_packet_header wraps = packet(0xFFFFFFFF); // 44 + 2^32 wraps to 44 in 32 bits
    // 0xFFFFFFD5 is 2^32 - 43; three bytes of padding make it 2^32 - 40, and the 44 bytes of
    // framing then wrap the total to 4.
    const pcapng_packet_header wraps_high = packet(0xFFFFFFD5);

    struct Case {
        const char *what;
        std::function<int(pcapng_file_handle *)> call;
        // Kept per case because the writers differ: the section writer fails with 0, the other two
        // with -1.
        int failure;
    };
    const Case cases[] = {
        {"section, null handle", [](pcapng_file_handle *) { return pcapng_write_section_block(nullptr); }, 0},
        {"interface, null handle",
         [](pcapng_file_handle *) { return pcapng_write_interface_block(nullptr, "eth0", 1, 0); }, -1},
        {"interface, null name", [](pcapng_file_handle *h) { return pcapng_write_interface_block(h, nullptr, 1, 0); }, -1},
        {"interface, empty name", [](pcapng_file_handle *h) { return pcapng_write_interface_block(h, "", 1, 0); }, -1},
        {"interface, 65536-byte name",
         [&](pcapng_file_handle *h) { return pcapng_write_interface_block(h, long_name.c_str(), 1, 0); }, -1},
        {"interface, 100000-byte name",
         [&](pcapng_file_handle *h) { return pcapng_write_interface_block(h, longer_name.c_str(), 1, 0); }, -1},
        {"packet, null handle",
         [&](pcapng_file_handle *) { return pcapng_write_enhanced_packet_block(nullptr, one_byte, &small, 0, 0); }, -1},
        {"packet, null data",
         [&](pcapng_file_handle *h) { return pcapng_write_enhanced_packet_block(h, nullptr, &small, 0, 0); }, -1},
        {"packet, null header",
         [&](pcapng_file_handle *h) { return pcapng_write_enhanced_packet_block(h, one_byte, nullptr, 0, 0); }, -1},
        {"packet, direction 3",
         [&](pcapng_file_handle *h) { return pcapng_write_enhanced_packet_block(h, one_byte, &small, 3, 0); }, -1},
        {"packet, direction 0xFFFFFFFF",
         [&](pcapng_file_handle *h) { return pcapng_write_enhanced_packet_block(h, one_byte, &small, 0xFFFFFFFF, 0); }, -1},
        {"packet, block longer than a reader accepts",
         [&](pcapng_file_handle *h) { return pcapng_write_enhanced_packet_block(h, one_byte, &too_long, 0, 0); }, -1},
        {"packet, block length wrapping 32 bits",
         [&](pcapng_file_handle *h) { return pcapng_write_enhanced_packet_block(h, one_byte, &wraps, 0, 0); }, -1},
        {"packet, block length wrapping 32 bits (2)",
         [&](pcapng_file_handle *h) { return pcapng_write_enhanced_packet_block(h, one_byte, &wraps_high, 0, 0); }, -1},
    };

    ScratchDir dir;
    const std::string path = dir.path("refusals");
    pcapng_file_handle *handle = pcapng_file_open(path.c_str(), 0);
    ASSERT_NE(handle, nullptr);
    // Gives the count a nonzero start, so a refusal that reset it would show as well as one that
    // advanced it.
    ASSERT_EQ(pcapng_write_section_block(handle), 1);
    for (const auto &c : cases) {
        EXPECT_EQ(c.call(handle), c.failure) << c.what;
        EXPECT_EQ(handle->size, 28) << c.what;
    }
    pcapng_file_close(handle);
    // Read after the close, when buffered bytes have reached the file, so this also catches bytes
    // written without being counted.
    EXPECT_EQ(read_file(path).size(), 28u) << "only the section header reached the file";
}

// The longest packet a reader accepts is written whole. Its bytes come from
// untouched anonymous memory and go to /dev/null, so nothing is really copied.
TEST(WriterRefusals, LongestReadablePacketIsAcceptedAndFillsTheCount) {
    const std::size_t length = PCAPNG_MAX_CAPTURED_LENGTH;
    // Untouched pages read as zeros, and MAP_NORESERVE asks for no swap space to be set aside for
    // them.
    void *data = mmap(nullptr, length, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (data == MAP_FAILED) GTEST_SKIP() << "no room for a 2 GiB mapping in this address space";
    pcapng_file_handle *handle = pcapng_file_open("/dev/null", 0);
    ASSERT_NE(handle, nullptr);
    const pcapng_packet_header header = {0, 0, PCAPNG_MAX_CAPTURED_LENGTH, PCAPNG_MAX_CAPTURED_LENGTH};
    EXPECT_EQ(pcapng_write_enhanced_packet_block(handle, data, &header, 1, 0), 0);
    // The sum is 2147483644, three below INT32_MAX, so it still fits the signed 32-bit count.
    EXPECT_EQ(handle->size, 44 + 2147483600);
    EXPECT_EQ(pcapng_write_section_block(handle), 0) << "28 more bytes would pass INT32_MAX";
    // The refused section header must leave the count where the packet put it.
    EXPECT_EQ(handle->size, 44 + 2147483600);
    pcapng_file_close(handle);
    munmap(data, length);
}

} // namespace
