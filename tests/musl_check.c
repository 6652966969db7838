/* SPDX-License-Identifier: BSD-2-Clause */
/* The library on a C library other than glibc (built by
 * cmake/toolchains/musl.cmake, run under musl's loader). There the writers
 * hand every item of a block to the stream in a call of its own, a path
 * glibc builds take only when built with TINYPCAPNG_PORTABLE_STDIO, and the
 * reader takes buffered bytes through musl's __freadptr. Checked here in C,
 * as no C++ run-time is linked:
 *  - the sample capture, written under each stream buffering, holds the very
 *    bytes a glibc build writes (REFERENCE), and size counts every byte;
 *  - it reads back packet for packet, by path and from a stream, also after
 *    the host has read from the stream or pushed a byte back, and through a
 *    buffer smaller than a block (the reader takes buffered bytes through
 *    musl's __freadptr);
 *  - a wide-oriented stream: musl's fwrite writes bytes to it regardless
 *    (glibc's refuses them), so the blocks are written and counted;
 *  - a cut past 4 GiB on a sparse file, the size check after it, and a cut
 *    back that writing continues from;
 *  - a device that takes nothing: every writer fails, size stays 0, errno
 *    is the device's.
 *   musl_check DIRECTORY [REFERENCE]     (without REFERENCE no comparison) */
#define _FILE_OFFSET_BITS 64
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <wchar.h>

#include "support/sample_capture_table.h"
#include "tinypcapng.h"

/* Shared by the whole program: check_eq alone updates both, and main turns them into the summary
   and the exit status. A failed check does not stop the run. Functions return early only where a
   missing handle, stream or buffer leaves nothing to test. */
static int checks, failures;

/* Counts one check of a value against what it must be. A function, so that
 * the call producing got runs once. */
static void check_eq(long long got, long long expected, const char *what) {
    checks++;
    if (got != expected) {
        failures++;
        fprintf(stderr, "FAIL: %s: %lld, expected %lld\n", what, got, expected);
    }
}
/* The casts bring counts, sizes, truth values and 64-bit offsets to one type. Each argument is
   expanded once, so calls with side effects may be passed as got. */
#define CHECK_EQ(got, expected, what) check_eq((long long)(got), (long long)(expected), what)

/* A failed stat gives -1, a length no file has, so comparing it with an expected length fails
   instead of passing by chance. */
static long long file_length(const char *path) {
    struct stat st;
    return stat(path, &st) == 0 ? (long long)st.st_size : -1;
}

/* Returns a malloc'd copy that the caller frees, or NULL when the file cannot be opened, measured,
   held or read in full. *length is set in each of these cases, and is -1 when the length is
   unknown. */
static unsigned char *read_whole(const char *path, long long *length) {
    FILE *f = fopen(path, "rb");
    unsigned char *bytes = NULL;
    *length = file_length(path);
    /* The extra byte keeps an empty file from asking malloc for 0 bytes, which may return NULL and
       look like a failure. */
    if (f != NULL && *length >= 0 && (bytes = malloc((size_t)*length + 1)) != NULL &&
        fread(bytes, 1, (size_t)*length, f) != (size_t)*length) {
        /* The pointer must become NULL after the free: it is the return value, and callers pass it
           to free again. */
        free(bytes);
        bytes = NULL;
    }
    if (f != NULL) fclose(f);
    return bytes;
}

/* The values index buffering_names, number the sample files (sample-0 to sample-3) and bound the
   loop in main, so a new mode needs a name in the same position. */
enum buffering { DEFAULT_BUFFER, FULL_SMALL, LINE, UNBUFFERED };
static const char *const buffering_names[] = {"default buffer", "16-byte buffer", "line-buffered", "unbuffered"};

/* Writes the sample capture through handle; 1 when every call succeeded. */
static int write_sample(pcapng_file_handle *handle) {
    static unsigned char data[SAMPLE_CAPTURE_LARGEST];
    /* Once ok is 0, the && chains skip every later writer. Section -1 makes the first packet open
       a section, provided the table numbers its sections from 0 or above. */
    int ok = 1, section = -1;
    for (size_t i = 0; i < SAMPLE_CAPTURE_PACKETS; i++) {
        const struct sample_capture_packet *p = &sample_capture_packets[i];
        /* Packets of one section must stand together in the table. A new section forgets the
           interfaces of the one before, so they are all described again before its first packet. */
        if (p->section != section) {
            section = p->section;
            /* The section writer reports success as 1, the other two writers as 0. */
            ok = ok && pcapng_write_section_block(handle) == 1;
            /* The order matters: pcapng numbers interfaces by their position in the section, so
               name n must be written n-th for p->interface_id to refer to it. */
            for (int n = 0; n < SAMPLE_CAPTURE_INTERFACES; n++)
                ok = ok && pcapng_write_interface_block(handle, sample_capture_interface_names[n],
                                                        (int)SAMPLE_CAPTURE_LINK_TYPE,
                                                        SAMPLE_CAPTURE_SNAP_LENGTH) == 0;
        }
        /* Contents are computed from the packet's index and the byte's offset, and check_packet
           computes them again to compare. The buffer is reused, so p->captured must not exceed
           SAMPLE_CAPTURE_LARGEST. */
        for (size_t b = 0; b < p->captured; b++) data[b] = sample_capture_byte(i, b);
        const pcapng_packet_header header = {(int32_t)p->ts_sec, p->ts_usec, p->captured, p->original};
        ok = ok && pcapng_write_enhanced_packet_block(handle, data, &header, p->direction, p->interface_id) == 0;
    }
    return ok;
}

