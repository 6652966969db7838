// SPDX-License-Identifier: BSD-2-Clause
// The write handle: opening in both modes, the size check, truncation, and
// the 2 GiB ceiling of the signed 32-bit byte count.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <string>

#include "support/capture_builder.h"
#include "support/test_support.h"
#include "tinypcapng.h"

using test_support::ByteBuilder;
using test_support::Bytes;
using test_support::file_length;
using test_support::read_file;
using test_support::ScratchDir;
using test_support::to_hex;
using test_support::write_file;

namespace {

// Makes a sparse file of the given length without writing its bytes.
void make_sparse_file(const std::string &path, long long length) {
    write_file(path, {});
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(length)), 0) << path;
}

TEST(FileHandle, OpenModesOnAThousandByteFile) {
    ScratchDir dir;
    const std::string path = dir.path("existing");
    write_file(path, Bytes(1000, 0xAB));

    pcapng_file_handle *handle = pcapng_file_open(path.c_str(), 1);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(handle->size, 1000);
    errno = 0;
    EXPECT_EQ(pcapng_file_size_exceeds_limit(handle, 1001), 0);
    EXPECT_EQ(errno, 0);
    EXPECT_EQ(pcapng_file_size_exceeds_limit(handle, 1000), 1);
    EXPECT_EQ(errno, EFBIG);
    pcapng_file_close(handle);
    EXPECT_EQ(read_file(path), Bytes(1000, 0xAB)) << "append mode keeps the contents";

    handle = pcapng_file_open(path.c_str(), 0);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(handle->size, 0);
    pcapng_file_close(handle);
    EXPECT_EQ(file_length(path), 0) << "write mode empties the file";
}

TEST(FileHandle, AppendCreatesAMissingFile) {
    ScratchDir dir;
    const std::string path = dir.path("new");
    pcapng_file_handle *handle = pcapng_file_open(path.c_str(), 1);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(handle->size, 0);
    pcapng_file_close(handle);
    EXPECT_EQ(file_length(path), 0);
}

TEST(FileHandle, SizeLimitCases) {
    ScratchDir dir;
    pcapng_file_handle *handle = pcapng_file_open(dir.path("f").c_str(), 0);
    ASSERT_NE(handle, nullptr);
    ASSERT_EQ(pcapng_write_section_block(handle), 1); // size 28
    const struct {
        std::int32_t limit;
        int expected;
    } cases[] = {{29, 0}, {INT32_MAX, 0}, {28, 1}, {27, 1}, {1, 1}, {0, 1}, {-5, 1}, {INT32_MIN, 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.limit);
        errno = 1234;
        EXPECT_EQ(pcapng_file_size_exceeds_limit(handle, c.limit), c.expected);
        EXPECT_EQ(errno, c.expected ? EFBIG : 1234);
    }
    pcapng_file_close(handle);

    errno = 1234;
    EXPECT_EQ(pcapng_file_size_exceeds_limit(nullptr, 100), 1);
    EXPECT_EQ(errno, 1234) << "a NULL handle leaves errno alone";
}

TEST(FileHandle, OpenFailuresReturnNull) {
    ScratchDir dir;
    EXPECT_EQ(pcapng_file_open(nullptr, 0), nullptr);
    EXPECT_EQ(pcapng_file_open(nullptr, 1), nullptr);
    EXPECT_EQ(pcapng_file_open(dir.dir().c_str(), 0), nullptr) << "a directory";
    EXPECT_EQ(pcapng_file_open(dir.path("missing/f").c_str(), 1), nullptr) << "a missing directory";
    EXPECT_EQ(test_support::run_command("ls -A '" + dir.dir() + "'"), "") << "no file was made";
    pcapng_file_close(nullptr); // ignored
}

// Lengths past 4 GiB too: one whose low 32 bits are small must not pass.
// The refusal says why (EFBIG), as a host's perror then tells; one byte
// less is accepted.
TEST(FileHandle, FilesOf2GiBOrMoreAreRefusedInAppendMode) {
    ScratchDir dir;
    const std::string path = dir.path("big");
    for (long long length : {1LL << 31, (1LL << 32) + 28, 5LL << 30}) {
        SCOPED_TRACE(length);
        make_sparse_file(path, length);
        errno = 0;
        EXPECT_EQ(pcapng_file_open(path.c_str(), 1), nullptr);
        EXPECT_EQ(errno, EFBIG);
        EXPECT_EQ(file_length(path), length) << "left as it was";
    }

    make_sparse_file(path, INT32_MAX);
    pcapng_file_handle *handle = pcapng_file_open(path.c_str(), 1);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(handle->size, INT32_MAX);
    pcapng_file_close(handle);
}

