/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * tinypcapng-print: prints one line per packet of a pcapng capture file, as `tcpdump -r`
 * does:
 *
 *   2023-11-14 22:13:20.000250 eth0 Out 1514/1514  00 01 02 03 04 05 06 07 ...
 *
 * the timestamp (UTC), the interface's name, the direction (In, Out, or -
 * when the file does not say), the captured and the original length, and the
 * first bytes of the packet in hex.
 *
 *   tinypcapng-print [-x BYTES] FILE    (FILE "-": standard input; -x: bytes shown, 0 to 64, default 16)
 *
 * Exit status: 0 when the whole file was read; 64 for a usage error; 66 when
 * FILE cannot be opened; 74 when reading it fails; 65 when it holds a
 * malformed block or stops at a block this library does not read (Name
 * Resolution, Interface Statistics, ... or a file that is not pcapng at all).
 * The packets before such a block are printed.
 */
#define _POSIX_C_SOURCE 200809L /* gmtime_r, getopt */

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sysexits.h>
#include <time.h>
#include <unistd.h>

#include "tinypcapng.h"

#define MAX_HEAD_BYTES 64u

struct printer {
    unsigned long packets;
    unsigned head_bytes;
};

/* Interface names come from the file: anything but printable ASCII is shown
   as \xNN so that no file can send control sequences to the terminal. */
static void print_name(const char *name) {
    const unsigned char *c;
    if (name == NULL) {
        fputs("?", stdout);
        return;
    }
    for (c = (const unsigned char *)name; *c != '\0'; c++) {
        if (*c > ' ' && *c < 0x7f && *c != '\\')
            putchar(*c);
        else
            printf("\\x%02x", *c);
    }
}

static void print_packet(const pcapng_packet_record *record, void *user) {
    static const char *const direction_names[] = {"-", "In", "Out", "?"};
    struct printer *printer = user;
    char when[32];
    time_t seconds = (time_t)record->ts_sec;
    struct tm utc;
    unsigned i, shown;

    if (gmtime_r(&seconds, &utc) == NULL || strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &utc) == 0)
        snprintf(when, sizeof when, "%lu", (unsigned long)record->ts_sec);
    printf("%s.%06u ", when, (unsigned)record->ts_usec);
    print_name(record->interface_name);
    printf(" %-3s %u/%u", direction_names[record->flags & 3], (unsigned)record->captured_length,
           (unsigned)record->original_length);
    shown = record->captured_length < printer->head_bytes ? (unsigned)record->captured_length
                                                          : printer->head_bytes;
    if (shown > 0) putchar(' ');
    for (i = 0; i < shown; i++)
        printf(" %02x", record->data[i]);
    putchar('\n');
    printer->packets++;
}

static int usage(void) {
    fprintf(stderr, "usage: tinypcapng-print [-x BYTES] FILE\n");
    return EX_USAGE;
}

int main(int argc, char **argv) {
    struct printer printer = {0, 16};
    const char *path;
    FILE *stream;
    int opt, rc, status = EX_OK;
    long offset;

    while ((opt = getopt(argc, argv, "x:")) != -1) {
        char *end;
        unsigned long value;
        if (opt != 'x') return usage();
        errno = 0;
        value = strtoul(optarg, &end, 10);
        if (end == optarg || *end != '\0' || errno != 0 || value > MAX_HEAD_BYTES) return usage();
        printer.head_bytes = (unsigned)value;
    }
    if (optind != argc - 1) return usage();
    path = argv[optind];

    /* The file is opened here, not by pcapng_file_read, so that a file that
       cannot be opened is told apart from a malformed one. */
    stream = strcmp(path, "-") == 0 ? stdin : fopen(path, "rb");
    if (stream == NULL) {
        fprintf(stderr, "tinypcapng-print: cannot open %s: %s\n", path, strerror(errno));
        return EX_NOINPUT;
    }
    rc = pcapng_fp_read(stream, print_packet, &printer);
    if (fflush(stdout) != 0) {
        fprintf(stderr, "tinypcapng-print: writing the output: %s\n", strerror(errno));
        status = EX_IOERR;
    } else if (ferror(stream)) {
        fprintf(stderr, "tinypcapng-print: reading %s failed after %lu packets: %s\n", path, printer.packets,
                strerror(errno));
        status = EX_IOERR;
    } else if (rc != 0) {
        fprintf(stderr, "tinypcapng-print: %s: malformed block after %lu packets\n", path, printer.packets);
        status = EX_DATAERR;
    } else if (getc(stream) != EOF) {
        /* The reader stopped quietly with bytes left: only the 8-byte head of
           the block it refused has been consumed. */
        offset = ftell(stream);
        fprintf(stderr, "tinypcapng-print: %s: stopped after %lu packets at a block this library does not read", path,
                printer.packets);
        if (offset >= 9) fprintf(stderr, " (at byte %ld)", offset - 9);
        fputs("; only section header, interface description and enhanced packet blocks are read\n", stderr);
        status = EX_DATAERR;
    }
    if (stream != stdin) fclose(stream);
    return status;
}
