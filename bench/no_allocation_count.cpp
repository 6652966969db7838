// SPDX-License-Identifier: BSD-2-Clause
// The timed build keeps the C library's allocator as it is: no counting.

#include "bench.h"

long long bench::allocation_count() { return -1; }
