// SPDX-License-Identifier: BSD-2-Clause
// Writing to streams that fail: a full device and a file size limit. A writer
// reports its failure value, the handle stays usable, and the count holds
// exactly the whole items the stream accepted.

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "support/capture_builder.h"
#include "support/test_support.h"
#include "support/writer_calls.h"
#include "tinypcapng.h"

using test_support::Bytes;
using test_support::read_file;
using test_support::ScratchDir;

namespace {

// The scenario the fault tests write.
using Call = test_support::WriterCall;
using test_support::block_length;
using test_support::issue;
const Call kScenario[] = {{Call::kSection, 0},    {Call::kInterface, 5}, {Call::kPacket, 61},
                          {Call::kPacket, 1500},  {Call::kPacket, 0},    {Call::kInterface, 4},
                          {Call::kPacket, 1499},  {Call::kPacket, 1500}, {Call::kPacket, 1500},
                          {Call::kPacket, 1500}};

// After a call that started at count before: a success adds the whole
// block; a failure adds a whole number of its items, fewer than all.
bool counts_whole_items(std::int64_t size, std::int64_t before, const Call &call, bool succeeded) {
    if (succeeded) return size == before + block_length(call);
    std::int64_t boundary = before;
    bool on_boundary = size == boundary;
    for (std::uint32_t item : test_support::items_of(call)) {
        boundary += item;
        on_boundary = on_boundary || size == boundary;
    }
    return on_boundary && size < before + block_length(call);
}

// Full device: the stream takes bytes into its buffer until a flush fails.
TEST(WriteFaults, FullDeviceFailsTheWriterAndCountsWholeItems) {
    pcapng_file_handle *handle = pcapng_file_open("/dev/full", 0);
    ASSERT_NE(handle, nullptr);
    std::int64_t before_failure = 0;
    std::size_t failed = 0;
    for (; failed < std::size(kScenario); ++failed) {
        if (!issue(handle, kScenario[failed])) break;
        before_failure += block_length(kScenario[failed]);
        ASSERT_EQ(handle->size, before_failure);
    }
    ASSERT_LT(failed, std::size(kScenario)) << "a write to /dev/full must fail once the buffer fills";

    // The count stopped on an item boundary inside the failed block.
    EXPECT_TRUE(counts_whole_items(handle->size, before_failure, kScenario[failed], false)) << "size " << handle->size;

    // Still usable: asking and writing again neither crashes nor corrupts the
    // count. Each further call adds its whole block when it succeeds, and
    // only whole items of it when it fails.
    EXPECT_EQ(pcapng_file_size_exceeds_limit(handle, INT32_MAX), 0);
    for (int i = 0; i < 4; ++i) {
        const std::int32_t before = handle->size;
        const bool ok = issue(handle, kScenario[3]);
        SCOPED_TRACE(testing::Message() << "write " << i << " after the failure, " << (ok ? "succeeded" : "failed"));
        EXPECT_TRUE(counts_whole_items(handle->size, before, kScenario[3], ok)) << "size " << handle->size;
    }
    pcapng_file_close(handle);
}

// Runs body in a child with a file size limit and SIGXFSZ ignored, and
// returns the integers it reported.
std::vector<std::int64_t> run_with_file_size_limit(rlim_t limit,
                                                   void (*body)(const std::string &, std::vector<std::int64_t> &),
                                                   const std::string &path) {
    return test_support::run_in_child([&](std::vector<std::int64_t> &report) {
        const struct rlimit rl = {limit, limit};
        std::signal(SIGXFSZ, SIG_IGN);
        if (setrlimit(RLIMIT_FSIZE, &rl) != 0) _exit(2);
        body(path, report);
    });
}

// Unbuffered, so every item meets the limit itself. Reports, per call, its
// success and the count after it, stopping at the first failure; then cuts
// back to the last whole block and reports the cut's result.
void write_until_failure(const std::string &path, std::vector<std::int64_t> &report) {
    pcapng_file_handle *handle = pcapng_file_open(path.c_str(), 0);
    if (handle == nullptr) _exit(4);
    setvbuf(handle->stream, nullptr, _IONBF, 0);
    std::int64_t complete = 0;
    for (const Call &call : kScenario) {
        const bool ok = issue(handle, call);
        report.push_back(ok);
        report.push_back(handle->size);
        if (!ok) break;
        complete = handle->size;
    }
    report.push_back(pcapng_file_truncate(handle, complete));
    pcapng_file_close(handle);
}

TEST(WriteFaults, FileSizeLimitCountsWholeItemsAndACutLeavesWholeBlocks) {
    // The scenario's blocks end at 28, 72, 180, 1724, 1768, ...
    const rlim_t limits[] = {
        3,    // inside the first item
        28,   // exactly after the section header: the next item gets nothing
        40,   // inside the interface block's fixed fields
        100,  // exactly after the 61-byte packet's fixed fields
        150,  // inside the 61-byte packet's data
        1000, // inside the 1500-byte packet's data
        1708, // exactly after the 1500-byte packet's data
        1722, // inside the 1500-byte packet's trailing length
        1724, // exactly after the 1500-byte packet
        1752, // after the empty packet's fixed fields, which have no data item
    };
    ScratchDir dir;
    for (rlim_t limit : limits) {
        SCOPED_TRACE(testing::Message() << "limit " << limit);
        const std::string path = dir.path("limited-" + std::to_string(limit));
        const std::vector<std::int64_t> report = run_with_file_size_limit(limit, write_until_failure, path);
        ASSERT_FALSE(report.empty());

        // Expected: whole items up to the limit, the call holding the cut
        // item fails, and the cut goes back to the end of the last block.
        std::int64_t offset = 0, complete = 0;
        std::size_t index = 0, whole_packets = 0;
        bool failed = false;
        for (const Call &call : kScenario) {
            ASSERT_LT(index + 1, report.size());
            std::int64_t counted = offset;
            for (std::uint32_t item : test_support::items_of(call)) {
                if (counted + item > static_cast<std::int64_t>(limit)) {
                    failed = true;
                    break;
                }
                counted += item;
            }
            EXPECT_EQ(report[index], failed ? 0 : 1) << "call " << index / 2;
            EXPECT_EQ(report[index + 1], counted) << "call " << index / 2;
            index += 2;
            if (failed) break;
            offset = complete = counted;
            whole_packets += call.kind == Call::kPacket;
        }
        ASSERT_TRUE(failed);
        ASSERT_EQ(index + 1, report.size());
        EXPECT_EQ(report[index], 0) << "truncation back to the last whole block";
        const Bytes file = read_file(path);
        EXPECT_EQ(static_cast<std::int64_t>(file.size()), complete);
        std::vector<test_support::Delivered> delivered;
        EXPECT_EQ(pcapng_file_read(path.c_str(), test_support::collect_packet, &delivered), 0);
        EXPECT_EQ(delivered.size(), whole_packets) << "every packet before the failed call";
    }
}

// Two blocks (68 bytes) taken into the stream's buffer, then flushed past a
// 40-byte file size limit. Reports the count, the flush's result and errno,
// and the file's length after the flush and after closing.
void flush_past_the_limit(const std::string &path, std::vector<std::int64_t> &report) {
    pcapng_file_handle *handle = pcapng_file_open(path.c_str(), 0);
    if (handle == nullptr) _exit(4);
    if (pcapng_write_section_block(handle) != 1 || pcapng_write_interface_block(handle, "eth0", 1, 0) != 0)
        _exit(5);
    errno = 0;
    report.push_back(std::fflush(handle->stream));
    report.push_back(errno);
    report.push_back(handle->size);
    report.push_back(test_support::file_length(path));
    pcapng_file_close(handle);
    report.push_back(test_support::file_length(path));
}

TEST(WriteFaults, AfterAFailedFlushSizeIsAnUpperBound) {
    // The writers succeeded and counted 68 bytes; the flush wrote 40 and
    // failed, and the C library dropped the other 28 with the buffer: the
    // close writes nothing more.
    ScratchDir dir;
    const std::string path = dir.path("limited.pcapng");
    const std::vector<std::int64_t> report = run_with_file_size_limit(40, flush_past_the_limit, path);
    ASSERT_EQ(report.size(), 5u);
    EXPECT_EQ(report[0], EOF) << "the flush";
    EXPECT_EQ(report[1], EFBIG);
    EXPECT_EQ(report[2], 68) << "size";
    EXPECT_EQ(report[3], 40) << "the file after the flush";
    EXPECT_EQ(report[4], 40) << "the file after closing";
}

// A device that really fills: a 64 KiB tmpfs, mounted in a mount namespace
// of the child's own. The host writes until a writer fails, flushes, cuts
// the file back to the end of the last whole block that reached the file,
// and closes it; the library and tshark then read every packet kept. A
// stream that holds bytes back loses them when its flush fails (glibc drops
// the buffer), so a host that buffers must cut at the file's real length, not
// at the size after its last successful write; one that writes unbuffered or
// flushes after every block loses no whole block.
enum class HostBuffering { kUnbuffered, kFlushEveryBlock, kDefault };

void fill_device_then_cut(const std::string &dir, HostBuffering buffering, std::vector<std::int64_t> &report) {
    const std::string mount_point = dir + "/full";
    if (const int error = test_support::mount_small_disk(mount_point)) _exit(error == EPERM ? 10 : 11);
    const std::string path = mount_point + "/capture.pcapng";
    pcapng_file_handle *handle = pcapng_file_open(path.c_str(), 0);
    if (handle == nullptr) _exit(4);
    if (buffering == HostBuffering::kUnbuffered) setvbuf(handle->stream, nullptr, _IONBF, 0);
    std::vector<std::int64_t> ends = {0}; // after each whole block
    std::vector<std::int64_t> packets = {0}; // packets in the file up to that end
    for (std::size_t i = 0;; ++i) {
        const Call &call = kScenario[i % std::size(kScenario)];
        if (!issue(handle, call)) break;
        if (buffering == HostBuffering::kFlushEveryBlock && std::fflush(handle->stream) != 0) break;
        ends.push_back(handle->size);
        packets.push_back(packets.back() + (call.kind == Call::kPacket));
    }
    std::fflush(handle->stream);
    struct stat status;
    if (fstat(fileno(handle->stream), &status) != 0) _exit(5);
    std::size_t keep = ends.size() - 1;
    while (ends[keep] > status.st_size) --keep;
    report.push_back(ends.back());
    report.push_back(status.st_size);
    report.push_back(ends[keep]);
    report.push_back(packets[keep]);
    report.push_back(pcapng_file_truncate(handle, ends[keep]));
    pcapng_file_close(handle);
    test_support::write_file(dir + "/kept.pcapng", read_file(path));
    report.push_back(status.st_blksize);
}

TEST(WriteFaults, FullDeviceThenACutToTheLastWholeBlockLeavesAValidFile) {
    REQUIRE_TOOL("tshark");
    for (HostBuffering buffering : {HostBuffering::kUnbuffered, HostBuffering::kFlushEveryBlock, HostBuffering::kDefault}) {
        SCOPED_TRACE(testing::Message() << "buffering " << static_cast<int>(buffering));
        ScratchDir dir;
        ASSERT_EQ(mkdir(dir.path("full").c_str(), 0700), 0);
        int exit_status = -1;
        const std::vector<std::int64_t> report = test_support::run_in_child(
            [&](std::vector<std::int64_t> &r) { fill_device_then_cut(dir.dir(), buffering, r); }, &exit_status);
        if (exit_status == 10) {
            if (test_support::running_in_ci()) FAIL() << "cannot mount a tmpfs in a new mount namespace";
            GTEST_SKIP() << "cannot mount a tmpfs in a new mount namespace (needs root)";
        }
        ASSERT_NE(exit_status, 11) << "cannot mount a tmpfs in a new mount namespace, though allowed to";
        ASSERT_EQ(exit_status, 0);
        ASSERT_EQ(report.size(), 6u);
        const std::int64_t last_whole = report[0], real_length = report[1], kept = report[2];
        const std::int64_t packets = report[3], buffer = std::max<std::int64_t>(BUFSIZ, report[5]);
        EXPECT_EQ(report[4], 0) << "the cut";
        EXPECT_GT(last_whole, 32 << 10) << "the device filled";
        if (buffering == HostBuffering::kDefault) {
            EXPECT_GE(real_length, last_whole - buffer) << "at most one buffer lost";
        } else {
            EXPECT_EQ(kept, last_whole) << "no whole block lost";
        }

        const std::string path = dir.path("kept.pcapng");
        EXPECT_EQ(test_support::file_length(path), kept);
        std::vector<test_support::Delivered> delivered;
        EXPECT_EQ(pcapng_file_read(path.c_str(), test_support::collect_packet, &delivered), 0);
        ASSERT_EQ(static_cast<std::int64_t>(delivered.size()), packets);
        for (const test_support::Delivered &d : delivered)
            EXPECT_EQ(d.data, test_support::packet_payload(d.captured_length)) << "packet of " << d.captured_length << " bytes";

        int status = -1;
        const std::string lengths =
            test_support::run_command("tshark -r '" + path + "' -T fields -e frame.cap_len 2>/dev/null", &status);
        EXPECT_EQ(status, 0) << lengths;
        std::string expected;
        for (const test_support::Delivered &d : delivered) expected += std::to_string(d.captured_length) + "\n";
        EXPECT_EQ(lengths, expected);
    }
}

} // namespace
