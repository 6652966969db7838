/* SPDX-License-Identifier: BSD-2-Clause */
// What the benchmark's variants share: the packets they write, the file
// they read, and one function per variant.
//
// Every writer writes the same packets: packet i carries payload i % pool
// size, goes over interface i % 2 (Ethernet "eth0" or "wlan0"), inbound on
// interface 0 and outbound on interface 1, stamped one microsecond after
// packet i - 1. Every reader reads the same pcapng file, written by this
// library, and touches each packet's captured length.
#ifndef TINYPCAPNG_BENCH_BENCH_H
#define TINYPCAPNG_BENCH_BENCH_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace bench {

inline constexpr std::int32_t kFirstSecond = 1700000000;
inline constexpr std::uint32_t kSnapLength = 65535;
inline constexpr const char *kInterfaceNames[2] = {"eth0", "wlan0"};

inline std::uint32_t interface_of(std::size_t packet) { return static_cast<std::uint32_t>(packet & 1); }
inline std::uint32_t direction_of(std::size_t packet) { return 1 + interface_of(packet); }

// Capture time of consecutive packets, advanced without a division.
struct Clock {
    std::int32_t sec = kFirstSecond;
    std::int32_t usec = 0;
    void tick() {
        if (++usec == 1000000) {
            usec = 0;
            ++sec;
        }
    }
};

struct Workload {
    std::uint32_t packet_size = 0;
    std::size_t packet_count = 0;
    std::vector<std::vector<std::uint8_t>> payloads; // a pool, cycled through
    const std::uint8_t *payload(std::size_t packet) const {
        return payloads[packet % payloads.size()].data();
    }
};

Workload make_workload(std::uint32_t packet_size, std::size_t packet_count);

// One benchmark case: the workload, the pcapng file this library wrote for
// it (the readers' input), and that file's bytes with its block lengths for
// the writing limit.
struct Case {
    Workload workload;
    std::string input_path;
    std::vector<std::uint8_t> encoded;
    std::vector<std::uint32_t> block_lengths;
};

struct ReadTally {
    std::uint64_t packets = 0;
    std::uint64_t bytes = 0; // captured bytes
};

// Writers: true when the whole file was written and closed.
bool write_tinypcapng(const Case &c, const std::string &path);
bool write_libpcap(const Case &c, const std::string &path);
bool write_wiretap(const Case &c, const std::string &path);
bool write_limit_per_block(const Case &c, const std::string &path);
bool write_limit_one_write(const Case &c, const std::string &path);

// Readers: true when the file was read to its end without an error.
bool read_tinypcapng(const std::string &path, ReadTally &tally);
bool read_libpcap(const std::string &path, ReadTally &tally);
bool read_wiretap(const std::string &path, ReadTally &tally);
bool read_limit(const std::string &path, ReadTally &tally);

// The peers' versions, for the report.
std::string libpcap_version();
std::string wiretap_version();

// Heap allocations made by this process so far, or -1 where they are not
// counted (only the allocation-counting build counts them).
long long allocation_count();

} // namespace bench

#endif // TINYPCAPNG_BENCH_BENCH_H
