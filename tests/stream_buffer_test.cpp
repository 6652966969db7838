// SPDX-License-Identifier: BSD-2-Clause
// The writers lay a block straight into the room left in the stream's buffer
// and the reader takes bytes straight out of it, where glibc's own fwrite
// and fread would only copy. These cases put the stream in the states where
// doing so would go wrong if the room were misjudged: a block that exactly
// fills the buffer, buffers too small for a block, the host's own bytes
// between blocks, line buffering turned on after the first write, a
// wide-oriented stream, a stream the host has already read from, and a byte
// pushed back with ungetc.

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "support/capture_builder.h"
#include "support/delivered.h"
#include "support/test_support.h"
#include "tinypcapng.h"

using namespace test_support;

namespace {

constexpr std::uint32_t kSectionBytes = 28;
constexpr std::uint32_t kEth0Bytes = 40; // interface block named "eth0"

Bytes payload(std::size_t length, std::uint8_t seed) {
    Bytes bytes(length);
    for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
    return bytes;
}

// The calls: a section, an interface, packets of every padding and of sizes
// around the buffers below, the host's own bytes after some of them.
struct Packet {
    std::size_t length;
    bool host_bytes_after;
};
const Packet kPackets[] = {{0, false}, {1, true}, {2, false}, {3, false}, {60, false},
                           {61, true}, {300, false}, {4000, false}, {17, false}};

// Writes the calls with the stream buffered as `prepare` sets it; returns
// the file's bytes and, per call, success and size after it.
template <typename Prepare> std::pair<Bytes, std::vector<int>> write_all(const ScratchDir &dir, Prepare prepare) {
    const std::string path = dir.path("out.pcapng");
    pcapng_file_handle *handle = pcapng_file_open(path.c_str(), 0);
    EXPECT_NE(handle, nullptr);
    if (handle == nullptr) return {};
    prepare(handle->stream);
    std::vector<int> results;
    const bool section = pcapng_write_section_block(handle) == 1;
    results.insert(results.end(), {section, handle->size});
    const bool interface = pcapng_write_interface_block(handle, "eth0", 1, 65535) == 0;
    results.insert(results.end(), {interface, handle->size});
    std::uint8_t n = 0;
    for (const Packet &p : kPackets) {
        const Bytes data = payload(p.length, n);
        const pcapng_packet_header header = {1700000000 + n, 1000 * n, static_cast<std::uint32_t>(p.length),
                                             static_cast<std::uint32_t>(p.length) + 1};
        const bool ok = pcapng_write_enhanced_packet_block(handle, data.empty() ? &n : data.data(), &header,
                                                           n % 3, 0) == 0;
        results.insert(results.end(), {ok, handle->size});
        if (p.host_bytes_after) std::fputs("host", handle->stream);
        ++n;
    }
    pcapng_file_close(handle);
    return {read_file(path), results};
}

TEST(StreamBuffer, WritesWhatAnUnbufferedStreamWritesUnderEveryBuffering) {
    ScratchDir dir;
    // Unbuffered, every item goes through the C library: the reference.
    const auto reference = write_all(dir, [](std::FILE *stream) { setvbuf(stream, nullptr, _IONBF, 0); });
    ASSERT_FALSE(reference.first.empty());

    static char exact[kSectionBytes + kEth0Bytes + 44]; // section, interface, the empty packet's block
    static char small[64];
    static char odd[333];
    static char large[64 * 1024];
    const struct {
        const char *name;
        char *buffer;
        std::size_t length;
        int mode;
    } cases[] = {
        {"the C library's own buffer", nullptr, 0, -1},
        {"a buffer the first three blocks fill exactly", exact, sizeof exact, _IOFBF},
        {"a 64-byte buffer, smaller than most blocks", small, sizeof small, _IOFBF},
        {"a 333-byte buffer", odd, sizeof odd, _IOFBF},
        {"a 64 KiB buffer, larger than every block", large, sizeof large, _IOFBF},
        {"line buffered", odd, sizeof odd, _IOLBF},
    };
    for (const auto &c : cases) {
        const auto written = write_all(dir, [&](std::FILE *stream) {
            if (c.mode >= 0) setvbuf(stream, c.buffer, c.mode, c.length);
        });
        EXPECT_EQ(written.second, reference.second) << c.name << ": success and size after each call";
        EXPECT_EQ(to_hex(written.first), to_hex(reference.first)) << c.name;
    }
}

// The bytes waiting in a non-blocking pipe's read end, appended to `into`.
void drain(int fd, Bytes &into) {
    std::uint8_t chunk[4096];
    for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) > 0;)
        into.insert(into.end(), chunk, chunk + n);
}

