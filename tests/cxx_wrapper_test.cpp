// SPDX-License-Identifier: BSD-2-Clause
// The C++ layer of tinypcapng.hpp: the same bytes as the C calls it wraps,
// one close per file whatever is moved, callables of any kind for reading,
// and failures reported as false.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "support/capture_builder.h"
#include "support/test_support.h"
#include "tinypcapng.hpp"

using namespace test_support;

namespace {

struct Packet {
    pcapng_packet_header header;
    tinypcapng::direction dir;
    std::uint32_t interface_id;
};
const Packet kPackets[] = {
    {{1700000000, 1, 60, 60}, tinypcapng::direction::inbound, 0},
    {{1700000000, 999999, 61, 1514}, tinypcapng::direction::outbound, 1},
    {{1700000001, 0, 0, 0}, tinypcapng::direction::unknown, 0},
    {{-5, 7, 3, 3}, tinypcapng::direction::outbound, 1},
};
const Bytes kFrame = [] {
    Bytes frame(64);
    for (std::size_t i = 0; i < frame.size(); ++i)
        frame[i] = static_cast<std::uint8_t>(i * 7);
    return frame;
}();

// Interfaces and packets, a size check, then a cut of the last packet and one
// more packet; the sizes after each step are recorded.
std::vector<std::int32_t> write_with_c(const std::string &path) {
    std::vector<std::int32_t> sizes;
    pcapng_file_handle *h = pcapng_file_open(path.c_str(), 0);
    EXPECT_NE(h, nullptr);
    EXPECT_EQ(pcapng_write_section_block(h), 1);
    EXPECT_EQ(pcapng_write_interface_block(h, "eth0", 1, 65535), 0);
    EXPECT_EQ(pcapng_write_interface_block(h, "wlan0", 105, 2048), 0);
    sizes.push_back(h->size);
    for (const Packet &p : kPackets) {
        EXPECT_EQ(pcapng_write_enhanced_packet_block(h, kFrame.data(), &p.header,
                                                     static_cast<std::uint32_t>(p.dir), p.interface_id),
                  0);
        sizes.push_back(h->size);
    }
    EXPECT_EQ(pcapng_file_size_exceeds_limit(h, 1 << 20), 0);
    EXPECT_EQ(pcapng_file_truncate(h, sizes[sizes.size() - 2]), 0);
    EXPECT_EQ(pcapng_write_enhanced_packet_block(h, kFrame.data(), &kPackets[0].header, 2, 1), 0);
    sizes.push_back(h->size);
    pcapng_file_close(h);
    return sizes;
}

std::vector<std::int32_t> write_with_wrapper(const std::string &path) {
    std::vector<std::int32_t> sizes;
    tinypcapng::writer out(path.c_str());
    EXPECT_TRUE(out);
    EXPECT_TRUE(out.write_section());
    EXPECT_TRUE(out.write_interface("eth0", 1, 65535));
    EXPECT_TRUE(out.write_interface("wlan0", 105, 2048));
    sizes.push_back(out.size());
    for (const Packet &p : kPackets) {
        EXPECT_TRUE(out.write_packet(kFrame.data(), p.header, p.dir, p.interface_id));
        sizes.push_back(out.size());
    }
    EXPECT_FALSE(out.size_exceeds(1 << 20));
    EXPECT_TRUE(out.truncate(sizes[sizes.size() - 2]));
    EXPECT_TRUE(out.write_packet(kFrame.data(), kPackets[0].header, tinypcapng::direction::outbound, 1));
    sizes.push_back(out.size());
    return sizes; // the destructor closes the file
}

TEST(CxxWrapper, WritesTheSameBytesAsTheCCalls) {
    ScratchDir dir;
    const std::string c_path = dir.path("c.pcapng"), cxx_path = dir.path("cxx.pcapng");
    const std::vector<std::int32_t> c_sizes = write_with_c(c_path);
    EXPECT_EQ(write_with_wrapper(cxx_path), c_sizes);
    const Bytes c_bytes = read_file(c_path);
    ASSERT_EQ(static_cast<std::int32_t>(c_bytes.size()), c_sizes.back());
    EXPECT_EQ(read_file(cxx_path), c_bytes);
}

bool descriptor_open(int fd) {
    return fcntl(fd, F_GETFD) != -1;
}

// A file closes exactly once, when the writer that holds it last goes away;
// a double close would free the handle twice (caught by the sanitizer build)
// and a lost one would keep the descriptor open and the bytes unflushed.
TEST(CxxWrapper, MovesKeepOneOwnerAndCloseOnce) {
    ScratchDir dir;
    const std::string first = dir.path("first.pcapng"), second = dir.path("second.pcapng");

    tinypcapng::writer a(first.c_str());
    ASSERT_TRUE(a);
    const int first_fd = fileno(a.handle()->stream);
    ASSERT_TRUE(a.write_section()); // 28 bytes, still in the stream's buffer
    {
        tinypcapng::writer b(std::move(a));
        EXPECT_FALSE(a);
        EXPECT_FALSE(a.write_section());
        EXPECT_EQ(b.size(), 28);
        a.close(); // nothing to close: b keeps the file
        EXPECT_TRUE(descriptor_open(first_fd));
        EXPECT_EQ(file_length(first), 0);

        tinypcapng::writer c(second.c_str());
        ASSERT_TRUE(c);
        const int second_fd = fileno(c.handle()->stream);
        b = std::move(c); // closes the first file, takes the second
        EXPECT_FALSE(descriptor_open(first_fd));
        EXPECT_EQ(file_length(first), 28);
        EXPECT_FALSE(c);
        tinypcapng::writer &same = b;
        b = std::move(same); // self-move keeps the file
        ASSERT_TRUE(b);
        EXPECT_TRUE(descriptor_open(second_fd));
        ASSERT_TRUE(b.write_section());
        a = std::move(b); // back into the moved-from writer
    }
    ASSERT_TRUE(a);
    EXPECT_EQ(file_length(second), 0);
    pcapng_file_handle *raw = a.release();
    EXPECT_FALSE(a);
    tinypcapng::writer adopted(raw);
    adopted.close();
    EXPECT_EQ(file_length(second), 28);
}

TEST(CxxWrapper, ReadsIntoAnyCallable) {
    ScratchDir dir;
    const std::string path = dir.path("read.pcapng");
    write_with_c(path);

    // A lambda capturing state by reference sees every packet in order.
    std::vector<Delivered> delivered;
    std::vector<tinypcapng::direction> directions;
    ASSERT_TRUE(tinypcapng::read_file(path.c_str(), [&](const pcapng_packet_record &r) {
        collect_packet(&r, &delivered);
        directions.push_back(tinypcapng::direction_of(r));
    }));
    ASSERT_EQ(delivered.size(), 4u);
    EXPECT_EQ(delivered[0].interface_name, std::optional<std::string>("eth0"));
    EXPECT_EQ(delivered[0].data, Bytes(kFrame.begin(), kFrame.begin() + 60));
    EXPECT_EQ(delivered[1].link_type, 105u);
    EXPECT_EQ(delivered[1].original_length, 1514u);
    EXPECT_EQ(delivered[3].interface_name, std::optional<std::string>("wlan0"));
    const std::vector<tinypcapng::direction> expected_directions = {
        tinypcapng::direction::inbound, tinypcapng::direction::outbound, tinypcapng::direction::unknown,
        tinypcapng::direction::outbound};
    EXPECT_EQ(directions, expected_directions);

    // A function object passed as an lvalue is used in place, not copied; a
    // const one is accepted too.
    struct Counter {
        int packets = 0;
        void operator()(const pcapng_packet_record &) { ++packets; }
    } counter;
    std::FILE *stream = std::fopen(path.c_str(), "rb");
    ASSERT_NE(stream, nullptr);
    EXPECT_TRUE(tinypcapng::read_stream(stream, counter));
    std::fclose(stream);
    EXPECT_EQ(counter.packets, 4);
    const auto ignore = [](const pcapng_packet_record &) {};
    EXPECT_TRUE(tinypcapng::read_file(path.c_str(), ignore));
}

TEST(CxxWrapper, ReportsFailuresAsFalse) {
    ScratchDir dir;
    const Bytes data = {1, 2, 3};
    const pcapng_packet_header header = {0, 0, 3, 3};

    tinypcapng::writer none(dir.path("missing/dir.pcapng").c_str());
    EXPECT_FALSE(none);
    EXPECT_FALSE(none.write_section());
    EXPECT_FALSE(none.write_interface("eth0", 1, 0));
    EXPECT_FALSE(none.write_packet(data.data(), header));
    EXPECT_TRUE(none.size_exceeds(1 << 20)); // so a rotating loop never writes to nothing
    errno = 0;
    EXPECT_FALSE(none.truncate(0));
    EXPECT_EQ(errno, EBADF);
    EXPECT_FALSE(none.flush());
    EXPECT_EQ(none.size(), 0);

    tinypcapng::writer out(dir.path("refused.pcapng").c_str());
    ASSERT_TRUE(out);
    EXPECT_FALSE(out.write_interface("", 1, 0));
    EXPECT_FALSE(out.write_packet(data.data(), header, static_cast<tinypcapng::direction>(3)));
    EXPECT_EQ(out.size(), 0);
    errno = 0;
    EXPECT_TRUE(out.size_exceeds(0));
    EXPECT_EQ(errno, EFBIG);

    // A full device takes the block into the buffer; the flush reports it.
    tinypcapng::writer full("/dev/full", true);
    ASSERT_TRUE(full);
    EXPECT_TRUE(full.write_section());
    errno = 0;
    EXPECT_FALSE(full.flush());
    EXPECT_EQ(errno, ENOSPC);

    int calls = 0;
    const auto count = [&](const pcapng_packet_record &) { ++calls; };
    EXPECT_FALSE(tinypcapng::read_file(dir.path("absent.pcapng").c_str(), count));
    // One good packet, then a packet block too short to hold its fields.
    const std::string malformed = dir.path("malformed.pcapng");
    write_file(malformed, concat({section_header_block(), interface_block_named(1, "eth0"),
                                  packet_block_with_direction(0, 0, data, 1),
                                  ByteBuilder().block(kEpbType, Bytes(12)).bytes()}));
    EXPECT_FALSE(tinypcapng::read_file(malformed.c_str(), count));
    EXPECT_EQ(calls, 1);
}

// A block of the host's own goes into the stream as given and counts in the
// size like the writers' blocks, so that a size check after it sees it; one
// that would carry the size past INT32_MAX, a null block or handle, is
// refused before a byte is written.
TEST(CxxWrapper, WritesABlockOfTheHostsOwnAndCountsIt) {
    ScratchDir dir;
    const std::string path = dir.path("own.pcapng");
    // An Interface Statistics Block without options: type 5, length 24,
    // interface 0, a timestamp (high, low), the trailing length.
    const Bytes whole = {5, 0, 0, 0, 24, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 24, 0, 0, 0};
    tinypcapng::writer out(path.c_str());
    ASSERT_TRUE(out);
    ASSERT_TRUE(out.write_section());
    ASSERT_TRUE(out.write_interface("eth0", 1, 65535));
    const std::int32_t headers = out.size();
    EXPECT_TRUE(out.write_block(whole.data(), whole.size()));
    EXPECT_EQ(out.size(), headers + 24);
    EXPECT_TRUE(out.size_exceeds(headers + 24));
    EXPECT_FALSE(out.write_block(nullptr, 4));
    EXPECT_FALSE(tinypcapng::write_block(nullptr, whole.data(), whole.size()));
    // Near the size's limit: refused whole, nothing written, size kept.
    out.handle()->size = INT32_MAX - 23;
    EXPECT_FALSE(out.write_block(whole.data(), whole.size()));
    EXPECT_EQ(out.size(), INT32_MAX - 23);
    ASSERT_TRUE(out.flush());
    out.close();
    const Bytes file = read_file(path);
    ASSERT_EQ(file.size(), static_cast<std::size_t>(headers) + 24);
    EXPECT_EQ(Bytes(file.begin() + headers, file.end()), whole);
    // The library's reader stops quietly at it, after the interface.
    EXPECT_EQ(pcapng_file_read(path.c_str(), nullptr, nullptr), 0);
}

} // namespace
