// SPDX-License-Identifier: BSD-2-Clause
// The recorder's memory running out. The program takes it from malloc alone
// (programs/capture/memory.h), so every allocation can fail and each must be
// told to its caller: the growable list keeps what it held, the filter
// parser and a packet source say ENOMEM or why, and nothing is left behind.
// And the printer's peak memory on files that claim more than they hold.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "programs/capture/bpf_program.h"
#include "programs/capture/memory.h"
#include "programs/capture/packet_source.h"
#include "support/allocation_faults.h"
#include "support/capture_builder.h"
#include "support/test_support.h"

using namespace test_support;
namespace faults = test_support::allocation_faults;

namespace {

// Far more than any operation here makes; reaching it means one never ends.
constexpr std::size_t kMaxAttempts = 50;

struct Item {
    std::uint32_t a;
    std::uint64_t b;
};

TEST(GrowableArray, AFailedGrowthKeepsWhatItHeld) {
    growable_array<Item> list;
    ASSERT_TRUE(list.reserve(3));
    for (std::uint32_t i = 0; i < 3; ++i)
        ASSERT_TRUE(list.append({i, i * 10ull}));
    faults::arm(1);
    EXPECT_FALSE(list.append({3, 30}));
    faults::disarm();
    EXPECT_TRUE(faults::failed()) << "the fourth item needed more room";
    ASSERT_EQ(list.size(), 3u);
    for (std::uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(list[i].a, i);
        EXPECT_EQ(list[i].b, i * 10ull);
    }
    // With memory again, it grows and keeps the order.
    for (std::uint32_t i = 3; i < 100; ++i)
        ASSERT_TRUE(list.append({i, i * 10ull}));
    list.remove_front(98);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list.front().a, 98u);
    EXPECT_EQ(list[1].b, 990u);
    // Room for more items than a size_t can count in bytes: refused, not wrapped.
    EXPECT_FALSE(list.reserve(SIZE_MAX / sizeof(Item) + 1));
    EXPECT_EQ(list.size(), 2u);
}

TEST(ProgramMemory, FilterParsingSaysItRanOut) {
    const char text[] = "2\n40 0 0 12\n6 0 0 262144\n";
    bpf_program program;
    char error[200] = "";
    faults::arm(1);
    EXPECT_FALSE(bpf_program_parse(text, sizeof text - 1, &program, error, sizeof error));
    faults::disarm();
    EXPECT_TRUE(faults::failed());
    EXPECT_STREQ(error, "out of memory for 2 instructions");
    EXPECT_TRUE(program.empty());
    EXPECT_EQ(faults::live(), 0u);

    ScratchDir dir;
    const std::string path = dir.path("filter.bpf");
    write_file(path, Bytes(text, text + sizeof text - 1));
    for (std::size_t n = 1;; ++n) {
        ASSERT_LT(n, kMaxAttempts);
        SCOPED_TRACE(testing::Message() << "allocation " << n << " fails");
        faults::arm(n);
        const bool parsed = bpf_program_read_file(path.c_str(), &program, error, sizeof error);
        faults::disarm();
        if (!faults::failed()) {
            ASSERT_TRUE(parsed) << error;
            EXPECT_EQ(program.length(), 2);
            break;
        }
        EXPECT_FALSE(parsed);
        EXPECT_NE(std::strstr(error, "out of memory"), nullptr) << error;
        EXPECT_EQ(faults::live(), 0u);
    }
    program = bpf_program();
}

// Each allocation of source_open in turn fails, with the ring and without:
// ENOMEM, and no memory or descriptor kept. In a network namespace of the
// test's own (its loopback, down, is enough to open on).
TEST(ProgramMemory, OpeningASourceSaysENOMEM) {
    if (geteuid() != 0) {
        if (running_in_ci()) FAIL() << "opening a packet source needs root";
        GTEST_SKIP() << "opening a packet source needs root (a network namespace and CAP_NET_RAW)";
    }
    ASSERT_EQ(unshare(CLONE_NEWNET), 0) << std::strerror(errno);
    for (const bool ring : {true, false}) {
        SCOPED_TRACE(ring ? "ring" : "recvmmsg");
        source_options o;
        o.interface = "lo";
        o.use_ring = ring;
        const int descriptors = faults::open_descriptors();
        std::size_t failures = 0;
        for (std::size_t n = 1;; ++n) {
            ASSERT_LT(n, kMaxAttempts);
            SCOPED_TRACE(testing::Message() << "allocation " << n << " fails");
            packet_source *source = nullptr;
            faults::arm(n);
            const int error = source_open(o, &source);
            faults::disarm();
            if (!faults::failed()) {
                ASSERT_EQ(error, 0) << std::strerror(error);
                source_close(source);
                break;
            }
            ++failures;
            EXPECT_EQ(error, ENOMEM);
            EXPECT_EQ(source, nullptr);
            EXPECT_EQ(faults::live(), 0u) << "every block taken was given back";
            EXPECT_EQ(faults::open_descriptors(), descriptors) << "no descriptor left open";
        }
        // The source itself; without the ring, its buffers for a batch too.
        EXPECT_GE(failures, ring && !running_under_emulation() ? 1u : 5u);
    }
}

