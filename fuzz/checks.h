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

} // namespace fuzz

#endif // TINYPCAPNG_FUZZ_CHECKS_H
