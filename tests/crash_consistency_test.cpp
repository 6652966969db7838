// SPDX-License-Identifier: BSD-2-Clause
// A writer killed at any moment leaves a file that reads with 0 and delivers
// exactly a prefix of the packets it wrote, in order and intact; the block it
// was cut in is not delivered. What the kill loses is at most what sat in the
// stream's buffer, so the host bounds it by its choice of buffering.
//
// A child writes packets without pause; the parent kills it with SIGKILL once
// it has reported a seeded number of bytes written. Fixed seeds by default;
// a failure prints its seed, TINYPCAPNG_SEED=N reruns that one and
// TINYPCAPNG_SEED=random tries a fresh one.

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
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

// How the child's stream holds bytes back.
enum class Buffering { kDefault, kOwnBuffer, kUnbuffered, kFlushEveryPacket };
constexpr std::size_t kOwnBufferSize = 700;
constexpr std::int64_t kMaxFileLength = 32 << 20; // the child stops here if never killed

struct Packet {
    pcapng_packet_header header;
    std::uint32_t direction;
    Bytes data;
};

// Packet i of the sequence for seed: the same in the child and the parent.
Packet packet(std::uint64_t seed, std::uint32_t i) {
    std::mt19937_64 rng(seed * 1000003 + i);
    Packet p;
    const auto captured = static_cast<std::uint32_t>(rng() % 16 == 0 ? rng() % 9000 : rng() % 1600);
    p.header = {1700000000 + static_cast<std::int32_t>(i), static_cast<std::int32_t>(rng() % 1000000), captured,
                captured + static_cast<std::uint32_t>(rng() % 3)};
    p.direction = static_cast<std::uint32_t>(rng() % 3);
    p.data.resize(captured);
    for (auto &byte : p.data) byte = static_cast<std::uint8_t>(rng());
    return p;
}

bool write_packet(pcapng_file_handle *handle, const Packet &p) {
    const std::uint8_t empty = 0;
    return pcapng_write_enhanced_packet_block(handle, p.data.empty() ? &empty : p.data.data(), &p.header,
                                              p.direction, 0) == 0;
}

bool write_head(pcapng_file_handle *handle) {
    return pcapng_write_section_block(handle) == 1 && pcapng_write_interface_block(handle, "eth0", 1, 65535) == 0;
}

// The child: writes until killed, publishing size after every packet that
// the stream has accepted (and, when asked, flushed). A 32-bit atomic is
// lock-free, and so shared safely between processes, on every target.
static_assert(std::atomic<std::int32_t>::is_always_lock_free);
[[noreturn]] void write_without_pause(const std::string &path, std::uint64_t seed, Buffering buffering,
                                      std::atomic<std::int32_t> *published) {
    pcapng_file_handle *handle = pcapng_file_open(path.c_str(), 0);
    if (handle == nullptr) _exit(2);
    static char buffer[kOwnBufferSize];
    if (buffering == Buffering::kOwnBuffer) setvbuf(handle->stream, buffer, _IOFBF, sizeof buffer);
    if (buffering == Buffering::kUnbuffered) setvbuf(handle->stream, nullptr, _IONBF, 0);
    if (!write_head(handle)) _exit(3);
    for (std::uint32_t i = 0; handle->size < kMaxFileLength; ++i) {
        if (!write_packet(handle, packet(seed, i))) _exit(4);
        if (buffering == Buffering::kFlushEveryPacket && std::fflush(handle->stream) != 0) _exit(5);
        published->store(handle->size);
    }
    pcapng_file_close(handle);
    _exit(0);
}

// The uninterrupted file: its bytes up to length, and where each packet
// block ends.
struct Reference {
    Bytes bytes;
    std::vector<std::int64_t> packet_ends;
};

Reference reference(const ScratchDir &dir, std::uint64_t seed, std::int64_t length) {
    const std::string path = dir.path("reference.pcapng");
    pcapng_file_handle *handle = pcapng_file_open(path.c_str(), 0);
    Reference r;
    EXPECT_NE(handle, nullptr);
    EXPECT_TRUE(write_head(handle));
    for (std::uint32_t i = 0; handle->size < length + 20000; ++i) {
        EXPECT_TRUE(write_packet(handle, packet(seed, i)));
        r.packet_ends.push_back(handle->size);
    }
    pcapng_file_close(handle);
    r.bytes = read_file(path);
    r.bytes.resize(static_cast<std::size_t>(length));
    return r;
}