// No write may carry the signed 32-bit count past INT32_MAX: it is refused
// before its first byte, so the size check keeps telling the truth.
TEST(FileHandle, WritesThatWouldPassTheCountCeilingAreRefused) {
    ScratchDir dir;
    const std::string path = dir.path("near-ceiling");
    const long long start = INT32_MAX - 28;
    make_sparse_file(path, start);
    pcapng_file_handle *handle = pcapng_file_open(path.c_str(), 1);
    ASSERT_NE(handle, nullptr);

    const std::uint8_t data[4] = {1, 2, 3, 4};
    const pcapng_packet_header header = {0, 0, 4, 4};
    EXPECT_EQ(pcapng_write_interface_block(handle, "eth0", 1, 0), -1) << "40 bytes do not fit";
    EXPECT_EQ(pcapng_write_enhanced_packet_block(handle, data, &header, 0, 0), -1);
    EXPECT_EQ(handle->size, start);
    EXPECT_EQ(pcapng_write_section_block(handle), 1) << "28 bytes fit exactly";
    EXPECT_EQ(handle->size, INT32_MAX);
    EXPECT_EQ(pcapng_write_section_block(handle), 0);
    EXPECT_EQ(handle->size, INT32_MAX);
    EXPECT_EQ(pcapng_file_size_exceeds_limit(handle, INT32_MAX), 1);
    pcapng_file_close(handle);
    EXPECT_EQ(file_length(path), INT32_MAX);
}

// A cut must leave exactly the bytes before it, with later writes following
// right after it: buffered bytes are flushed first and the stream moves to
// the new end, in both open modes and whether or not the host flushed.
TEST(FileHandle, TruncateCutsExactlyAndWritesContinueAfterTheCut) {
    for (int append : {0, 1}) {
        for (bool host_flushed : {false, true}) {
            SCOPED_TRACE(testing::Message() << "append " << append << " flushed " << host_flushed);
            ScratchDir dir;
            const std::string path = dir.path("cut");
            pcapng_file_handle *handle = pcapng_file_open(path.c_str(), append);
            ASSERT_NE(handle, nullptr);
            ASSERT_EQ(pcapng_write_section_block(handle), 1);
            ASSERT_EQ(pcapng_write_interface_block(handle, "eth0", 1, 65535), 0);
            ASSERT_EQ(handle->size, 68);
            if (host_flushed) {
                ASSERT_EQ(fflush(handle->stream), 0);
            }

            EXPECT_EQ(pcapng_file_truncate(handle, 28), 0);
            EXPECT_EQ(handle->size, 28);
            EXPECT_EQ(file_length(path), 28);
            ASSERT_EQ(pcapng_write_interface_block(handle, "wlan0", 1, 65535), 0);
            EXPECT_EQ(handle->size, 72);
            pcapng_file_close(handle);

            ByteBuilder expected;
            expected.raw(test_support::section_header_block()).raw(test_support::interface_block_named(1, "wlan0"));
            EXPECT_EQ(to_hex(read_file(path)), to_hex(expected.bytes()));
        }
    }
}

TEST(FileHandle, TruncateFailures) {
    errno = 0;
    EXPECT_EQ(pcapng_file_truncate(nullptr, 0), -1);
    EXPECT_EQ(errno, EBADF);

    ScratchDir dir;
    pcapng_file_handle *handle = pcapng_file_open(dir.path("f").c_str(), 0);
    ASSERT_NE(handle, nullptr);
    ASSERT_EQ(pcapng_write_section_block(handle), 1);
    errno = 0;
    EXPECT_EQ(pcapng_file_truncate(handle, -1), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(handle->size, 28) << "a failed cut changes nothing";
    pcapng_file_close(handle);
    EXPECT_EQ(file_length(dir.path("f")), 28);
}

// Lengths are 64-bit: a cut past 4 GiB is exact, and the 32-bit count then
// pins at INT32_MAX so no further write fits and the size check reports it.
TEST(FileHandle, TruncatePast4GiBPinsTheCount) {
    ScratchDir dir;
    const std::string path = dir.path("sparse");
    pcapng_file_handle *handle = pcapng_file_open(path.c_str(), 0);
    ASSERT_NE(handle, nullptr);
    const std::int64_t length = (5LL << 30) + 12;
    ASSERT_EQ(pcapng_file_truncate(handle, length), 0);
    EXPECT_EQ(handle->size, INT32_MAX);
    EXPECT_EQ(pcapng_write_section_block(handle), 0);
    EXPECT_EQ(pcapng_file_size_exceeds_limit(handle, INT32_MAX), 1);
    ASSERT_EQ(pcapng_file_truncate(handle, 0), 0);
    EXPECT_EQ(handle->size, 0);
    EXPECT_EQ(pcapng_write_section_block(handle), 1);
    ASSERT_EQ(pcapng_file_truncate(handle, length), 0);
    pcapng_file_close(handle);
    EXPECT_EQ(file_length(path), length);
}

} // namespace
