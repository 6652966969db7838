// SPDX-License-Identifier: BSD-2-Clause
// Memory running out at each allocation in turn: allocation number N fails,
// for N = 1, 2, ... until the operation runs without meeting a failure. That
// covers the library's own allocations (the write handle, every block's body
// buffer, every interface name copy, the buffer pcapng_file_read gives its
// stream) and the C library's on the library's behalf (fopen's stream, a
// stream's own buffer). Each must give its documented result and leave no
// allocation and no descriptor behind.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/allocation_faults.h"
#include "support/capture_builder.h"
#include "support/test_support.h"
#include "tinypcapng.h"

using namespace test_support;
namespace faults = test_support::allocation_faults;

namespace {

// Far more than any operation here makes; reaching it means one never ends.
constexpr std::size_t kMaxAttempts = 200;

// The buffer pcapng_file_read gives its stream.
constexpr std::size_t kReaderStreamBuffer = 32 * 1024;

const std::uint64_t kTs = 1700000000ull * 1000000 + 123456;
const Bytes kData0(5, 0xA5);
const Bytes kData1(9, 0x5A);

// The first interface is named twice (the last if_name wins), the second once.
const std::vector<Bytes> kBlocks = {
    section_header_block(),
    interface_block(1, concat({option(2, "eth0"), option(2, "renamed-eth0"), end_of_options()})),
    interface_block(105, concat({option(2, "wlan0"), end_of_options()})),
    packet_block_with_direction(0, kTs, kData0, 1),
    packet_block_with_direction(1, kTs, kData1, 2),
};
constexpr std::size_t kFirstPacketBlock = 3;

Bytes capture() {
    Bytes file;
    for (const Bytes &block : kBlocks)
        file = concat({file, block});
    return file;
}

// The body the reader allocates for block k: all but its 8-byte head.
std::size_t body_size(std::size_t k) {
    return kBlocks[k].size() - 8;
}

long block_offset(std::size_t k) {
    long offset = 0;
    for (std::size_t i = 0; i < k; ++i)
        offset += static_cast<long>(kBlocks[i].size());
    return offset;
}

// The packets of the blocks before stop, with the interfaces named so.
std::vector<Delivered> packets(std::size_t stop, std::optional<std::string> name0 = "renamed-eth0",
                               std::optional<std::string> name1 = "wlan0") {
    std::vector<Delivered> out;
    if (stop > kFirstPacketBlock) out.push_back(delivered_packet(1, name0, kData0, 1));
    if (stop > kFirstPacketBlock + 1) out.push_back(delivered_packet(105, name1, kData1, 2));
    return out;
}

struct Outcome {
    int rc;
    std::vector<Delivered> packets;
    long position; // where pcapng_fp_read left the stream
};

// What a read promises when the allocation of that size failed, if it is
// one of the reader's own: a body buffer stops the read quietly with the
// block's head consumed; a name that cannot be copied is skipped, so the
// interface keeps the name it had. Other sizes are the C library's or the
// stream buffer's, whose loss the read does not notice.
std::optional<Outcome> reader_outcome(std::size_t size) {
    for (std::size_t k = 0; k < kBlocks.size(); ++k)
        if (size == body_size(k)) return Outcome{0, packets(k), block_offset(k) + 8};
    const long end = block_offset(kBlocks.size());
    if (size == sizeof "eth0") return Outcome{0, packets(kBlocks.size()), end};
    if (size == sizeof "renamed-eth0") return Outcome{0, packets(kBlocks.size(), "eth0"), end};
    if (size == sizeof "wlan0") return Outcome{0, packets(kBlocks.size(), "renamed-eth0", std::nullopt), end};
    return std::nullopt;
}

std::set<std::size_t> reader_sizes() {
    std::set<std::size_t> sizes = {sizeof "eth0", sizeof "renamed-eth0", sizeof "wlan0"};
    for (std::size_t k = 0; k < kBlocks.size(); ++k)
        sizes.insert(body_size(k));
    return sizes;
}

// Copies the packet with counting paused: the copy is the test's, not the library's.
void collect(const pcapng_packet_record *record, void *user) {
    faults::Pause pause;
    collect_packet(record, user);
}

TEST(AllocationFailure, EveryReaderSiteIsTold) {
    std::set<std::size_t> sizes = reader_sizes();
    EXPECT_EQ(sizes.size(), kBlocks.size() + 3) << "each allocation of the read has a size of its own";
    EXPECT_EQ(sizes.count(kReaderStreamBuffer), 0u);
}

// A stream the host opened: the body buffers, the names, and the stream's own
// buffer, which the C library allocates at the first read.
TEST(AllocationFailure, ReadingAHostStream) {
    ScratchDir dir;
    const std::string path = dir.path("in.pcapng");
    const Bytes file = capture();
    write_file(path, file);
    std::set<std::size_t> failed_sizes;
    std::size_t n = 1;
    for (; n < kMaxAttempts; ++n) {
        SCOPED_TRACE(testing::Message() << "allocation " << n << " fails");
        FILE *stream = std::fopen(path.c_str(), "r");
        ASSERT_NE(stream, nullptr);
        Outcome got{0, {}, 0};
        faults::arm(n);
        got.rc = pcapng_fp_read(stream, collect, &got.packets);
        faults::disarm();
        got.position = std::ftell(stream);
        const bool failed = faults::failed();
        const std::size_t size = faults::failed_size();
        SCOPED_TRACE(testing::Message() << "of " << size << " bytes");

        const Outcome expected = failed ? reader_outcome(size).value_or(Outcome{0, packets(kBlocks.size()),
                                                                                block_offset(kBlocks.size())})
                                        : Outcome{0, packets(kBlocks.size()), block_offset(kBlocks.size())};
        EXPECT_EQ(got.rc, expected.rc);
        EXPECT_EQ(got.packets, expected.packets);
        EXPECT_EQ(got.position, expected.position);
        // The stream is still the host's to use, right where reading stopped.
        Bytes rest(file.size() - static_cast<std::size_t>(got.position));
        EXPECT_EQ(std::fread(rest.data(), 1, rest.size(), stream), rest.size());
        EXPECT_EQ(rest, Bytes(file.begin() + got.position, file.end()));
        std::fclose(stream);
        EXPECT_EQ(faults::live(), 0u) << "every block taken was given back";
        if (!failed) break;
        failed_sizes.insert(size);
    }
    ASSERT_LT(n, kMaxAttempts);
    for (std::size_t size : reader_sizes())
        EXPECT_EQ(failed_sizes.count(size), 1u) << "the allocation of " << size << " bytes failed";
    EXPECT_GT(failed_sizes.size(), reader_sizes().size()) << "the stream's own buffer failed too";
}

// pcapng_file_read: fopen's stream, then the 32 KiB buffer, whose loss the
// read goes on without, then what the read of a host stream allocates.
TEST(AllocationFailure, ReadingAPath) {
    ScratchDir dir;
    const std::string path = dir.path("in.pcapng");
    write_file(path, capture());
    const int descriptors = faults::open_descriptors();

    std::vector<Delivered> clean;
    errno = EINTR;
    ASSERT_EQ(pcapng_file_read(path.c_str(), collect, &clean), 0);
    const int clean_errno = errno;
    ASSERT_EQ(clean, packets(kBlocks.size()));

    std::set<std::size_t> failed_sizes;
    bool open_failed = false;
    std::size_t n = 1;
    for (; n < kMaxAttempts; ++n) {
        SCOPED_TRACE(testing::Message() << "allocation " << n << " fails");
        std::vector<Delivered> got;
        errno = EINTR;
        faults::arm(n);
        const int rc = pcapng_file_read(path.c_str(), collect, &got);
        const int error = errno;
        faults::disarm();
        const bool failed = faults::failed();
        const std::size_t size = faults::failed_size();
        SCOPED_TRACE(testing::Message() << "of " << size << " bytes");

        EXPECT_EQ(faults::live(), 0u) << "every block taken was given back";
        EXPECT_EQ(faults::open_descriptors(), descriptors) << "no descriptor left open";
        if (failed) failed_sizes.insert(size);
        if (const std::optional<Outcome> expected = failed ? reader_outcome(size) : std::nullopt) {
            EXPECT_EQ(rc, expected->rc);
            EXPECT_EQ(got, expected->packets);
        } else if (rc == -1) {
            // Only the stream itself can be missing, and then nothing was read.
            open_failed = true;
            EXPECT_EQ(n, 1u) << "the stream is the first allocation";
            EXPECT_TRUE(got.empty());
        } else {
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(got, clean) << "the read goes on with the stream's own buffer";
            if (size == kReaderStreamBuffer) {
                EXPECT_EQ(error, clean_errno) << "the lost buffer leaves errno alone";
            }
        }
        if (!failed) break;
    }
    ASSERT_LT(n, kMaxAttempts);
    EXPECT_TRUE(open_failed) << "a stream that cannot be allocated fails the read";
    EXPECT_EQ(failed_sizes.count(kReaderStreamBuffer), 1u) << "the read buffer's allocation failed";
    for (std::size_t size : reader_sizes())
        EXPECT_EQ(failed_sizes.count(size), 1u) << "the allocation of " << size << " bytes failed";
}

// Opening, writing one of each block and closing: the handle, fopen's
// stream, and the stream's own buffer, which the C library allocates at the
// first write (and, failing that, writes unbuffered).
TEST(AllocationFailure, OpeningAndWriting) {
    for (int append : {0, 1}) {
        SCOPED_TRACE(testing::Message() << "append " << append);
        ScratchDir dir;
        const std::string path = dir.path("out.pcapng");
        const Bytes before = append ? Bytes{'k', 'e', 'p', 't'} : Bytes{};
        const int descriptors = faults::open_descriptors();
        const Bytes data = {1, 2, 3};
        const pcapng_packet_header header = {1700000000, 123456, 3, 3};
        const auto write_capture = [&](pcapng_file_handle *handle) {
            bool ok = pcapng_write_section_block(handle) == 1;
            ok = pcapng_write_interface_block(handle, "eth0", 1, 65535) == 0 && ok;
            ok = pcapng_write_enhanced_packet_block(handle, data.data(), &header, 1, 0) == 0 && ok;
            return ok;
        };

        write_file(path, before);
        pcapng_file_handle *handle = pcapng_file_open(path.c_str(), append);
        ASSERT_NE(handle, nullptr);
        ASSERT_TRUE(write_capture(handle));
        pcapng_file_close(handle);
        const Bytes clean = read_file(path);

        std::size_t opens_failed = 0;
        bool handle_failed = false;
        std::size_t n = 1;
        for (; n < kMaxAttempts; ++n) {
            SCOPED_TRACE(testing::Message() << "allocation " << n << " fails");
            write_file(path, before);
            errno = 0;
            faults::arm(n);
            handle = pcapng_file_open(path.c_str(), append);
            const int error = errno;
            bool written = false;
            std::int32_t size = -1;
            if (handle != nullptr) {
                written = write_capture(handle);
                size = handle->size;
                pcapng_file_close(handle);
            }
            faults::disarm();
            const bool failed = faults::failed();
            SCOPED_TRACE(testing::Message() << "of " << faults::failed_size() << " bytes");

            EXPECT_EQ(faults::live(), 0u) << "every block taken was given back";
            EXPECT_EQ(faults::open_descriptors(), descriptors) << "no descriptor left open";
            const Bytes after = read_file(path);
            if (handle == nullptr) {
                ASSERT_TRUE(failed) << "open fails only for want of memory here";
                ++opens_failed;
                handle_failed = handle_failed || faults::failed_size() == sizeof(pcapng_file_handle);
                EXPECT_EQ(error, ENOMEM);
                if (append) {
                    EXPECT_EQ(after, before) << "a file opened to append keeps its bytes";
                }
            } else if (written) {
                EXPECT_EQ(after, clean);
                EXPECT_EQ(size, static_cast<std::int32_t>(clean.size()));
            } else {
                // A writer that failed counted only what reached the stream,
                // and the file holds exactly that.
                EXPECT_EQ(size, static_cast<std::int32_t>(after.size()));
                EXPECT_EQ(after, Bytes(clean.begin(), clean.begin() + static_cast<long>(after.size())));
            }
            if (!failed) break;
        }
        ASSERT_LT(n, kMaxAttempts);
        EXPECT_TRUE(handle_failed) << "the handle's own allocation failed";
        EXPECT_GE(opens_failed, 2u) << "the handle's and the stream's allocation each fail the open";
    }
}

} // namespace
