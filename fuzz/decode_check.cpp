// SPDX-License-Identifier: BSD-2-Clause
// The print program's packet summary (programs/print/decode.c) over
// arbitrary packets. The first input byte picks the link type (one of those
// decoded, or with 0xFF the next two bytes as any number); the rest is the
// packet, in a buffer of exactly its length, so that a read past it trips
// AddressSanitizer. Beyond not crashing, the summary:
//   - is printable ASCII, NUL-terminated, as long as the return says;
//   - is the same every time, and cut short by a smaller buffer it is a
//     prefix of itself;
//   - of a shorter capture of the same packet, is again well-formed;
// and the same of the summary after the link-level header (-e).

#include <cstring>
#include <memory>
#include <string>

#include "checks.h"
#include "../programs/print/decode.h"

namespace fuzz {

namespace {

constexpr std::uint32_t kLinkTypes[] = {1, 113, 276, 101, 12, 228, 229, 0, 108};
constexpr std::size_t kSummary = 256;

// The summary of data[0 .. length) in a buffer of size, checked; "" and
// failure set when a check fails.
std::string summarise(std::uint32_t link_type, const std::uint8_t *data, std::size_t length, std::size_t size,
                      std::string &failure, bool link_header) {
    // Exactly length bytes on the heap (a zero-length one too).
    std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[length == 0 ? 1 : length]);
    if (length != 0) std::memcpy(copy.get(), data, length);
    std::unique_ptr<char[]> out(new char[size + 1]);
    std::memset(out.get(), 'Z', size + 1);
    const std::uint8_t *packet = length == 0 ? nullptr : copy.get();
    const auto captured = static_cast<std::uint32_t>(length);
    // Any length on the wire: the header shows it and reads nothing by it.
    const std::size_t n = link_header ? decode_packet_with_link_header(link_type, packet, captured, captured * 7 + 3,
                                                                       out.get(), size)
                                      : decode_packet(link_type, packet, captured, out.get(), size);
    if (out[size] != 'Z') failure = "wrote past the buffer";
    if (size == 0) {
        if (n != 0) failure = "returned a length for an empty buffer";
        return "";
    }
    if (n >= size || out[n] != '\0' || std::strlen(out.get()) != n) failure = "the length returned is not the text's";
    for (std::size_t i = 0; i < n && failure.empty(); ++i)
        if (out[i] < 0x20 || out[i] > 0x7E) failure = "a character that is not printable ASCII";
    return std::string(out.get(), n);
}

// The checks of the summary of one packet, with or without the link-level
// header: "" when it passes.
std::string check_summaries(std::uint32_t link_type, const std::uint8_t *packet, std::size_t length, bool link_header) {
    std::string failure;
    const std::string full = summarise(link_type, packet, length, kSummary, failure, link_header);
    if (!failure.empty()) return failure;
    if (summarise(link_type, packet, length, kSummary, failure, link_header) != full) return "not the same twice";
    for (const std::size_t small : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{17}}) {
        const std::string cut = summarise(link_type, packet, length, small, failure, link_header);
        if (!failure.empty()) return failure + " (small buffer)";
        if (full.compare(0, cut.size(), cut) != 0 || (small > 0 && cut.size() != std::min(full.size(), small - 1)))
            return "a smaller buffer does not hold a prefix of the summary";
    }
    // The same packet captured shorter: the cut falls inside some header.
    if (length > 0) {
        summarise(link_type, packet, full.size() % length, kSummary, failure, link_header);
        if (!failure.empty()) return failure + " (shorter capture)";
    }
    return "";
}

} // namespace

std::string check_decode(const std::uint8_t *data, std::size_t size) {
    if (size == 0) return "";
    std::uint32_t link_type;
    std::size_t skip = 1;
    if (data[0] == 0xFF) {
        if (size < 3) return "";
        link_type = static_cast<std::uint32_t>(data[1] | data[2] << 8);
        skip = 3;
    } else {
        link_type = kLinkTypes[data[0] % (sizeof kLinkTypes / sizeof kLinkTypes[0])];
    }
    const std::uint8_t *packet = data + skip;
    const std::size_t length = size - skip;
    for (const bool link_header : {false, true}) {
        const std::string failure = check_summaries(link_type, packet, length, link_header);
        if (!failure.empty()) return failure + (link_header ? " (with the link-level header)" : "");
    }
    return "";
}

} // namespace fuzz
