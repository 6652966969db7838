// SPDX-License-Identifier: BSD-2-Clause
// libpcap: pcap_dump writing classic pcap (the format most tools still
// write; it has no interfaces or directions), and pcap_next_ex reading the
// pcapng input file.

#include <pcap/pcap.h>

#include "bench.h"

namespace bench {

bool write_libpcap(const Case &c, const std::string &path) {
    pcap_t *dead = pcap_open_dead(DLT_EN10MB, static_cast<int>(kSnapLength));
    if (dead == nullptr) return false;
    pcap_dumper_t *dumper = pcap_dump_open(dead, path.c_str());
    if (dumper == nullptr) {
        pcap_close(dead);
        return false;
    }
    const Workload &w = c.workload;
    pcap_pkthdr header = {};
    header.caplen = header.len = w.packet_size;
    Clock clock;
    for (std::size_t i = 0; i < w.packet_count; ++i, clock.tick()) {
        header.ts.tv_sec = clock.sec;
        header.ts.tv_usec = clock.usec;
        pcap_dump(reinterpret_cast<u_char *>(dumper), &header, w.payload(i));
    }
    // pcap_dump reports nothing; its errors show in the flush.
    const bool ok = pcap_dump_flush(dumper) == 0;
    pcap_dump_close(dumper);
    pcap_close(dead);
    return ok;
}

bool read_libpcap(const std::string &path, ReadTally &tally) {
    char error[PCAP_ERRBUF_SIZE];
    pcap_t *capture = pcap_open_offline(path.c_str(), error);
    if (capture == nullptr) return false;
    pcap_pkthdr *header = nullptr;
    const u_char *data = nullptr;
    int status;
    while ((status = pcap_next_ex(capture, &header, &data)) == 1) {
        ++tally.packets;
        tally.bytes += header->caplen;
    }
    pcap_close(capture);
    return status == PCAP_ERROR_BREAK; // the end of the file
}

std::string libpcap_version() { return pcap_lib_version(); }

} // namespace bench
