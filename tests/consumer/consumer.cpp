// SPDX-License-Identifier: BSD-2-Clause
// The same through the C++ layer, built as C++17 without exceptions.
//   consumer_cxx FILE
#include <cstdio>
#include <cstring>

#include <tinypcapng.hpp>

int main(int argc, char **argv) {
    if (argc != 2) return 2;
    static const unsigned char frame[] = {0x45, 0, 0,   20, 0, 0, 0x40, 0, 64, 17,
                                          0,    0, 127, 0,  0, 1, 127,  0, 0,  1};
    const pcapng_packet_header header = {1700000000, 1, sizeof frame, sizeof frame};
    {
        // The inner scope ends the writer's life before read_file opens the same path.
        tinypcapng::writer out(argv[1]);
        // Short-circuiting keeps the block order of section, interface, packet and stops at the
        // first failure. Flushing inside the condition turns a failed buffered write into exit
        // code 1.
        if (!out || !out.write_section() || !out.write_interface("lo", 101, 65535) ||
            !out.write_packet(frame, header, tinypcapng::direction::outbound) || !out.flush())
            return 1;
    }
    int good = 0, bad = 0;
    // Capturing by reference lets the callback's tallies outlive the call.
    const bool read = tinypcapng::read_file(argv[1], [&](const pcapng_packet_record &r) {
        const bool same =
            r.captured_length == sizeof frame && std::memcmp(r.data, frame, sizeof frame) == 0 &&
            tinypcapng::direction_of(r) == tinypcapng::direction::outbound && r.link_type == 101;
        (same ? good : bad) += 1;
    });
    // Requiring exactly one good packet also rejects an empty or duplicated read, where bad would
    // stay 0.
    if (!read || good != 1 || bad != 0) {
        std::fprintf(stderr, "consumer_cxx: read back %d good and %d wrong packets\n", good, bad);
        return 1;
    }
    std::printf("consumer_cxx: 1 packet written and read back\n");
    return 0;
}
