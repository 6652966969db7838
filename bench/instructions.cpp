// SPDX-License-Identifier: BSD-2-Clause
// The program that bench/instructions.sh runs under callgrind: it writes or
// reads COUNT packets of SIZE bytes with this library or with libpcap, with
// the wall-clock benchmark's own variants (tinypcapng_variants.cpp,
// libpcap_variants.cpp) and its packets (bench.h), and does nothing else
// worth counting.
//
//   pcapng_instructions write-tinypcapng|write-libpcap SIZE COUNT OUTPUT
//   pcapng_instructions read-tinypcapng|read-libpcap SIZE COUNT INPUT
//   pcapng_instructions prepare SIZE COUNT OUTPUT
//
// "prepare" writes the pcapng file both readers read, with this library,
// outside callgrind. Readers check what they read, so a count is never
// taken of a run that read the wrong packets.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench.h"

namespace {

[[noreturn]] void fail(const std::string &message) {
    std::fprintf(stderr, "pcapng_instructions: %s\n", message.c_str());
    std::exit(1);
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 5)
        fail("usage: pcapng_instructions write-tinypcapng|write-libpcap|read-tinypcapng|read-libpcap|prepare "
             "SIZE COUNT FILE");
    const std::string mode = argv[1];
    const auto size = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10));
    const std::size_t count = std::strtoull(argv[3], nullptr, 10);
    const std::string path = argv[4];
    if (size == 0 || count == 0) fail("SIZE and COUNT must be positive");

    bench::Case c;
    if (mode == "prepare" || mode == "write-tinypcapng" || mode == "write-libpcap") {
        c.workload = bench::make_workload(size, count);
        const bool ok =
            mode == "write-libpcap" ? bench::write_libpcap(c, path) : bench::write_tinypcapng(c, path);
        if (!ok) fail("cannot write " + path);
    } else if (mode == "read-tinypcapng" || mode == "read-libpcap") {
        bench::ReadTally tally;
        const bool ok = mode == "read-tinypcapng" ? bench::read_tinypcapng(path, tally)
                                                  : bench::read_libpcap(path, tally);
        if (!ok || tally.packets != count || tally.bytes != static_cast<std::uint64_t>(count) * size)
            fail(mode + " read " + std::to_string(tally.packets) + " packets, " +
                 std::to_string(tally.bytes) + " bytes from " + path);
    } else {
        fail("unknown mode " + mode);
    }
    return 0;
}
