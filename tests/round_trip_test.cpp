// SPDX-License-Identifier: BSD-2-Clause
// Whatever the writers produce, the reader gives back: seeded random
// sequences of sections, interfaces and packets, compared field by field.
// Fixed seeds by default; a failure prints its seed, TINYPCAPNG_SEED=N
// reruns that one and TINYPCAPNG_SEED=random tries a fresh one.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "support/capture_builder.h"
#include "support/test_support.h"
#include "tinypcapng.h"

using namespace test_support;

namespace {

// Seeded random draws drive the writer through a whole capture, and next to each packet written,
// the record that the reader should hand back is built from the same values. The test then reads
// the file through a callback that collects packets, and compares both lists in order. Interface
// names and link types are never compared on their own: they show up only through the packets that
// refer to them. A second, fixed pair of files checks that nothing carries over from one read to
// the next.
struct Interface {
    std::string name;
    std::uint16_t link_type;
};

// Writes a random capture to path and returns what a reader must deliver.
std::vector<Delivered> write_random_capture(const std::string &path, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    // Both bounds are inclusive. Each call advances the shared generator, so adding, removing or
    // moving a draw changes everything a seed produces after it.
    const auto uniform = [&](std::uint64_t low, std::uint64_t high) {
        return std::uniform_int_distribution<std::uint64_t>(low, high)(rng);
    };
    std::vector<Delivered> expected;
    pcapng_file_handle *handle = pcapng_file_open(path.c_str(), 0);
    EXPECT_NE(handle, nullptr);
    const std::uint64_t sections = uniform(1, 3);
    for (std::uint64_t s = 0; s < sections; ++s) {
        EXPECT_EQ(pcapng_write_section_block(handle), 1);
        // The list starts anew in each section, so ids count from 0 again. It may be empty, which
        // leaves that section's packets with no interface to refer to.
        std::vector<Interface> interfaces(uniform(0, 10));
        for (Interface &i : interfaces) {
            // One name in ten is long, 100 to 400 bytes; the rest have 1 to 16.
            const std::size_t length = uniform(0, 9) == 0 ? uniform(100, 400) : uniform(1, 16);
            // Zero is left out because the name is passed as a C string and would end there, while
            // the expected name would go on.
            for (std::size_t k = 0; k < length; ++k) i.name += static_cast<char>(uniform(1, 255));
            i.link_type = static_cast<std::uint16_t>(uniform(0, 65535));
            EXPECT_EQ(pcapng_write_interface_block(handle, i.name.c_str(), i.link_type,
                                                   static_cast<std::uint32_t>(uniform(0, UINT32_MAX))),
                      0);
        }
        const std::uint64_t packets = uniform(0, 40);
        for (std::uint64_t p = 0; p < packets; ++p) {
            // Of 20 classes, 0 gives a packet of at least 65536 bytes, 1 to 7 give 0 to 8 bytes,
            // and 8 to 19 give 9 to 1600.
            const std::uint64_t size_class = uniform(0, 19);
            const auto captured = static_cast<std::uint32_t>(size_class == 0   ? uniform(65536, 200000)
                                                             : size_class < 8 ? uniform(0, 8)
                                                                              : uniform(9, 1600));
            Bytes data(captured);
            for (auto &byte : data) byte = static_cast<std::uint8_t>(rng());
            // One packet in eight draws its id from 0 to 20 whatever the section holds: with 3
            // interfaces, 3 to 20 match none. The check for an empty list keeps size() - 1 from
            // wrapping around.
            const auto interface_id = static_cast<std::uint32_t>(
                uniform(0, 7) == 0 ? uniform(0, 20) : uniform(0, interfaces.empty() ? 0 : interfaces.size() - 1));
            const auto original = static_cast<std::uint32_t>(captured + uniform(0, 3) * uniform(0, 1000));
            const auto direction = static_cast<std::uint32_t>(uniform(0, 2));
            // Seconds above INT32_MAX turn negative here, and the cast back to unsigned below
            // restores them: 4294967295 is written as -1 and expected as 4294967295.
            const pcapng_packet_header header = {static_cast<std::int32_t>(uniform(0, UINT32_MAX)),
                                                 static_cast<std::int32_t>(uniform(0, 999999)), captured, original};
            // An empty vector's data() may be null, so a packet of no bytes gets a valid pointer
            // instead.
            const std::uint8_t empty = 0;
            EXPECT_EQ(pcapng_write_enhanced_packet_block(handle, data.empty() ? &empty : data.data(), &header,
                                                         direction, interface_id),
                      0);
            Delivered d;
            // With an unknown id the packet is still expected, its link type and name left as
            // Delivered initializes them.
            if (interface_id < interfaces.size()) {
                d.link_type = interfaces[interface_id].link_type;
                d.interface_name = interfaces[interface_id].name;
            }
            d.original_length = original;
            d.captured_length = captured;
            // Moved only after the write above has used the bytes.
            d.data = std::move(data);
            d.ts_sec = static_cast<std::uint32_t>(header.ts_sec);
            d.ts_usec = static_cast<std::uint32_t>(header.ts_usec);
            d.flags = direction;
            expected.push_back(std::move(d));
        }
    }
    pcapng_file_close(handle);
    return expected;
}

std::vector<std::uint64_t> seeds() {
    std::vector<std::uint64_t> list;
    for (std::uint64_t s = 1; s <= 41; ++s) list.push_back(s);
    return test_seeds(list);
}

TEST(RoundTrip, RandomCapturesReadBackExactly) {
    ScratchDir dir;
    const std::string path = dir.path("random.pcapng");
    for (std::uint64_t seed : seeds()) {
        SCOPED_TRACE(testing::Message() << "TINYPCAPNG_SEED=" << seed);
        const std::vector<Delivered> expected = write_random_capture(path, seed);
        std::vector<Delivered> delivered;
        ASSERT_EQ(pcapng_file_read(path.c_str(), collect_packet, &delivered), 0);
        // The sizes must match before the loop indexes both lists.
        ASSERT_EQ(delivered.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(delivered[i], expected[i]) << "packet " << i;
    }
}

// The interface table is emptied when a read ends: a file without interface
// blocks, read after one with them, sees no interface at all.
TEST(RoundTrip, NoInterfaceOutlivesItsRead) {
    ScratchDir dir;
    const std::string with = dir.path("with-interfaces.pcapng");
    const std::string without = dir.path("packets-only.pcapng");
    pcapng_file_handle *handle = pcapng_file_open(with.c_str(), 0);
    ASSERT_NE(handle, nullptr);
    const Bytes data = {1, 2, 3};
    const pcapng_packet_header header = {7, 8, 3, 3};
    ASSERT_EQ(pcapng_write_section_block(handle), 1);
    ASSERT_EQ(pcapng_write_interface_block(handle, "eth0", 1, 65535), 0);
    ASSERT_EQ(pcapng_write_enhanced_packet_block(handle, data.data(), &header, 1, 0), 0);
    pcapng_file_close(handle);
    handle = pcapng_file_open(without.c_str(), 0);
    ASSERT_NE(handle, nullptr);
    // No section or interface block comes first, and the id is 0, the one "eth0" had in the other
    // file: a leftover entry would show up as that name and link type 1.
    ASSERT_EQ(pcapng_write_enhanced_packet_block(handle, data.data(), &header, 2, 0), 0);
    pcapng_file_close(handle);

    std::vector<Delivered> first, second;
    ASSERT_EQ(pcapng_file_read(with.c_str(), collect_packet, &first), 0);
    ASSERT_EQ(pcapng_file_read(without.c_str(), collect_packet, &second), 0);
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(first[0].interface_name, std::optional<std::string>("eth0"));
    EXPECT_EQ(first[0].link_type, 1u);
    EXPECT_EQ(second[0].interface_name, std::nullopt);
    EXPECT_EQ(second[0].link_type, 0u);
    EXPECT_EQ(second[0].flags, 2u);
}

} // namespace