TEST(StreamBuffer, LineBufferingTurnedOnAfterTheFirstWriteFlushesAtEveryNewline) {
    // setvbuf with no buffer of its own, after the first write: the stream
    // keeps the buffer that write set up, with room in it, and from then on
    // flushes at a newline as each fwrite call would. A host reading the
    // pipe sees every packet up to its last newline byte as soon as it is
    // written.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(fcntl(fds[0], F_SETFL, O_NONBLOCK), 0);
    pcapng_file_handle handle = {fdopen(fds[1], "w"), 0};
    ASSERT_NE(handle.stream, nullptr);
    ASSERT_EQ(pcapng_write_section_block(&handle), 1);
    ASSERT_EQ(setvbuf(handle.stream, nullptr, _IOLBF, 0), 0);
    ASSERT_EQ(pcapng_write_interface_block(&handle, "eth0", 1, 65535), 0);

    Bytes delivered;
    std::vector<std::size_t> delivered_after, size_after;
    for (std::uint8_t n = 0; n < 3; ++n) {
        Bytes data = payload(40 + 60 * n, n);
        data[data.size() / 2] = '\n';
        const pcapng_packet_header header = {1700000000, 1000, static_cast<std::uint32_t>(data.size()),
                                             static_cast<std::uint32_t>(data.size())};
        ASSERT_EQ(pcapng_write_enhanced_packet_block(&handle, data.data(), &header, 0, 0), 0);
        drain(fds[0], delivered);
        delivered_after.push_back(delivered.size());
        size_after.push_back(static_cast<std::size_t>(handle.size));
    }
    ASSERT_EQ(std::fclose(handle.stream), 0);
    drain(fds[0], delivered);
    close(fds[0]);
    ASSERT_EQ(delivered.size(), size_after.back());

    for (std::size_t i = 0; i < size_after.size(); ++i) {
        const auto written = delivered.begin() + static_cast<std::ptrdiff_t>(size_after[i]);
        const auto last_newline = std::find(std::make_reverse_iterator(written), delivered.rend(), '\n');
        const auto through_newline = static_cast<std::size_t>(delivered.rend() - last_newline);
        EXPECT_EQ(delivered_after[i], through_newline) << "bytes in the pipe after packet " << i;
    }
}

TEST(StreamBuffer, AWideOrientedStreamTakesNoBlock) {
    // fwrite takes nothing from a wide-oriented stream; after a wide write
    // and a flush its byte buffer has room all the same, which the writers
    // must not use.
    ScratchDir dir;
    const std::string path = dir.path("wide.pcapng");
    pcapng_file_handle *handle = pcapng_file_open(path.c_str(), 0);
    ASSERT_NE(handle, nullptr);
    ASSERT_GT(fwide(handle->stream, 1), 0);
    ASSERT_NE(std::fputwc(L'w', handle->stream), WEOF);
    ASSERT_EQ(std::fflush(handle->stream), 0);

    const std::uint8_t data[4] = {1, 2, 3, 4};
    const pcapng_packet_header header = {1, 2, sizeof data, sizeof data};
    EXPECT_EQ(pcapng_write_section_block(handle), 0);
    EXPECT_EQ(pcapng_write_interface_block(handle, "eth0", 1, 65535), -1);
    EXPECT_EQ(pcapng_write_enhanced_packet_block(handle, data, &header, 1, 0), -1);
    EXPECT_EQ(handle->size, 0);
    pcapng_file_close(handle);
    EXPECT_EQ(to_hex(read_file(path)), to_hex(Bytes{'w'}));
}

// A section, an interface and packets of many sizes.
Bytes capture() {
    Bytes bytes = concat({section_header_block(), interface_block_named(1, "eth0")});
    for (std::uint32_t i = 0; i < 40; ++i)
        bytes = concat({bytes, packet_block_with_direction(0, 1700000000123456ull + i,
                                                           payload(i * 37 % 1500, static_cast<std::uint8_t>(i)),
                                                           i % 3)});
    return bytes;
}

// Reads the file with pcapng_fp_read after `prepare` has done with the
// stream what a host might.
template <typename Prepare> ReadResult read_prepared(const std::string &path, Prepare prepare) {
    ReadResult r;
    std::FILE *stream = std::fopen(path.c_str(), "r");
    EXPECT_NE(stream, nullptr);
    if (stream == nullptr) return r;
    prepare(stream);
    r.rc = pcapng_fp_read(stream, collect_packet, &r.packets);
    r.position = std::ftell(stream);
    std::fclose(stream);
    return r;
}