struct reading {
    size_t packets;
    int mismatches;
};

/* Reader callback; user must point to a struct reading that starts at zero. The running count is
   also the index into the table, so packets that are lost or out of order show up as mismatches. */
static void check_packet(const pcapng_packet_record *record, void *user) {
    struct reading *r = user;
    const size_t i = r->packets++;
    /* A packet beyond the table counts as a mismatch and is not looked up, which would read past
       the array. */
    if (i >= SAMPLE_CAPTURE_PACKETS) {
        r->mismatches++;
        return;
    }
    const struct sample_capture_packet *p = &sample_capture_packets[i];
    /* The low two bits of the pcapng packet flags hold the direction. The name is tested for NULL
       before strcmp sees it. */
    int same = record->link_type == SAMPLE_CAPTURE_LINK_TYPE && record->captured_length == p->captured &&
               record->original_length == p->original && record->ts_sec == p->ts_sec &&
               record->ts_usec == (uint32_t)p->ts_usec && (record->flags & 3) == p->direction &&
               record->interface_name != NULL &&
               strcmp(record->interface_name, sample_capture_interface_names[p->interface_id]) == 0;
    /* Starting from same means the bytes are compared only when captured_length equals
       p->captured, so the loop stays inside record->data. */
    for (size_t b = 0; same && b < p->captured; b++) same = record->data[b] == sample_capture_byte(i, b);
    if (!same) {
        fprintf(stderr, "packet %zu reads back differently\n", i);
        r->mismatches++;
    }
}

static void check_read_back(const char *path) {
    struct reading by_path = {0, 0}, by_stream = {0, 0};
    CHECK_EQ(pcapng_file_read(path, check_packet, &by_path), 0, "pcapng_file_read");
    CHECK_EQ(by_path.packets, SAMPLE_CAPTURE_PACKETS, "packets read by path");
    CHECK_EQ(by_path.mismatches, 0, "packets read by path that differ");
    FILE *stream = fopen(path, "rb");
    CHECK_EQ(stream != NULL, 1, "the capture opens");
    if (stream == NULL) return;
    CHECK_EQ(pcapng_fp_read(stream, check_packet, &by_stream), 0, "pcapng_fp_read");
    /* Must come before fclose. A reader that takes bytes straight out of stdio's buffer has to
       advance the stream by as many, and a wrong position would show here. */
    CHECK_EQ(ftello(stream), file_length(path), "stream position after the read");
    fclose(stream);
    CHECK_EQ(by_stream.packets, SAMPLE_CAPTURE_PACKETS, "packets read from the stream");
    CHECK_EQ(by_stream.mismatches, 0, "packets read from the stream that differ");
}

static void check_sample(const char *dir, enum buffering mode, const char *reference) {
    char path[4096];
    /* Static because the stream keeps using the buffer until it is closed. */
    static char small_buffer[16];
    snprintf(path, sizeof path, "%s/sample-%d.pcapng", dir, (int)mode);
    fprintf(stderr, "-- sample capture, %s\n", buffering_names[mode]);
    pcapng_file_handle *handle = pcapng_file_open(path, 0);
    CHECK_EQ(handle != NULL, 1, "pcapng_file_open");
    if (handle == NULL) return;
    /* setvbuf has to precede the first write, so the mode is chosen between opening the file and
       write_sample. */
    if (mode == FULL_SMALL) setvbuf(handle->stream, small_buffer, _IOFBF, sizeof small_buffer);
    if (mode == LINE) setvbuf(handle->stream, NULL, _IOLBF, BUFSIZ);
    if (mode == UNBUFFERED) setvbuf(handle->stream, NULL, _IONBF, 0);
    CHECK_EQ(write_sample(handle), 1, "every writer succeeds");
    /* Copied before the close ends the handle's life, and compared after it, when buffered bytes
       have reached the file. */
    const int32_t size = handle->size;
    pcapng_file_close(handle);
    CHECK_EQ(size, file_length(path), "size after writing the sample, against the file's length");
    if (reference != NULL) {
        long long written_length = 0, reference_length = 0;
        unsigned char *written = read_whole(path, &written_length);
        unsigned char *expected = read_whole(reference, &reference_length);
        CHECK_EQ(expected != NULL, 1, "the reference capture reads");
        CHECK_EQ(written_length, reference_length, "length against the reference capture");
        /* Equal lengths keep memcmp inside both buffers. */
        if (written != NULL && expected != NULL && written_length == reference_length)
            CHECK_EQ(memcmp(written, expected, (size_t)written_length), 0, "bytes against the reference capture");
        free(written);
        free(expected);
    }
    check_read_back(path);
}

