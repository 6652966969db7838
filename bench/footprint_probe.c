/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * Measures the heap and stack that writing and reading a capture cost, for
 * scripts/footprint.sh; it runs on the target (under qemu for ARM).
 *
 *   footprint_probe DIR     writes DIR/probe.pcapng, prints key=value lines
 *
 * Heap: this program defines malloc, calloc, realloc and free (glibc lets a
 * program replace them), forwards them to glibc's own and counts every call
 * made while a phase runs, split by caller: the library itself, or libc on
 * its behalf (fopen's FILE, the stream buffer).
 *
 * Stack: a region below the current frame is filled with a pattern, the
 * phase runs, and the deepest byte no longer holding the pattern gives the
 * depth reached, libc's frames included.
 *
 * Everything measured is from the first call in the process: what a device
 * pays, one-time set-up of libc included.
 */
#define _GNU_SOURCE
#include <link.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tinypcapng.h"

/* glibc's allocator under its own names. */
extern void *__libc_malloc(size_t size);
extern void *__libc_calloc(size_t count, size_t size);
extern void *__libc_realloc(void *pointer, size_t size);
extern void __libc_free(void *pointer);

/* ---- Heap accounting ---------------------------------------------------- */

enum { BY_LIBRARY, BY_LIBC, CALLERS };

struct heap_count {
    unsigned long allocations[CALLERS];
    unsigned long bytes[CALLERS];
    unsigned long largest[CALLERS];
    unsigned long live, peak; /* bytes requested and not yet freed, all callers */
};

static struct heap_count counting; /* the running phase */
static int counting_on;
static uintptr_t library_start, library_end; /* the library's loaded segments */

/* Live blocks and their sizes, so that a free knows what it releases. */
#define MAX_LIVE 256
static struct live_block {
    void *pointer;
    size_t size;
} live_blocks[MAX_LIVE];

static void note_allocation(void *pointer, size_t size, const void *caller) {
    if (!counting_on || pointer == NULL) return;
    const uintptr_t at = (uintptr_t)caller;
    const int by = at >= library_start && at < library_end ? BY_LIBRARY : BY_LIBC;
    counting.allocations[by]++;
    counting.bytes[by] += size;
    if (size > counting.largest[by]) counting.largest[by] = size;
    counting.live += size;
    if (counting.live > counting.peak) counting.peak = counting.live;
    for (int i = 0; i < MAX_LIVE; i++) {
        if (live_blocks[i].pointer == NULL) {
            live_blocks[i].pointer = pointer;
            live_blocks[i].size = size;
            return;
        }
    }
    abort(); /* more live blocks than this probe tracks */
}

static void note_release(void *pointer) {
    if (pointer == NULL) return;
    for (int i = 0; i < MAX_LIVE; i++) {
        if (live_blocks[i].pointer == pointer) {
            counting.live -= live_blocks[i].size;
            live_blocks[i].pointer = NULL;
            return;
        }
    }
}

void *malloc(size_t size) {
    void *pointer = __libc_malloc(size);
    note_allocation(pointer, size, __builtin_return_address(0));
    return pointer;
}

void *calloc(size_t count, size_t size) {
    void *pointer = __libc_calloc(count, size);
    note_allocation(pointer, count * size, __builtin_return_address(0));
    return pointer;
}

void *realloc(void *old, size_t size) {
    note_release(old);
    void *pointer = __libc_realloc(old, size);
    note_allocation(pointer, size, __builtin_return_address(0));
    return pointer;
}

void free(void *pointer) {
    note_release(pointer);
    __libc_free(pointer);
}

static int find_library(struct dl_phdr_info *info, size_t size, void *unused) {
    (void)size;
    (void)unused;
    if (strstr(info->dlpi_name, "libtinypcapng") == NULL) return 0;
    for (int i = 0; i < info->dlpi_phnum; i++) {
        const ElfW(Phdr) *segment = &info->dlpi_phdr[i];
        if (segment->p_type != PT_LOAD) continue;
        const uintptr_t start = info->dlpi_addr + segment->p_vaddr;
        if (library_start == 0 || start < library_start) library_start = start;
        if (start + segment->p_memsz > library_end) library_end = start + segment->p_memsz;
    }
    return 1;
}

/* ---- Stack depth -------------------------------------------------------- */

#define PAINTED 32768
#define PATTERN 0xA5

/* Both take the same frame at the same depth when called from one function,
   so the region the first paints is the one the second examines; whatever
   runs between them at that depth overwrites it from the top down. */
__attribute__((noinline)) static uintptr_t paint_stack(void) {
    volatile unsigned char region[PAINTED];
    for (size_t i = 0; i < PAINTED; i++) region[i] = PATTERN;
    return (uintptr_t)region;
}

__attribute__((noinline)) static size_t stack_reached(uintptr_t painted) {
    const volatile unsigned char *region = (const volatile unsigned char *)painted;
    size_t untouched = 0;
    while (untouched < PAINTED && region[untouched] == PATTERN) untouched++;
    return PAINTED - untouched;
}

/* ---- The two phases ----------------------------------------------------- */

#define PACKETS 100
static uint8_t frame[1514];
static const char *capture_path;
static int failures;

static pcapng_file_handle *handle;

__attribute__((noinline)) static void open_capture(void) {
    handle = pcapng_file_open(capture_path, 0);
    if (handle == NULL) {
        fprintf(stderr, "%s: cannot open\n", capture_path);
        exit(1);
    }
}

/* One section, two interfaces and PACKETS packets of 60 to 1514 bytes. */
__attribute__((noinline)) static void write_blocks(void) {
    failures += pcapng_write_section_block(handle) != 1;
    failures += pcapng_write_interface_block(handle, "eth0", 1, 65535) != 0;
    failures += pcapng_write_interface_block(handle, "wlan0", 1, 65535) != 0;
    for (uint32_t i = 0; i < PACKETS; i++) {
        const uint32_t length = (uint32_t)(60 + i * (sizeof frame - 60) / (PACKETS - 1));
        const pcapng_packet_header header = {1700000000, (int32_t)i, length, length};
        failures += pcapng_write_enhanced_packet_block(handle, frame, &header, i % 3, i % 2) != 0;
    }
}

__attribute__((noinline)) static void close_capture(void) { pcapng_file_close(handle); }

static unsigned long packets_read;

static void count_packet(const pcapng_packet_record *record, void *user) {
    (void)record;
    (void)user;
    packets_read++;
}

__attribute__((noinline)) static void read_capture(void) {
    failures += pcapng_file_read(capture_path, count_packet, NULL) != 0;
}

static void measure(const char *phase, void (*run)(void)) {
    memset(&counting, 0, sizeof counting);
    counting_on = 1;
    const uintptr_t painted = paint_stack();
    run();
    const size_t depth = stack_reached(painted);
    counting_on = 0;
    static const char *const callers[CALLERS] = {"library", "libc"};
    for (int by = 0; by < CALLERS; by++)
        printf("%s.heap.%s=%lu %lu %lu\n", phase, callers[by], counting.allocations[by], counting.bytes[by],
               counting.largest[by]);
    printf("%s.heap.peak=%lu\n%s.stack=%zu\n", phase, counting.peak, phase, depth);
}

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    static char path[4096];
    snprintf(path, sizeof path, "%s/probe.pcapng", argv[1]);
    capture_path = path;
    dl_iterate_phdr(find_library, NULL);
    if (library_start == 0) {
        fprintf(stderr, "libtinypcapng is not loaded\n");
        return 1;
    }
    printf("blocks=%d\ninterfaces=2\n", 3 + PACKETS);
    measure("open", open_capture);
    measure("write", write_blocks);
    measure("close", close_capture);
    measure("read", read_capture);
    if (failures != 0 || packets_read != PACKETS) {
        fprintf(stderr, "%d calls failed, %lu of %d packets read\n", failures, packets_read, PACKETS);
        return 1;
    }
    return 0;
}
