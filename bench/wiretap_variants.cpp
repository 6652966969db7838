// SPDX-License-Identifier: BSD-2-Clause
// Wireshark's wiretap: its pcapng writer (wtap_dump_open with the pcapng file
// type) writing the same packets, with the same two interfaces and an
// epb_flags option holding the direction; and wtap_read reading the input.

#include <cstring>

#include <wiretap/wtap.h>
#include <ws_version.h>
#include <wsutil/wslog.h>

#include "bench.h"

namespace bench {

namespace {

// Logging is set up first: before that wiretap logs every record at debug level.
void wiretap_init_once() {
    static bool done = false;
    if (done) return;
    ws_log_init("pcapng_bench", nullptr);
    ws_log_set_level(LOG_LEVEL_WARNING);
    wtap_init(FALSE);
    done = true;
}

wtap_block_t interface_block(const char *name) {
    wtap_block_t idb = wtap_block_create(WTAP_BLOCK_IF_ID_AND_INFO);
    auto *fields = static_cast<wtapng_if_descr_mandatory_t *>(wtap_block_get_mandatory_data(idb));
    fields->wtap_encap = WTAP_ENCAP_ETHERNET;
    fields->time_units_per_second = 1000000;
    fields->tsprecision = WTAP_TSPREC_USEC;
    fields->snap_len = kSnapLength;
    wtap_block_add_string_option(idb, OPT_IDB_NAME, name, std::strlen(name));
    wtap_block_add_uint8_option(idb, OPT_IDB_TSRESOL, 6);
    return idb;
}

} // namespace

bool write_wiretap(const Case &c, const std::string &path) {
    wiretap_init_once();
    wtap_dump_params params = WTAP_DUMP_PARAMS_INIT;
    params.encap = WTAP_ENCAP_ETHERNET;
    params.snaplen = static_cast<int>(kSnapLength);
    params.tsprec = WTAP_TSPREC_USEC;
    params.shb_hdrs = g_array_new(FALSE, FALSE, sizeof(wtap_block_t));
    wtap_block_t section = wtap_block_create(WTAP_BLOCK_SECTION);
    g_array_append_val(params.shb_hdrs, section);
    params.idb_inf = g_new0(wtapng_iface_descriptions_t, 1);
    params.idb_inf->interface_data = g_array_new(FALSE, FALSE, sizeof(wtap_block_t));
    for (const char *name : kInterfaceNames) {
        wtap_block_t idb = interface_block(name);
        g_array_append_val(params.idb_inf->interface_data, idb);
    }
    // One packet block per direction, made once: the writer takes epb_flags
    // from the record's block.
    wtap_block_t flags[2];
    for (std::uint32_t i = 0; i < 2; ++i) {
        flags[i] = wtap_block_create(WTAP_BLOCK_PACKET);
        wtap_block_add_uint32_option(flags[i], OPT_PKT_FLAGS, direction_of(i));
    }

    int err = 0;
    gchar *err_info = nullptr;
    wtap_dumper *dumper = wtap_dump_open(path.c_str(), wtap_pcapng_file_type_subtype(), WTAP_UNCOMPRESSED,
                                         &params, &err, &err_info);
    bool ok = dumper != nullptr;
    if (ok) {
        const Workload &w = c.workload;
        wtap_rec rec;
        std::memset(&rec, 0, sizeof rec);
        rec.rec_type = REC_TYPE_PACKET;
        rec.presence_flags = WTAP_HAS_TS | WTAP_HAS_CAP_LEN | WTAP_HAS_INTERFACE_ID;
        rec.tsprec = WTAP_TSPREC_USEC;
        wtap_packet_header &packet = rec.rec_header.packet_header;
        packet.caplen = packet.len = w.packet_size;
        packet.pkt_encap = WTAP_ENCAP_ETHERNET;
        packet.pseudo_header.eth.fcs_len = -1;
        Clock clock;
        for (std::size_t i = 0; ok && i < w.packet_count; ++i, clock.tick()) {
            rec.ts.secs = clock.sec;
            rec.ts.nsecs = clock.usec * 1000;
            packet.interface_id = interface_of(i);
            rec.block = flags[interface_of(i)];
            ok = wtap_dump(dumper, &rec, w.payload(i), &err, &err_info);
        }
        ok = wtap_dump_close(dumper, nullptr, &err, &err_info) && ok;
    }
    g_free(err_info);
    for (wtap_block_t block : flags) wtap_block_unref(block);
    wtap_block_array_free(params.shb_hdrs);
    wtap_free_idb_info(params.idb_inf);
    return ok;
}

bool read_wiretap(const std::string &path, ReadTally &tally) {
    wiretap_init_once();
    int err = 0;
    gchar *err_info = nullptr;
    wtap *capture = wtap_open_offline(path.c_str(), WTAP_TYPE_AUTO, &err, &err_info, FALSE);
    if (capture == nullptr) {
        g_free(err_info);
        return false;
    }
    wtap_rec rec;
    Buffer buffer;
    wtap_rec_init(&rec);
    ws_buffer_init(&buffer, 2048);
    gint64 offset = 0;
    while (wtap_read(capture, &rec, &buffer, &err, &err_info, &offset)) {
        if (rec.rec_type == REC_TYPE_PACKET) {
            ++tally.packets;
            tally.bytes += rec.rec_header.packet_header.caplen;
        }
        wtap_rec_reset(&rec);
    }
    wtap_rec_cleanup(&rec);
    ws_buffer_free(&buffer);
    wtap_close(capture);
    g_free(err_info);
    return err == 0; // wtap_read ends with err 0 at the end of the file
}

std::string wiretap_version() {
    return std::to_string(WIRESHARK_VERSION_MAJOR) + "." + std::to_string(WIRESHARK_VERSION_MINOR) + "." +
           std::to_string(WIRESHARK_VERSION_MICRO);
}

} // namespace bench
