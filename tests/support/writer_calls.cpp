// SPDX-License-Identifier: BSD-2-Clause
#include "support/writer_calls.h"

#include <string>

namespace test_support {

std::vector<std::uint32_t> items_of(const WriterCall &call) {
    // The outer remainder turns 4 into 0 when n is already a multiple of four: 61 gives 3, 64
    // gives 0.
    const std::uint32_t n = call.length, padding = (4 - n % 4) % 4;
    std::vector<std::uint32_t> items;
    switch (call.kind) {
    case WriterCall::kSection: items = {8, 16, 4}; break;
    case WriterCall::kInterface: items = {8, 8, 4, n, padding, 4, 1, 3, 4, 4}; break;
    case WriterCall::kPacket: items = {8, 20, n, padding, 4, 4, 4, 4}; break;
    }
    // An fwrite of size 0 returns 0, which a caller writing item by item would take for a failure.
    // A packet of length 0 loses both its data and its padding here.
    std::erase(items, 0u);
    return items;
}

std::uint32_t block_length(const WriterCall &call) {
    std::uint32_t total = 0;
    for (std::uint32_t item : items_of(call)) total += item;
    return total;
}

namespace {

const std::vector<std::uint8_t> &payload() {
    static const std::vector<std::uint8_t> bytes = [] {
        std::vector<std::uint8_t> b(1500);
        // The cast wraps modulo 256; the first newline byte is at index 111, where 778 becomes 10.
        for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i * 7 + 1);
        return b;
    }();
    return bytes;
}

} // namespace

// length must not exceed 1500, or the range runs past the shared array.
std::vector<std::uint8_t> packet_payload(std::uint32_t length) {
    return std::vector<std::uint8_t>(payload().begin(), payload().begin() + length);
}

bool issue(pcapng_file_handle *handle, const WriterCall &call) {
    switch (call.kind) {
    // This writer reports success as 1, the other two as 0.
    case WriterCall::kSection: return pcapng_write_section_block(handle) == 1;
    case WriterCall::kInterface: {
        const std::string name(call.length, 'n');
        return pcapng_write_interface_block(handle, name.c_str(), 1, 65535) == 0;
    }
    case WriterCall::kPacket: {
        // The original length is one more than the captured length, so the two fields always
        // differ.
        const pcapng_packet_header header = {static_cast<std::int32_t>(call.length) * 1000 + 7, 123456,
                                             call.length, call.length + 1};
        return pcapng_write_enhanced_packet_block(handle, payload().data(), &header, 2, 0) == 0;
    }
    }
    return false;
}

} // namespace test_support