std::vector<std::uint64_t> seeds() {
    return test_seeds({1, 2, 3, 4, 5, 6, 7, 8});
}

void kill_at_seeded_moments(Buffering buffering) {
    ScratchDir dir;
    auto *published = static_cast<std::atomic<std::int32_t> *>(
        mmap(nullptr, sizeof(std::atomic<std::int32_t>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(published, MAP_FAILED);
    for (std::uint64_t seed : seeds()) {
        SCOPED_TRACE(testing::Message() << "TINYPCAPNG_SEED=" << seed);
        const std::string path = dir.path("killed.pcapng");
        // Kill once this many bytes are reported, from inside the first
        // blocks to a few hundred kilobytes in, then after a seeded spin so
        // that the kill lands anywhere in the next block.
        std::mt19937_64 rng(seed);
        const auto moment = static_cast<std::int64_t>(rng() % 400000);
        const std::uint64_t spin = rng() % 200000;
        published->store(0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) write_without_pause(path, seed, buffering, published);
        int status = 0;
        while (published->load() < moment && waitpid(child, &status, WNOHANG) == 0) sched_yield();
        std::uint64_t spun = 0;
        for (std::uint64_t i = 0; i < spin; ++i) spun += published->load() & 1;
        (void)spun;
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << "status " << status;
        const std::int64_t accepted = published->load();

        const Bytes file = read_file(path);
        const auto length = static_cast<std::int64_t>(file.size());
        const Reference ref = reference(dir, seed, length);
        const auto differ = std::mismatch(file.begin(), file.end(), ref.bytes.begin());
        ASSERT_TRUE(differ.first == file.end())
            << "the file is the start of the uninterrupted one, but differs at " << differ.first - file.begin();

        // What the kill lost is at most one buffer's worth of what the
        // stream had accepted.
        struct stat status_of_file;
        ASSERT_EQ(stat(path.c_str(), &status_of_file), 0);
        const std::int64_t buffer_size =
            buffering == Buffering::kDefault     ? std::max<std::int64_t>(BUFSIZ, status_of_file.st_blksize)
            : buffering == Buffering::kOwnBuffer ? static_cast<std::int64_t>(kOwnBufferSize)
                                                 : 0;
        EXPECT_GE(length, accepted - buffer_size) << "accepted " << accepted;

        std::vector<Delivered> delivered;
        ASSERT_EQ(pcapng_file_read(path.c_str(), collect_packet, &delivered), 0);
        std::size_t whole = 0;
        while (whole < ref.packet_ends.size() && ref.packet_ends[whole] <= length) ++whole;
        ASSERT_EQ(delivered.size(), whole) << "every whole packet block and nothing else, of " << length << " bytes";
        for (std::uint32_t i = 0; i < delivered.size(); ++i) {
            const Packet p = packet(seed, i);
            ASSERT_EQ(delivered[i].data, p.data) << "packet " << i;
            ASSERT_EQ(delivered[i].original_length, p.header.original_length) << "packet " << i;
            ASSERT_EQ(delivered[i].ts_sec, static_cast<std::uint32_t>(p.header.ts_sec)) << "packet " << i;
            ASSERT_EQ(delivered[i].ts_usec, static_cast<std::uint32_t>(p.header.ts_usec)) << "packet " << i;
            ASSERT_EQ(delivered[i].flags, p.direction) << "packet " << i;
        }
    }
    munmap(published, sizeof(std::atomic<std::int32_t>));
}

TEST(CrashConsistency, KilledWithDefaultBuffering) { kill_at_seeded_moments(Buffering::kDefault); }
TEST(CrashConsistency, KilledWithItsOwnSmallBuffer) { kill_at_seeded_moments(Buffering::kOwnBuffer); }
TEST(CrashConsistency, KilledUnbuffered) { kill_at_seeded_moments(Buffering::kUnbuffered); }
TEST(CrashConsistency, KilledFlushingEveryPacket) { kill_at_seeded_moments(Buffering::kFlushEveryPacket); }

} // namespace
