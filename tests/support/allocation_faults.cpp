// SPDX-License-Identifier: BSD-2-Clause
// Replacements of the C allocation functions for one test executable; see
// allocation_faults.h. Nothing here may allocate.
//
// Where the next allocator is: a sanitizer runtime defines malloc and the
// rest as weak aliases of __interceptor_malloc and so on (linked into the
// executable by clang, loaded as libasan.so by g++), so these strong
// definitions take their place and forward to the interceptors, which keep
// AddressSanitizer's checks and its leak report working. Without a sanitizer
// the interceptors are absent (the weak references are null) and glibc's
// __libc_malloc family is called directly, which needs no dlsym() and so
// cannot recurse while looking the allocator up. Other C libraries are
// reached through dlsym(RTLD_NEXT).
#include "support/allocation_faults.h"

#include <dirent.h>
#include <dlfcn.h>

#include <cerrno>
#include <cstddef>

#ifdef __GLIBC__
extern "C" {
void *__libc_malloc(std::size_t size);
void *__libc_calloc(std::size_t count, std::size_t size);
void *__libc_realloc(void *block, std::size_t size);
void __libc_free(void *block);
}
namespace {
void *real_malloc(std::size_t size) {
    return __libc_malloc(size);
}
void *real_calloc(std::size_t count, std::size_t size) {
    return __libc_calloc(count, size);
}
void *real_realloc(void *block, std::size_t size) {
    return __libc_realloc(block, size);
}
void real_free(void *block) {
    __libc_free(block);
}
} // namespace
#else
namespace {
template <typename Function> Function *next_function(Function *&cached, const char *name) {
    if (cached == nullptr) cached = reinterpret_cast<Function *>(dlsym(RTLD_NEXT, name));
    return cached;
}
void *(*libc_malloc)(std::size_t);
void *(*libc_calloc)(std::size_t, std::size_t);
void *(*libc_realloc)(void *, std::size_t);
void (*libc_free)(void *);
void *real_malloc(std::size_t size) {
    return next_function(libc_malloc, "malloc")(size);
}
void *real_calloc(std::size_t count, std::size_t size) {
    return next_function(libc_calloc, "calloc")(count, size);
}
void *real_realloc(void *block, std::size_t size) {
    return next_function(libc_realloc, "realloc")(block, size);
}
void real_free(void *block) {
    next_function(libc_free, "free")(block);
}
} // namespace
#endif

extern "C" {
void *__interceptor_malloc(std::size_t size) __attribute__((weak));
void *__interceptor_calloc(std::size_t count, std::size_t size) __attribute__((weak));
void *__interceptor_realloc(void *block, std::size_t size) __attribute__((weak));
void __interceptor_free(void *block) __attribute__((weak));
}

// g++'s AddressSanitizer is a shared library that calls malloc while it
// starts, before the shadow memory its checks read is mapped: the code that
// runs in every call (the counting and the tracking) is left unchecked.
#define TINYPCAPNG_UNCHECKED __attribute__((no_sanitize_address))

namespace {

// The tests are single-threaded; a process-wide state is enough.
constexpr std::size_t kTracked = 256;
bool armed = false;
std::size_t fail_at = 0;
std::size_t attempt_count = 0;
bool did_fail = false;
std::size_t size_of_failed = 0;
void *tracked[kTracked];
std::size_t tracked_count = 0;
bool overflowed = false;

// True when this allocation is the one to fail.
TINYPCAPNG_UNCHECKED bool count_attempt(std::size_t size) {
    if (!armed) return false;
    if (++attempt_count != fail_at) return false;
    did_fail = true;
    size_of_failed = size;
    errno = ENOMEM;
    return true;
}

TINYPCAPNG_UNCHECKED void track(void *block) {
    if (!armed || block == nullptr) return;
    if (tracked_count == kTracked) {
        overflowed = true;
        return;
    }
    tracked[tracked_count++] = block;
}

TINYPCAPNG_UNCHECKED void untrack(void *block) {
    if (block == nullptr || tracked_count == 0) return;
    for (std::size_t i = 0; i < tracked_count; ++i) {
        if (tracked[i] == block) {
            tracked[i] = tracked[--tracked_count];
            return;
        }
    }
}

void *next_malloc(std::size_t size) {
    return __interceptor_malloc ? __interceptor_malloc(size) : real_malloc(size);
}
void *next_calloc(std::size_t count, std::size_t size) {
    return __interceptor_calloc ? __interceptor_calloc(count, size) : real_calloc(count, size);
}
void *next_realloc(void *block, std::size_t size) {
    return __interceptor_realloc ? __interceptor_realloc(block, size) : real_realloc(block, size);
}
void next_free(void *block) {
    __interceptor_free ? __interceptor_free(block) : real_free(block);
}

} // namespace

extern "C" {

void *malloc(std::size_t size) {
    if (count_attempt(size)) return nullptr;
    void *block = next_malloc(size);
    track(block);
    return block;
}

void *calloc(std::size_t count, std::size_t size) {
    if (count_attempt(count * size)) return nullptr;
    void *block = next_calloc(count, size);
    track(block);
    return block;
}

void *realloc(void *block, std::size_t size) {
    if (block == nullptr) return malloc(size);
    if (count_attempt(size)) return nullptr; // the old block stays
    void *moved = next_realloc(block, size);
    if (moved != nullptr) {
        untrack(block);
        track(moved);
    }
    return moved;
}

void free(void *block) {
    untrack(block);
    next_free(block);
}

} // extern "C"

namespace test_support::allocation_faults {

void arm(std::size_t n) {
    fail_at = n;
    attempt_count = 0;
    did_fail = false;
    size_of_failed = 0;
    tracked_count = 0;
    overflowed = false;
    armed = true;
}

void disarm() {
    armed = false;
}
std::size_t attempts() {
    return attempt_count;
}
bool failed() {
    return did_fail;
}
std::size_t failed_size() {
    return size_of_failed;
}
// An overflowing track list cannot say; it reads as a leak.
std::size_t live() {
    return overflowed ? kTracked + 1 : tracked_count;
}

Pause::Pause() : was_armed_(armed) {
    armed = false;
}
Pause::~Pause() {
    armed = was_armed_;
}

int open_descriptors() {
    DIR *dir = opendir("/proc/self/fd");
    if (dir == nullptr) return -1;
    int count = 0;
    while (readdir(dir) != nullptr)
        ++count;
    closedir(dir);
    return count;
}

} // namespace test_support::allocation_faults
