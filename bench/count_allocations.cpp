// SPDX-License-Identifier: BSD-2-Clause
// Counts heap allocations: this build's malloc family forwards to glibc's own
// entry points and counts every call that allocates. Linked only into the
// allocation-counting build, so the timed build pays nothing for it.

#include <cerrno>
#include <cstddef>

#include "bench.h"

extern "C" {
void *__libc_malloc(std::size_t size);
void *__libc_calloc(std::size_t count, std::size_t size);
void *__libc_realloc(void *pointer, std::size_t size);
void *__libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void *pointer);
}

namespace {
// The benchmark is single-threaded; the libraries it loads start no threads.
long long allocations = 0;
} // namespace

extern "C" {

void *malloc(std::size_t size) {
    ++allocations;
    return __libc_malloc(size);
}

void *calloc(std::size_t count, std::size_t size) {
    ++allocations;
    return __libc_calloc(count, size);
}

void *realloc(void *pointer, std::size_t size) {
    ++allocations;
    return __libc_realloc(pointer, size);
}

void free(void *pointer) { __libc_free(pointer); }

void *memalign(std::size_t alignment, std::size_t size) {
    ++allocations;
    return __libc_memalign(alignment, size);
}

void *aligned_alloc(std::size_t alignment, std::size_t size) { return memalign(alignment, size); }

int posix_memalign(void **out, std::size_t alignment, std::size_t size) {
    if (alignment % sizeof(void *) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
    void *pointer = memalign(alignment, size);
    if (pointer == nullptr) return ENOMEM;
    *out = pointer;
    return 0;
}

} // extern "C"

long long bench::allocation_count() { return allocations; }
