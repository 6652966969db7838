// SPDX-License-Identifier: BSD-2-Clause
// tinypcapng.hpp builds as C++17 without exceptions or RTTI, under the
// strict warning set, with every template instantiated.
#include "tinypcapng.hpp"

#if __cplusplus != 201703L
#error "this file is meant to be compiled as C++17"
#endif

// These are settled at compile time: a writer that becomes copyable, or whose move may throw,
// breaks the build.
static_assert(!std::is_copy_constructible_v<tinypcapng::writer>);
static_assert(!std::is_copy_assignable_v<tinypcapng::writer>);
static_assert(std::is_nothrow_move_constructible_v<tinypcapng::writer>);
static_assert(std::is_nothrow_move_assignable_v<tinypcapng::writer>);

// Declared ahead of its definition because strict warnings can object to an external function
// without a previous declaration.
int header_cxx17_uses_everything(std::FILE *stream);
int header_cxx17_uses_everything(std::FILE *stream) {
    tinypcapng::writer out("x.pcapng");
    const pcapng_packet_header header = {0, 0, 0, 0};
    bool ok = out.write_section() && out.write_interface("eth0", 1, 65535) &&
              out.write_packet("", header, tinypcapng::direction::inbound) && !out.size_exceeds(1000) &&
              out.truncate(0) && out.flush() && out.size() == 0 && out.handle() != nullptr;
    tinypcapng::writer moved(std::move(out));
    moved.close();
    pcapng_file_close(moved.release());

    int packets = 0;
    // Counts only the packets whose direction is known.
    const auto count = [&packets](const pcapng_packet_record &r) {
        packets += tinypcapng::direction_of(r) == tinypcapng::direction::unknown ? 0 : 1;
    };
    // The call stands to the left of ok so that it runs even after an earlier step failed.
    ok = tinypcapng::read_file("x.pcapng", count) && ok;
    // A temporary lambda here, a named one above: each has its own type, so the templates take
    // both kinds of callback.
    ok = tinypcapng::read_stream(stream, [](const pcapng_packet_record &) {}) && ok;
    return ok ? packets : -1;
}
