// SPDX-License-Identifier: BSD-2-Clause
// libFuzzer entry point around one check; TINYPCAPNG_FUZZ_CHECK names it.
#include <cstdio>
#include <cstdlib>

#include "checks.h"

// Allocations above 64 MiB fail instead of succeeding slowly: a block that
// claims a huge length then takes the reader's out-of-memory path, which the
// reader check accepts for such blocks, and runs stay fast.
extern "C" const char *__asan_default_options() { return "allocator_may_return_null=1:max_allocation_size_mb=64"; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string failure = fuzz::TINYPCAPNG_FUZZ_CHECK(data, size);
    if (!failure.empty()) {
        std::fprintf(stderr, "check failed: %s\n", failure.c_str());
        std::abort();
    }
    return 0;
}
