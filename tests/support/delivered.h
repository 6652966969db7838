/* SPDX-License-Identifier: BSD-2-Clause */
// A packet as the reader delivers it, deep-copied out of the callback, and
// the callback that copies it. The tests and the fuzz harnesses share it, so
// it needs nothing but the library's header.
#ifndef TINYPCAPNG_TEST_DELIVERED_H
#define TINYPCAPNG_TEST_DELIVERED_H

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tinypcapng.h"

namespace test_support {

struct Delivered {
    std::uint32_t link_type = 0;
    std::uint32_t original_length = 0;
    std::uint32_t captured_length = 0;
    std::vector<std::uint8_t> data;
    std::optional<std::string> interface_name;
    std::uint32_t ts_sec = 0;
    std::uint32_t ts_usec = 0;
    std::uint32_t flags = 0;
    bool operator==(const Delivered &) const = default;
};

// A pcapng_packet_cb that appends to the std::vector<Delivered> at user.
inline void collect_packet(const pcapng_packet_record *record, void *user) {
    Delivered d;
    d.link_type = record->link_type;
    d.original_length = record->original_length;
    d.captured_length = record->captured_length;
    d.data.assign(record->data, record->data + record->captured_length);
    if (record->interface_name != nullptr) d.interface_name = record->interface_name;
    d.ts_sec = record->ts_sec;
    d.ts_usec = record->ts_usec;
    d.flags = record->flags;
    static_cast<std::vector<Delivered> *>(user)->push_back(std::move(d));
}

} // namespace test_support

#endif // TINYPCAPNG_TEST_DELIVERED_H