/* Reads the sample capture at path from a stream the host has used first. */
enum host_use { HOST_READ_SECTION, HOST_PUSHED_BACK, SMALL_BUFFER };

/* Needs a finished sample capture at path. Each of the three streams is prepared differently, yet
   must deliver every packet of the table. */
static void check_read_after_host(const char *dir, const char *path) {
    static const char *const names[] = {"the section header read by the host first",
                                        "the first byte pushed back by the host", "a 16-byte buffer"};
    long long length = 0;
    unsigned char *bytes = read_whole(path, &length);
    /* 28 bytes is the length of the section block, so a longer file still has blocks left after
       the host has read that header. */
    CHECK_EQ(bytes != NULL && length > 28, 1, "the sample capture reads whole");
    if (bytes == NULL || length <= 28) {
        free(bytes);
        return;
    }
    char rest_path[4096];
    snprintf(rest_path, sizeof rest_path, "%s/without-first-byte.pcapng", dir);
    FILE *rest = fopen(rest_path, "wb");
    /* fclose belongs to the check, since buffered bytes may fail to reach the file only then. */
    CHECK_EQ(rest != NULL && fwrite(bytes + 1, 1, (size_t)length - 1, rest) == (size_t)length - 1 &&
                 fclose(rest) == 0,
             1, "the capture without its first byte is written");
    for (int use = HOST_READ_SECTION; use <= SMALL_BUFFER; use++) {
        static char small_buffer[16];
        fprintf(stderr, "-- read back, %s\n", names[use]);
        FILE *stream = fopen(use == HOST_PUSHED_BACK ? rest_path : path, "rb");
        CHECK_EQ(stream != NULL, 1, "the capture opens");
        if (stream == NULL) continue;
        char section[28];
        /* The reader starts at byte 28 here, behind the section header, and must still find all
           packets. */
        if (use == HOST_READ_SECTION) CHECK_EQ(fread(section, 1, sizeof section, stream), sizeof section, "host read");
        /* This file starts at byte 1 of the capture. The pushed-back byte 0 exists only in the
           stream, so the reader sees a whole capture only if it takes that byte first. */
        if (use == HOST_PUSHED_BACK) CHECK_EQ(ungetc(bytes[0], stream), bytes[0], "ungetc");
        if (use == SMALL_BUFFER) CHECK_EQ(setvbuf(stream, small_buffer, _IOFBF, sizeof small_buffer), 0, "setvbuf");
        struct reading r = {0, 0};
        CHECK_EQ(pcapng_fp_read(stream, check_packet, &r), 0, "pcapng_fp_read");
        CHECK_EQ(r.packets, SAMPLE_CAPTURE_PACKETS, "packets read");
        CHECK_EQ(r.mismatches, 0, "packets that differ");
        CHECK_EQ(feof(stream) != 0 && ferror(stream) == 0, 1, "the stream at its end, without an error");
        fclose(stream);
    }
    free(bytes);
}

static void check_wide_stream(const char *dir) {
    char path[4096];
    snprintf(path, sizeof path, "%s/wide.pcapng", dir);
    fprintf(stderr, "-- a wide-oriented stream\n");
    pcapng_file_handle *handle = pcapng_file_open(path, 0);
    CHECK_EQ(handle != NULL, 1, "pcapng_file_open");
    if (handle == NULL) return;
    /* The first operation fixes a stream's orientation, so this must come before anything is
       written. */
    CHECK_EQ(fwide(handle->stream, 1) > 0, 1, "the stream is wide-oriented");
    CHECK_EQ(fputwc(L'w', handle->stream) != WEOF, 1, "a wide character written");
    CHECK_EQ(pcapng_write_section_block(handle), 1, "section block");
    CHECK_EQ(pcapng_write_interface_block(handle, "eth0", 1, 65535), 0, "interface block");
    CHECK_EQ(handle->size, 28 + 40, "size counts the blocks, not the wide character");
    pcapng_file_close(handle);
    /* The character takes one byte, so the file has 1 + 28 + 40 = 69 bytes while size says 68. */
    CHECK_EQ(file_length(path), 1 + 28 + 40, "file length: the character and both blocks");
}

