// SPDX-License-Identifier: BSD-2-Clause
#include "support/sample_capture.h"

#include "tinypcapng.h"

namespace sample_capture {

// Writes the fixed packet table to a file through the library's public calls, starting a section
// and declaring its interfaces again whenever the section number changes. Packet bytes are
// computed from packet index and offset, so the checks can make them again for comparison.
std::vector<std::uint8_t> packet_data(std::size_t index) {
    std::vector<std::uint8_t> data(kPackets[index].captured);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = sample_capture_byte(index, i);
    return data;
}

bool write(const char *path) {
    pcapng_file_handle *handle = pcapng_file_open(path, 0);
    if (handle == nullptr) return false;
    // After the first failure the && chains skip every later write, but the handle is still
    // closed.
    bool ok = true;
    // Matches no section in the table, so the first packet opens one.
    int section = -1;
    for (std::size_t i = 0; i < std::size(kPackets); ++i) {
        const Packet &p = kPackets[i];
        if (p.section != section) {
            section = p.section;
            ok = ok && pcapng_write_section_block(handle) == 1;
            for (const char *name : kInterfaceNames)
                ok = ok && pcapng_write_interface_block(handle, name, kLinkType, kSnapLength) == 0;
        }
        const std::vector<std::uint8_t> data = packet_data(i);
        // data() of an empty vector may be null; a packet without data passes this byte's address
        // with length 0.
        const std::uint8_t empty = 0;
        const pcapng_packet_header header = {static_cast<std::int32_t>(p.ts_sec), p.ts_usec, p.captured, p.original};
        ok = ok && pcapng_write_enhanced_packet_block(handle, data.empty() ? &empty : data.data(), &header,
                                                      p.direction, p.interface_id) == 0;
    }
    pcapng_file_close(handle);
    return ok;
}

} // namespace sample_capture
