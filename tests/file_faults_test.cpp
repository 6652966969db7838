// SPDX-License-Identifier: BSD-2-Clause
// Paths that are not ordinary files, and reading with too little memory:
// each gives its documented result and leaves no descriptor (or, in the
// sanitizer build, no allocation) behind.

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "support/capture_builder.h"
#include "support/test_support.h"
#include "tinypcapng.h"

using namespace test_support;

#if defined(__SANITIZE_ADDRESS__)
#define TINYPCAPNG_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TINYPCAPNG_ASAN 1
#endif
#endif
#ifdef TINYPCAPNG_ASAN
// A refused allocation must come back as NULL, as it does without the
// sanitizer, for the reader to take its out-of-memory path.
extern "C" const char *__asan_default_options() { return "allocator_may_return_null=1"; }
#endif

namespace {

int open_descriptors() {
    int count = 0;
    if (DIR *d = opendir("/proc/self/fd")) {
        while (readdir(d) != nullptr) ++count;
        closedir(d);
    }
    return count;
}

const Bytes kData = {1, 2, 3, 4, 5};
const Bytes kCapture = concat({section_header_block(), interface_block_named(1, "eth0"),
                               packet_block_with_direction(0, 1700000000000000ull, kData, 1)});

// Drops root's power to ignore permission bits, so that mode 000 stops it.
void become_nobody() {
    if (geteuid() != 0) return;
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(11);
}

TEST(FileFaults, UnreadableAndUnwritablePaths) {
    ScratchDir dir;
    ASSERT_EQ(chmod(dir.dir().c_str(), 0755), 0);
    const std::string locked = dir.path("locked.pcapng");
    write_file(locked, kCapture);
    ASSERT_EQ(chmod(locked.c_str(), 0), 0);
    const std::vector<std::int64_t> report = run_in_child([&](std::vector<std::int64_t> &r) {
        become_nobody();
        const int before = open_descriptors();
        std::vector<Delivered> delivered;
        r.push_back(pcapng_file_read(locked.c_str(), collect_packet, &delivered));
        r.push_back(static_cast<std::int64_t>(delivered.size()));
        r.push_back(pcapng_file_open(locked.c_str(), 0) == nullptr);
        r.push_back(pcapng_file_open(locked.c_str(), 1) == nullptr);
        r.push_back(open_descriptors() - before);
    });
    ASSERT_EQ(report, (std::vector<std::int64_t>{-1, 0, 1, 1, 0}))
        << "read -1 delivering nothing, both opens NULL, no descriptor left";
    EXPECT_EQ(file_length(locked), static_cast<long long>(kCapture.size())) << "mode \"w\" did not empty it";
}

TEST(FileFaults, Directories) {
    ScratchDir dir;
    const int before = open_descriptors();
    std::vector<Delivered> delivered;
    // fopen(dir, "r") succeeds and the first read fails with EISDIR: an empty file.
    EXPECT_EQ(pcapng_file_read(dir.dir().c_str(), collect_packet, &delivered), 0);
    EXPECT_TRUE(delivered.empty());
    EXPECT_EQ(pcapng_file_open(dir.dir().c_str(), 0), nullptr);
    EXPECT_EQ(pcapng_file_open(dir.dir().c_str(), 1), nullptr);
    EXPECT_EQ(open_descriptors(), before);
}

// A FIFO read from: the reader needs no seeking, so it gets every packet.
TEST(FileFaults, ReadingAFifo) {
    ScratchDir dir;
    const std::string fifo = dir.path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        const int fd = open(fifo.c_str(), O_WRONLY);
        const auto length = static_cast<ssize_t>(kCapture.size());
        _exit(fd >= 0 && write(fd, kCapture.data(), kCapture.size()) == length ? 0 : 1);
    }
    std::vector<Delivered> delivered;
    EXPECT_EQ(pcapng_file_read(fifo.c_str(), collect_packet, &delivered), 0);
    int status = 0;
    waitpid(writer, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].data, kData);
    EXPECT_EQ(delivered[0].interface_name, std::optional<std::string>("eth0"));
}

