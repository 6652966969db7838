// SPDX-License-Identifier: BSD-2-Clause
// This library: the writer as a capturing host calls it, and the reader with
// a callback that touches each packet's length.

#include "bench.h"
#include "tinypcapng.h"

namespace bench {

bool write_tinypcapng(const Case &c, const std::string &path) {
    pcapng_file_handle *handle = pcapng_file_open(path.c_str(), 0);
    if (handle == nullptr) return false;
    bool ok = pcapng_write_section_block(handle) == 1;
    for (const char *name : kInterfaceNames)
        ok = ok && pcapng_write_interface_block(handle, name, 1, kSnapLength) == 0;
    const Workload &w = c.workload;
    pcapng_packet_header header = {0, 0, w.packet_size, w.packet_size};
    Clock clock;
    for (std::size_t i = 0; ok && i < w.packet_count; ++i, clock.tick()) {
        header.ts_sec = clock.sec;
        header.ts_usec = clock.usec;
        ok = pcapng_write_enhanced_packet_block(handle, w.payload(i), &header, direction_of(i),
                                                interface_of(i)) == 0;
    }
    ok = ok && std::fflush(handle->stream) == 0;
    pcapng_file_close(handle);
    return ok;
}

namespace {
void tally_packet(const pcapng_packet_record *record, void *user) {
    auto *tally = static_cast<ReadTally *>(user);
    ++tally->packets;
    tally->bytes += record->captured_length;
}
} // namespace

bool read_tinypcapng(const std::string &path, ReadTally &tally) {
    return pcapng_file_read(path.c_str(), tally_packet, &tally) == 0;
}

} // namespace bench
