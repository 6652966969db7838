/* SPDX-License-Identifier: BSD-2-Clause */
// A writer call as the fault tests issue it, and the items the
// writer hands the stream for it in file order, as the byte count sees them:
// an item the stream takes only in part adds nothing, and a field of no
// bytes is no item.
#ifndef TINYPCAPNG_TEST_WRITER_CALLS_H
#define TINYPCAPNG_TEST_WRITER_CALLS_H

#include <cstdint>
#include <vector>

#include "tinypcapng.h"

namespace test_support {

struct WriterCall {
    enum Kind { kSection, kInterface, kPacket } kind;
    std::uint32_t length; // name or captured length; at most 1500
};

std::vector<std::uint32_t> items_of(const WriterCall &call);
std::uint32_t block_length(const WriterCall &call);

// Makes the call; true when the writer reported success. Packet timestamps
// hold newline bytes (0x0A) for some lengths and not for others, which
// matters to a line-buffered stream.
bool issue(pcapng_file_handle *handle, const WriterCall &call);

// The bytes a packet call of that length writes.
std::vector<std::uint8_t> packet_payload(std::uint32_t length);

} // namespace test_support

#endif // TINYPCAPNG_TEST_WRITER_CALLS_H