// A FIFO written to, in both modes: size starts at 0, blocks go through, a
// truncation fails with EINVAL and changes nothing, and the reader on the
// other end gets the packets.
TEST(FileFaults, WritingAFifo) {
    for (int append : {0, 1}) {
        SCOPED_TRACE(testing::Message() << "append " << append);
        ScratchDir dir;
        const std::string fifo = dir.path("fifo");
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const pid_t reader = fork();
        ASSERT_GE(reader, 0);
        if (reader == 0) {
            close(fds[0]);
            std::vector<Delivered> delivered;
            const int rc = pcapng_file_read(fifo.c_str(), collect_packet, &delivered);
            const std::int64_t result[2] = {rc, static_cast<std::int64_t>(delivered.size())};
            _exit(write(fds[1], result, sizeof result) == sizeof result ? 0 : 1);
        }
        close(fds[1]);
        pcapng_file_handle *handle = pcapng_file_open(fifo.c_str(), append);
        ASSERT_NE(handle, nullptr);
        EXPECT_EQ(handle->size, 0);
        EXPECT_EQ(pcapng_write_section_block(handle), 1);
        EXPECT_EQ(pcapng_write_interface_block(handle, "eth0", 1, 65535), 0);
        const pcapng_packet_header header = {1, 2, 5, 5};
        EXPECT_EQ(pcapng_write_enhanced_packet_block(handle, kData.data(), &header, 1, 0), 0);
        errno = 0;
        EXPECT_EQ(pcapng_file_truncate(handle, 28), -1);
        EXPECT_EQ(errno, EINVAL);
        EXPECT_EQ(handle->size, 28 + 40 + 52) << "a failed cut changes nothing";
        EXPECT_EQ(pcapng_write_enhanced_packet_block(handle, kData.data(), &header, 2, 0), 0);
        pcapng_file_close(handle);
        std::int64_t result[2] = {-2, -2};
        EXPECT_EQ(read(fds[0], result, sizeof result), static_cast<ssize_t>(sizeof result));
        close(fds[0]);
        int status = 0;
        waitpid(reader, &status, 0);
        EXPECT_EQ(result[0], 0);
        EXPECT_EQ(result[1], 2) << "both packets reached the reader";
    }
}

long long address_space_in_use() {
    FILE *status = std::fopen("/proc/self/status", "r");
    if (status == nullptr) return -1;
    char line[256];
    long long kib = -1;
    while (std::fgets(line, sizeof line, status) != nullptr)
        if (std::sscanf(line, "VmSize: %lld kB", &kib) == 1) break;
    std::fclose(status);
    return kib * 1024;
}

// Under an address-space limit a block that claims nearly 2 GiB cannot be
// allocated: the read stops with 0 after that block's 8-byte head, with the
// packets before it delivered.
TEST(FileFaults, HugeBlockUnderAnAddressSpaceLimit) {
    ScratchDir dir;
    const std::string path = dir.path("huge.pcapng");
    const Bytes huge_head = ByteBuilder().u32(kEpbType).u32(0x7FFFFFF0).zeros(64).bytes();
    write_file(path, concat({kCapture, huge_head}));
    const std::vector<std::int64_t> report = run_in_child([&](std::vector<std::int64_t> &r) {
        FILE *stream = std::fopen(path.c_str(), "r");
        const long long in_use = address_space_in_use();
        if (stream == nullptr || in_use < 0) _exit(2);
        // Room for the reader's small buffers, far from 2 GiB.
        const auto limit = static_cast<rlim_t>(in_use) + (64u << 20);
        struct rlimit rl;
        getrlimit(RLIMIT_AS, &rl);
        rl.rlim_cur = limit;
        if (setrlimit(RLIMIT_AS, &rl) != 0) _exit(3);
        // qemu-user does not apply the limit to its guest: there the block
        // is allocated and the read stops at the short body instead.
        // Through a volatile pointer: the compiler may not drop an allocation
        // whose result is only compared and freed, and answer for it.
        void *volatile probe = std::malloc(0x7FFFFFF0 - 8);
        r.push_back(probe == nullptr);
        std::free(probe);
        std::vector<Delivered> delivered;
        delivered.reserve(4);
        r.push_back(pcapng_fp_read(stream, collect_packet, &delivered));
        r.push_back(std::ftell(stream));
        r.push_back(static_cast<std::int64_t>(delivered.size()));
        std::fclose(stream);
    });
    ASSERT_EQ(report.size(), 4u);
    const bool limit_applies = report[0] == 1;
    if (!limit_applies && !test_support::running_under_emulation())
        FAIL() << "the address-space limit did not stop a 2 GiB allocation";
    const auto stop = static_cast<std::int64_t>(limit_applies ? kCapture.size() + 8 : kCapture.size() + huge_head.size());
    EXPECT_EQ(std::vector<std::int64_t>(report.begin() + 1, report.end()), (std::vector<std::int64_t>{0, stop, 1}))
        << "rc 0, stopped after the huge block's head (its body when allocated), one packet";
}

} // namespace
