// SPDX-License-Identifier: BSD-2-Clause
// The packets every variant writes: a pool of payloads of one size, filled
// from a fixed seed, so that every run writes the same bytes.

#include "bench.h"

namespace bench {

Workload make_workload(std::uint32_t packet_size, std::size_t packet_count) {
    constexpr std::size_t kPool = 64;
    Workload w;
    w.packet_size = packet_size;
    w.packet_count = packet_count;
    w.payloads.resize(kPool);
    std::uint32_t seed = 0x9E3779B9u;
    for (auto &payload : w.payloads) {
        payload.resize(packet_size);
        for (auto &byte : payload) {
            seed = seed * 1664525u + 1013904223u;
            byte = static_cast<std::uint8_t>(seed >> 24);
        }
    }
    return w;
}

} // namespace bench
