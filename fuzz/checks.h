/* SPDX-License-Identifier: BSD-2-Clause */
// The bodies of the fuzz harnesses, shared by the libFuzzer entry points and
// by the replay test that runs committed inputs as ordinary regression tests.
// Each returns an empty string when every check held, else what failed.
#ifndef TINYPCAPNG_FUZZ_CHECKS_H
#define TINYPCAPNG_FUZZ_CHECKS_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzz {

// Arbitrary bytes read through a stream: the reader's result, stop position
// and every delivered field must match an independent model of its rules,
// and a second read of the same bytes must deliver the same again.
std::string check_reader(const std::uint8_t *data, std::size_t size);

// The input decoded into a sequence of handle and writer calls, with
// injected write faults, then the file read back: every block the writers
// reported as written, up to the first cut, failed or unknown region, reads
// back in order with its exact bytes, and a file made only of such blocks
// never reads as malformed.
std::string check_writer(const std::uint8_t *data, std::size_t size);

// Arbitrary bytes through the print program's filter (any_capture.h): its
// output is well-formed little-endian blocks that the library's reader reads
// to the end, holding every packet of the input as an independent model of
// pcapng and pcap finds them, and it ends where and as the model does.
std::string check_any_capture(const std::uint8_t *data, std::size_t size);

// An arbitrary packet of a chosen link type through the print program's
// summary (decode.h): no byte read outside the packet, printable text of the
// length returned, the same every time, a prefix of itself when cut short.
std::string check_decode(const std::uint8_t *data, std::size_t size);

} // namespace fuzz

#endif // TINYPCAPNG_FUZZ_CHECKS_H
