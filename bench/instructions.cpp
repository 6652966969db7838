// SPDX-License-Identifier: BSD-2-Clause
// The program that bench/instructions.sh runs under callgrind: it writes or
// reads COUNT packets of SIZE bytes with this library or with libpcap and
// does nothing else worth counting, so that the instructions inside the one
// call per packet (or the one read call) can be told apart from the rest.
//
//   pcapng_instructions write-tinypcapng|write-libpcap SIZE COUNT OUTPUT
//   pcapng_instructions read-tinypcapng|read-libpcap SIZE COUNT INPUT
//   pcapng_instructions prepare SIZE COUNT OUTPUT
//
// "prepare" writes the pcapng file both readers read, with this library,
// outside callgrind. The packets are those of the wall-clock benchmark
// (bench.h): two interfaces, alternating, with their directions, one
// microsecond apart, payloads from a small pool. Readers check what they
// read, so a count is never taken of a run that read the wrong packets.

#include <pcap/pcap.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench.h"
#include "tinypcapng.h"

namespace {

[[noreturn]] void fail(const std::string &message) {
    std::fprintf(stderr, "pcapng_instructions: %s\n", message.c_str());
    std::exit(1);
}

constexpr std::size_t kPoolSize = 16;

std::vector<std::vector<std::uint8_t>> make_payloads(std::uint32_t size) {
    std::vector<std::vector<std::uint8_t>> pool(kPoolSize, std::vector<std::uint8_t>(size));
    for (std::size_t p = 0; p < kPoolSize; ++p)
        for (std::uint32_t i = 0; i < size; ++i) pool[p][i] = static_cast<std::uint8_t>(p * 31 + i);
    return pool;
}

bool write_tinypcapng(std::uint32_t size, std::size_t count, const char *path) {
    const auto pool = make_payloads(size);
    pcapng_file_handle *handle = pcapng_file_open(path, 0);
    if (handle == nullptr) return false;
    bool ok = pcapng_write_section_block(handle) == 1;
    for (const char *name : bench::kInterfaceNames)
        ok = ok && pcapng_write_interface_block(handle, name, 1, bench::kSnapLength) == 0;
    pcapng_packet_header header = {0, 0, size, size};
    bench::Clock clock;
    for (std::size_t i = 0; ok && i < count; ++i, clock.tick()) {
        header.ts_sec = clock.sec;
        header.ts_usec = clock.usec;
        ok = pcapng_write_enhanced_packet_block(handle, pool[i % kPoolSize].data(), &header,
                                                bench::direction_of(i), bench::interface_of(i)) == 0;
    }
    ok = ok && std::fflush(handle->stream) == 0;
    pcapng_file_close(handle);
    return ok;
}

bool write_libpcap(std::uint32_t size, std::size_t count, const char *path) {
    const auto pool = make_payloads(size);
    pcap_t *dead = pcap_open_dead(DLT_EN10MB, static_cast<int>(bench::kSnapLength));
    if (dead == nullptr) return false;
    pcap_dumper_t *dumper = pcap_dump_open(dead, path);
    if (dumper == nullptr) {
        pcap_close(dead);
        return false;
    }
    pcap_pkthdr header = {};
    header.caplen = header.len = size;
    bench::Clock clock;
    for (std::size_t i = 0; i < count; ++i, clock.tick()) {
        header.ts.tv_sec = clock.sec;
        header.ts.tv_usec = clock.usec;
        pcap_dump(reinterpret_cast<u_char *>(dumper), &header, pool[i % kPoolSize].data());
    }
    const bool ok = pcap_dump_flush(dumper) == 0;
    pcap_dump_close(dumper);
    pcap_close(dead);
    return ok;
}

struct Tally {
    std::uint64_t packets = 0;
    std::uint64_t bytes = 0;
};

} // namespace

// The reader's callback, with a C name that bench/instructions.sh gives
// callgrind, so that its few instructions are left out of the reader's count
// as the loop around pcap_next_ex is left out of libpcap's.
extern "C" void instructions_count_packet(const pcapng_packet_record *record, void *user) {
    auto *tally = static_cast<Tally *>(user);
    ++tally->packets;
    tally->bytes += record->captured_length;
}

namespace {

bool read_tinypcapng(const char *path, Tally &tally) {
    return pcapng_file_read(path, instructions_count_packet, &tally) == 0;
}

bool read_libpcap(const char *path, Tally &tally) {
    char error[PCAP_ERRBUF_SIZE];
    pcap_t *capture = pcap_open_offline(path, error);
    if (capture == nullptr) return false;
    pcap_pkthdr *header = nullptr;
    const u_char *data = nullptr;
    int status;
    while ((status = pcap_next_ex(capture, &header, &data)) == 1) {
        ++tally.packets;
        tally.bytes += header->caplen;
    }
    pcap_close(capture);
    return status == PCAP_ERROR_BREAK;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 5)
        fail("usage: pcapng_instructions write-tinypcapng|write-libpcap|read-tinypcapng|read-libpcap|prepare "
             "SIZE COUNT FILE");
    const std::string mode = argv[1];
    const auto size = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10));
    const std::size_t count = std::strtoull(argv[3], nullptr, 10);
    const char *path = argv[4];
    if (size == 0 || count == 0) fail("SIZE and COUNT must be positive");

    if (mode == "prepare" || mode == "write-tinypcapng") {
        if (!write_tinypcapng(size, count, path)) fail(std::string("cannot write ") + path);
    } else if (mode == "write-libpcap") {
        if (!write_libpcap(size, count, path)) fail(std::string("cannot write ") + path);
    } else if (mode == "read-tinypcapng" || mode == "read-libpcap") {
        Tally tally;
        const bool ok = mode == "read-tinypcapng" ? read_tinypcapng(path, tally) : read_libpcap(path, tally);
        if (!ok || tally.packets != count || tally.bytes != static_cast<std::uint64_t>(count) * size)
            fail(mode + " read " + std::to_string(tally.packets) + " packets, " +
                 std::to_string(tally.bytes) + " bytes from " + path);
    } else {
        fail("unknown mode " + mode);
    }
    return 0;
}