#ifdef TINYPCAPNG_PRINT_PATH
struct MeasuredRun {
    int status = -1;
    long peak_kib = 0; // the largest resident set of the command's processes
};

// Runs a shell command and reports its exit status and peak memory.
MeasuredRun run_measured(const std::string &command) {
    MeasuredRun run;
    const pid_t pid = fork();
    if (pid == 0) {
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return run;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.peak_kib = usage.ru_maxrss; // the child's, or its largest waited-for descendant's
    return run;
}

std::string in_quotes(const std::string &text) { return "'" + text + "'"; }

// A file that declares one block of length bytes, holding only its first
// bytes and its trailing length (sparse in between).
void write_sparse_block(const std::string &path, const Bytes &start, std::uint32_t length) {
    write_file(path, start);
    const int fd = open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    const std::uint8_t trailer[4] = {static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8),
                                     static_cast<std::uint8_t>(length >> 16), static_cast<std::uint8_t>(length >> 24)};
    const off_t block_at = static_cast<off_t>(start.size()) - 28;
    ASSERT_EQ(pwrite(fd, trailer, sizeof trailer, block_at + length - 4), 4) << std::strerror(errno);
    close(fd);
}

// A file or a pipe claiming a 2 GiB packet or block: the printer refuses
// the packet (its link type allows 262144 bytes) or passes the block over,
// and never holds it. Before, the filter held the block and the reader
// copied it: 4.2 GB.
TEST(ProgramMemory, PrintHoldsNoHugeBlockAFileClaims) {
    // The bound: a small device's budget. Under emulation the emulator's own
    // memory counts too.
    const long bound_kib = running_under_emulation() ? 48 * 1024 : 16 * 1024;
    constexpr std::uint32_t kLength = 0x7FFFFFFC;
    ScratchDir dir;
    const Bytes section = concat({section_header_block(), interface_block_named(1, "eth0")});
    // An Enhanced Packet block head: type, length, interface 0, time stamp, captured and original length.
    const Bytes packet_head = ByteBuilder().u32(kEpbType).u32(kLength).u32(0).u32(0).u32(0).u32(kLength - 32).u32(kLength - 32).bytes();
    const Bytes statistics_head = ByteBuilder().u32(5).u32(kLength).raw(Bytes(20)).bytes();
    write_sparse_block(dir.path("packet.pcapng"), concat({section, packet_head}), kLength);
    write_sparse_block(dir.path("statistics.pcapng"), concat({section, statistics_head}), kLength);
    const Bytes pcap_head = concat({pcap_file({}, false, 1, 65535), ByteBuilder().u32(0).u32(0).u32(kLength - 32).u32(kLength - 32).bytes()});
    write_file(dir.path("pcap-head"), pcap_head);

    const std::string print = std::string(TINYPCAPNG_PROGRAM_LAUNCHER " ") + in_quotes(TINYPCAPNG_PRINT_PATH);
    struct Case {
        const char *name;
        std::string command;
        int status;
    };
    const Case cases[] = {
        {"sparse packet block", print + " " + in_quotes(dir.path("packet.pcapng")), 65},
        {"sparse block passed over", print + " " + in_quotes(dir.path("statistics.pcapng")), 0},
        {"pcap record through a pipe",
         "{ cat " + in_quotes(dir.path("pcap-head")) + "; head -c " + std::to_string(kLength) + " /dev/zero; } | " +
             print + " -",
         65},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const MeasuredRun run = run_measured(c.command + " >/dev/null 2>&1");
        EXPECT_EQ(run.status, c.status);
        EXPECT_GT(run.peak_kib, 0);
        EXPECT_LT(run.peak_kib, bound_kib);
        std::printf("%s: peak %ld KiB\n", c.name, run.peak_kib);
    }
}
#endif

} // namespace