static void check_cut_past_4_gib(const char *dir) {
    char path[4096];
    /* The cast comes before the shift because 1 << 32 does not fit an int. The value is
       4294967324; cut to 32 bits it would be 28, the section's own length, so an offset narrowed
       on the way shows up as a wrong file length. */
    const int64_t past = ((int64_t)1 << 32) + 28;
    snprintf(path, sizeof path, "%s/cut.pcapng", dir);
    fprintf(stderr, "-- a cut past 4 GiB\n");
    pcapng_file_handle *handle = pcapng_file_open(path, 0);
    CHECK_EQ(handle != NULL, 1, "pcapng_file_open");
    if (handle == NULL) return;
    CHECK_EQ(pcapng_write_section_block(handle), 1, "section block");
    CHECK_EQ(pcapng_file_truncate(handle, past), 0, "pcapng_file_truncate past 4 GiB");
    CHECK_EQ(file_length(path), past, "file length after the cut");
    /* size is 32 bits wide and stops at INT32_MAX (2147483647) for a longer file. */
    CHECK_EQ(handle->size, INT32_MAX, "size after a cut past INT32_MAX");
    /* Cleared so that EFBIG can only come from the size check. */
    errno = 0;
    CHECK_EQ(pcapng_file_size_exceeds_limit(handle, INT32_MAX), 1, "the size check after the cut");
    CHECK_EQ(errno, EFBIG, "errno of the size check");
    CHECK_EQ(pcapng_write_interface_block(handle, "eth0", 1, 65535), -1, "a block that does not fit is refused");
    CHECK_EQ(handle->size, INT32_MAX, "size after the refusal");
    /* 28 is the end of the section block, so the interface block written next follows it directly
       and the file stays well formed. */
    CHECK_EQ(pcapng_file_truncate(handle, 28), 0, "pcapng_file_truncate back to the section");
    CHECK_EQ(handle->size, 28, "size after the cut back");
    CHECK_EQ(pcapng_file_size_exceeds_limit(handle, INT32_MAX), 0, "the size check after the cut back");
    CHECK_EQ(pcapng_write_interface_block(handle, "eth0", 1, 65535), 0, "an interface block after the cut back");
    const int32_t size = handle->size;
    pcapng_file_close(handle);
    CHECK_EQ(file_length(path), size, "file length, against size");
    struct reading r = {0, 0};
    /* No callback is given, since the file has no packets; only the return value is tested. */
    CHECK_EQ(pcapng_file_read(path, NULL, &r), 0, "the cut file reads");
}

static void check_full_device(void) {
    fprintf(stderr, "-- a device that takes nothing (/dev/full, unbuffered)\n");
    pcapng_file_handle *handle = pcapng_file_open("/dev/full", 0);
    CHECK_EQ(handle != NULL, 1, "pcapng_file_open /dev/full");
    if (handle == NULL) return;
    /* Without a buffer, each write reaches the device inside the writer's call. With one, small
       blocks could seem written and fail only at a later flush. */
    setvbuf(handle->stream, NULL, _IONBF, 0);
    static const unsigned char frame[60];
    const pcapng_packet_header header = {1, 2, sizeof frame, sizeof frame};
    errno = 0;
    /* Failure is 0 for the section writer and -1 for the other two. */
    CHECK_EQ(pcapng_write_section_block(handle), 0, "section block");
    CHECK_EQ(errno, ENOSPC, "errno after the section block");
    CHECK_EQ(pcapng_write_interface_block(handle, "eth0", 1, 65535), -1, "interface block");
    CHECK_EQ(pcapng_write_enhanced_packet_block(handle, frame, &header, 1, 0), -1, "packet block");
    CHECK_EQ(handle->size, 0, "size after the failures");
    pcapng_file_close(handle);
}

/* Exit status is 0 when all checks pass, 1 when one fails and 2 for wrong usage. */
int main(int argc, char **argv) {
    if (argc != 2 && argc != 3) {
        fprintf(stderr, "usage: %s DIRECTORY [REFERENCE]\n", argv[0]);
        return 2;
    }
    const char *reference = argc == 3 ? argv[2] : NULL;
    if (reference == NULL) fprintf(stderr, "no reference capture given: bytes not compared\n");
    for (int mode = DEFAULT_BUFFER; mode <= UNBUFFERED; mode++) check_sample(argv[1], (enum buffering)mode, reference);
    char sample[4096];
    /* Must spell the name check_sample gives the default-buffer file (sample-0.pcapng), and must
       run after the loop that writes it. */
    snprintf(sample, sizeof sample, "%s/sample-%d.pcapng", argv[1], (int)DEFAULT_BUFFER);
    check_read_after_host(argv[1], sample);
    check_wide_stream(argv[1]);
    check_cut_past_4_gib(argv[1]);
    check_full_device();
    printf("musl_check: %d of %d checks passed\n", checks - failures, checks);
    return failures == 0 ? 0 : 1;
}