TEST(StreamBuffer, ReadsOnFromWhereverTheHostLeftTheStream) {
    ScratchDir dir;
    const Bytes file = capture();
    const ReadResult whole = read_bytes(file);
    ASSERT_EQ(whole.rc, 0);
    ASSERT_EQ(whole.packets.size(), 40u);
    EXPECT_EQ(whole.packets[39].data, payload(39 * 37 % 1500, 39));

    // The section header read by the host first, through the stream's buffer.
    const std::string path = dir.path("capture.pcapng");
    write_file(path, file);
    const ReadResult after_host_read = read_prepared(path, [](std::FILE *stream) {
        char section[kSectionBytes];
        ASSERT_EQ(std::fread(section, 1, sizeof section, stream), sizeof section);
    });
    EXPECT_EQ(after_host_read.rc, 0);
    EXPECT_EQ(after_host_read.packets, whole.packets);
    EXPECT_EQ(after_host_read.position, static_cast<long>(file.size()));

    // The file's first byte pushed back by the host, the rest in the file.
    const std::string pushed = dir.path("pushed-back.pcapng");
    write_file(pushed, Bytes(file.begin() + 1, file.end()));
    const ReadResult after_ungetc =
        read_prepared(pushed, [&](std::FILE *stream) { ASSERT_EQ(std::ungetc(file[0], stream), file[0]); });
    EXPECT_EQ(after_ungetc.rc, 0);
    EXPECT_EQ(after_ungetc.packets, whole.packets);

    // Buffers smaller than a block, and one that ends inside every few.
    static char tiny[16];
    static char odd[1001];
    const struct {
        char *buffer;
        std::size_t length;
    } buffers[] = {{tiny, sizeof tiny}, {odd, sizeof odd}};
    for (const auto &b : buffers) {
        const ReadResult small = read_prepared(path, [&](std::FILE *stream) {
            ASSERT_EQ(setvbuf(stream, b.buffer, _IOFBF, b.length), 0);
        });
        EXPECT_EQ(small.rc, 0) << b.length;
        EXPECT_EQ(small.packets, whole.packets) << b.length;
    }
}

// A source that hands out at most 100 bytes a read and fails once, with
// EIO, when it reaches fail_at; later reads go on from there.
struct FailingSource {
    Bytes bytes;
    std::size_t fail_at;
    std::size_t at = 0;
    bool failed = false;
};

ssize_t failing_read(void *cookie, char *out, std::size_t size) {
    auto *source = static_cast<FailingSource *>(cookie);
    if (!source->failed && source->at == source->fail_at) {
        source->failed = true;
        errno = EIO;
        return -1;
    }
    std::size_t n = std::min({size, std::size_t{100}, source->bytes.size() - source->at});
    if (!source->failed) n = std::min(n, source->fail_at - source->at);
    std::copy_n(source->bytes.begin() + static_cast<std::ptrdiff_t>(source->at), n, out);
    source->at += n;
    return static_cast<ssize_t>(n);
}

TEST(StreamBuffer, AReadErrorStopsTheReadInsideTheBlockItMet) {
    // The error falls in the middle of a packet block's body: the read stops
    // there quietly (0), after the packets before that block, with the
    // stream's error set and the stream not at its end; what the stream
    // gives next is the rest of that block's body.
    const Bytes file = capture();
    std::vector<std::size_t> block_starts;
    for (std::size_t at = 0; at < file.size(); at += file[at + 4] | file[at + 5] << 8 | file[at + 6] << 16)
        block_starts.push_back(at);
    const std::size_t failing_block = block_starts.size() / 2; // a packet: blocks 0 and 1 are section, interface
    const std::size_t block_start = block_starts[failing_block];
    FailingSource source{file, block_start + 20};
    std::FILE *stream =
        fopencookie(&source, "r", cookie_io_functions_t{failing_read, nullptr, nullptr, nullptr});
    ASSERT_NE(stream, nullptr);

    std::vector<test_support::Delivered> packets;
    errno = 0;
    EXPECT_EQ(pcapng_fp_read(stream, collect_packet, &packets), 0);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(packets.size(), failing_block - 2) << "the packets before the failing block";
    EXPECT_NE(std::ferror(stream), 0);
    EXPECT_EQ(std::feof(stream), 0);

    std::clearerr(stream);
    Bytes rest(file.size());
    rest.resize(std::fread(rest.data(), 1, rest.size(), stream));
    std::fclose(stream);
    EXPECT_EQ(to_hex(rest), to_hex(Bytes(file.begin() + static_cast<std::ptrdiff_t>(block_start + 20), file.end())))
        << "the stream goes on inside the block";
}

} // namespace
