/* SPDX-License-Identifier: BSD-2-Clause */
/* The public header must build as strict C99 and keep its record layout:
   every toolchain that builds the tests checks it, 32-bit ones (ARM, MIPS:
   pointers of 4 bytes) as well as 64-bit ones (8). */
#include "tinypcapng.h"

#include <stddef.h>

#define CHECK_LAYOUT(name, condition) typedef char name[(condition) ? 1 : -1]

CHECK_LAYOUT(handle_stream_first, offsetof(pcapng_file_handle, stream) == 0);
CHECK_LAYOUT(handle_size_second, offsetof(pcapng_file_handle, size) == sizeof(FILE *));
CHECK_LAYOUT(handle_size_is_32_bits, sizeof(((pcapng_file_handle *)0)->size) == 4);
CHECK_LAYOUT(handle_is_two_pointers_long, sizeof(pcapng_file_handle) == 2 * sizeof(FILE *));
CHECK_LAYOUT(packet_header_is_four_words, sizeof(pcapng_packet_header) == 16);
CHECK_LAYOUT(packet_header_order, offsetof(pcapng_packet_header, ts_sec) == 0 &&
                                      offsetof(pcapng_packet_header, ts_usec) == 4 &&
                                      offsetof(pcapng_packet_header, captured_length) == 8 &&
                                      offsetof(pcapng_packet_header, original_length) == 12);

/* Three 32-bit fields, the two pointers (aligned to their size), three more
   32-bit fields: 32 bytes with 4-byte pointers, 48 with 8-byte ones. */
#define POINTER_IS_4 (sizeof(void *) == 4)
CHECK_LAYOUT(record_lengths_first, offsetof(pcapng_packet_record, link_type) == 0 &&
                                       offsetof(pcapng_packet_record, original_length) == 4 &&
                                       offsetof(pcapng_packet_record, captured_length) == 8);
CHECK_LAYOUT(record_pointers, offsetof(pcapng_packet_record, data) == (POINTER_IS_4 ? 12 : 16) &&
                                  offsetof(pcapng_packet_record, interface_name) == (POINTER_IS_4 ? 16 : 24));
CHECK_LAYOUT(record_time_and_flags, offsetof(pcapng_packet_record, ts_sec) == (POINTER_IS_4 ? 20 : 32) &&
                                        offsetof(pcapng_packet_record, ts_usec) == (POINTER_IS_4 ? 24 : 36) &&
                                        offsetof(pcapng_packet_record, flags) == (POINTER_IS_4 ? 28 : 40));
CHECK_LAYOUT(record_size, sizeof(pcapng_packet_record) == (POINTER_IS_4 ? 32 : 48));

/* The release the header states is the project's (the build passes the
   CMake project version, which it read from these lines). */
#if TINYPCAPNG_VERSION_MAJOR != TINYPCAPNG_EXPECTED_MAJOR || \
    TINYPCAPNG_VERSION_MINOR != TINYPCAPNG_EXPECTED_MINOR || \
    TINYPCAPNG_VERSION_PATCH != TINYPCAPNG_EXPECTED_PATCH
#error "tinypcapng.h's TINYPCAPNG_VERSION_* differ from the CMake project version"
#endif
CHECK_LAYOUT(version_number, TINYPCAPNG_VERSION_NUMBER == TINYPCAPNG_EXPECTED_MAJOR * 10000 +
                                                            TINYPCAPNG_EXPECTED_MINOR * 100 +
                                                            TINYPCAPNG_EXPECTED_PATCH);

/* Each function's exact type: a pointer of the declared type takes it
   without a conversion (under -pedantic-errors a mismatch in any parameter
   or in the result fails to compile). Each is then called directly and
   through its pointer with arguments of exactly those types. */
static pcapng_file_handle *(*const open_fn)(const char *, int) = pcapng_file_open;
static void (*const close_fn)(pcapng_file_handle *) = pcapng_file_close;
static int (*const size_exceeds_limit_fn)(const pcapng_file_handle *, int32_t) =
    pcapng_file_size_exceeds_limit;
static int (*const truncate_fn)(pcapng_file_handle *, int64_t) = pcapng_file_truncate;
static int (*const section_fn)(pcapng_file_handle *) = pcapng_write_section_block;
static int (*const interface_fn)(pcapng_file_handle *, const char *, int, uint32_t) =
    pcapng_write_interface_block;
static int (*const packet_fn)(pcapng_file_handle *, const void *, const pcapng_packet_header *,
                              uint32_t, uint32_t) = pcapng_write_enhanced_packet_block;
static int (*const fp_read_fn)(FILE *, pcapng_packet_cb, void *) = pcapng_fp_read;
static int (*const file_read_fn)(const char *, pcapng_packet_cb, void *) = pcapng_file_read;

/* The callback type, spelled out. */
static void count_packet(const pcapng_packet_record *record, void *user) {
    *(uint32_t *)user += record->captured_length;
}
static void (*const callback_fn)(const pcapng_packet_record *, void *) = count_packet;

int header_c99_uses_every_function(void);
int header_c99_uses_every_function(void) {
    static const uint8_t frame[4] = {1, 2, 3, 4};
    const pcapng_packet_header header = {(int32_t)0, (int32_t)0, (uint32_t)4, (uint32_t)4};
    const pcapng_packet_cb callback = callback_fn;
    uint32_t bytes = 0;

    pcapng_file_handle *handle = pcapng_file_open("x.pcapng", 0);
    int rc = pcapng_write_section_block(handle);
    rc += pcapng_write_interface_block(handle, "eth0", 1, (uint32_t)65535);
    rc += pcapng_write_enhanced_packet_block(handle, frame, &header, PCAPNG_DIRECTION_INBOUND,
                                             (uint32_t)0);
    rc += pcapng_file_size_exceeds_limit(handle, (int32_t)1000);
    rc += pcapng_file_truncate(handle, (int64_t)0);
    pcapng_file_close(handle);
    rc += pcapng_file_read("x.pcapng", callback, &bytes);
    rc += pcapng_fp_read(stdin, callback, &bytes);

    handle = open_fn("x.pcapng", 1);
    rc += section_fn(handle);
    rc += interface_fn(handle, "eth0", 1, (uint32_t)65535);
    rc += packet_fn(handle, frame, &header, PCAPNG_DIRECTION_OUTBOUND, (uint32_t)0);
    rc += size_exceeds_limit_fn(handle, (int32_t)1000);
    rc += truncate_fn(handle, (int64_t)0);
    close_fn(handle);
    rc += file_read_fn("x.pcapng", callback, &bytes);
    rc += fp_read_fn(stdin, (pcapng_packet_cb)0, (void *)0);
    return rc + (int)bytes;
}
