/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * tinypcapng-print: prints one line per packet of a capture file, as
 * `tcpdump -n -r` does:
 *
 *   2023-11-14 22:13:20.000250 eth0 In  98/98 IP 10.0.0.1 > 10.0.0.2: ICMP echo request, id 7, seq 1, length 64
 *
 * the time stamp (UTC, microseconds), the interface's name, the direction
 * (In, Out, or - when the file does not say), the captured and the original
 * length, and a summary of the packet (decode.h); with -x the packet in hex
 * below it.
 *
 *   tinypcapng-print [-x[BYTES]] [-c COUNT] [--max-packet=BYTES] FILE   (FILE "-": standard input)
 *   tinypcapng-print -h
 *
 * Every packet comes from the library's reader (pcapng_fp_read). The file
 * may be pcapng of either byte order, with blocks of every type, or pcap:
 * the reader is handed a filter over it (any_capture.h) that passes on what
 * the reader reads and passes over the rest. At the end the program says on
 * standard error what was passed over, and, when the file could not be read
 * to its end, where and why.
 *
 * Exit status: 0 when the whole file was read (or COUNT packets printed); 64
 * for a usage error; 65 for a malformed block, a file cut short, a file that
 * is no capture, or a packet longer than its link type allows (262144 bytes
 * for most, as libpcap and tshark take it; --max-packet raises it); 66 when
 * FILE cannot be opened; 71 when memory runs
 * out; 74 when reading the file or writing the output fails; 70 should the
 * library's reader refuse a block the filter passed on (a fault).
 */
#define _GNU_SOURCE /* gmtime_r, getopt */

#include <errno.h>
#include <getopt.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sysexits.h>
#include <time.h>
#include <unistd.h>

#include "any_capture.h"
#include "decode.h"
#include "tinypcapng.h"

#define PROGRAM "tinypcapng-print"
#define HEX_BYTES_PER_LINE 16u

/* A file's seconds run to 2106 (32 bits unsigned), which gmtime_r converts
   only with a 64-bit time_t: on 32-bit glibc, _TIME_BITS=64 (2.34 and
   later), which the build sets. */
typedef char time_t_is_64_bits[sizeof(time_t) == 8 ? 1 : -1];

struct printer {
    struct any_capture *capture;
    unsigned long packets;
    unsigned long limit;     /* -c; 0 for all */
    int hex;                 /* -x */
    unsigned long hex_bytes; /* -x BYTES; 0 with hex for all */
    unsigned long max_packet; /* --max-packet; 0 for the link types' own */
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

/* As tcpdump -xx prints it: offset, then 16 bytes in groups of two. The
   digits of a line are made here and written at once: -x prints whole
   packets, and a printf call per byte would be most of the work. */
static void print_hex(const uint8_t *data, unsigned long length) {
    static const char digits[] = "0123456789abcdef";
    unsigned long line;
    for (line = 0; line < length; line += HEX_BYTES_PER_LINE) {
        char text[HEX_BYTES_PER_LINE / 2 * 5]; /* " xxxx" per two bytes */
        char *out = text;
        const unsigned long last = length - line < HEX_BYTES_PER_LINE ? length : line + HEX_BYTES_PER_LINE;
        unsigned long i;
        printf("%s\t0x%04lx: ", line == 0 ? "" : "\n", line);
        for (i = line; i < last; i++) {
            if (i % 2 == 0) *out++ = ' ';
            *out++ = digits[data[i] >> 4];
            *out++ = digits[data[i] & 0x0f];
        }
        fwrite(text, 1, (size_t)(out - text), stdout);
    }
    if (length > 0) putchar('\n');
}

static void print_packet(const pcapng_packet_record *record, void *user) {
    static const char *const direction_names[] = {"-", "In", "Out", "?"};
    struct printer *printer = user;
    char when[32], summary[256];
    time_t seconds = (time_t)record->ts_sec;
    struct tm utc;

    /* Blocks the stream had already handed the reader before -c's count was
       reached are read, not printed. */
    if (printer->limit != 0 && printer->packets >= printer->limit) return;
    if (gmtime_r(&seconds, &utc) == NULL || strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &utc) == 0)
        snprintf(when, sizeof when, "%lu", (unsigned long)record->ts_sec);
    printf("%s.%06u ", when, (unsigned)record->ts_usec);
    print_name(record->interface_name);
    decode_packet(record->link_type, record->data, record->captured_length, summary, sizeof summary);
    printf(" %-3s %u/%u %s\n", direction_names[record->flags & 3], (unsigned)record->captured_length,
           (unsigned)record->original_length, summary);
    if (printer->hex) {
        unsigned long shown = record->captured_length;
        if (printer->hex_bytes != 0 && printer->hex_bytes < shown) shown = printer->hex_bytes;
        print_hex(record->data, shown);
    }
    printer->packets++;
    if (printer->limit != 0 && printer->packets == printer->limit) any_capture_stop(printer->capture);
}

static void print_usage(FILE *out) {
    fprintf(out, "usage: " PROGRAM " [-x[BYTES]] [-c COUNT] [--max-packet=BYTES] FILE\n"
                 "Prints one line per packet of a pcapng or pcap file (FILE \"-\": standard input).\n"
                 "  -x        also print each packet in hex (BYTES: at most that many of it)\n"
                 "  -c COUNT  stop after COUNT packets\n"
                 "  --max-packet=BYTES\n"
                 "            read packets of up to BYTES (default: what the link type allows,\n"
                 "            262144 for most)\n"
                 "  -h        this help\n");
}

static int usage_error(const char *message, const char *value) {
    fprintf(stderr, PROGRAM ": ");
    fprintf(stderr, message, value);
    fputc('\n', stderr);
    print_usage(stderr);
    return EX_USAGE;
}

/* A count of digits only, at least minimum. */
static int parse_count(const char *text, unsigned long minimum, unsigned long *value) {
    char *end;
    if (text[0] < '0' || text[0] > '9') return 0;
    errno = 0;
    *value = strtoul(text, &end, 10);
    return *end == '\0' && errno == 0 && *value >= minimum;
}

/* Says how the read ended when it was not at the end of the file; returns
   the exit status. */
static int explain_end(const char *path, const struct any_capture_result *r, unsigned long packets) {
    switch (r->end) {
    case ANY_CAPTURE_WHOLE_FILE:
    case ANY_CAPTURE_STOPPED: return EX_OK;
    case ANY_CAPTURE_READER_REFUSED: /* the filter passes on only blocks the reader takes */
        fprintf(stderr, PROGRAM ": %s: the library's reader refused the block after packet %lu\n", path, packets);
        return EX_SOFTWARE;
    case ANY_CAPTURE_READER_STOPPED: /* before the filter's end: the reader's allocation failed */
        fprintf(stderr, PROGRAM ": %s: stopped after %lu packets (out of memory)\n", path, packets);
        return EX_OSERR;
    case ANY_CAPTURE_TOO_LARGE:
        fprintf(stderr, PROGRAM ": %s: packet too large after %lu packets: %s (--max-packet=BYTES reads it)\n", path,
                packets, r->why);
        return EX_DATAERR;
    case ANY_CAPTURE_CUT_SHORT:
        fprintf(stderr, PROGRAM ": %s: cut short after %lu packets: %s\n", path, packets, r->why);
        return EX_DATAERR;
    case ANY_CAPTURE_MALFORMED:
        fprintf(stderr, PROGRAM ": %s: malformed block after %lu packets: %s\n", path, packets, r->why);
        return EX_DATAERR;
    case ANY_CAPTURE_NOT_A_CAPTURE:
        fprintf(stderr, PROGRAM ": %s: not a capture file: %s\n", path, r->why);
        return EX_DATAERR;
    case ANY_CAPTURE_READ_FAILED:
        fprintf(stderr, PROGRAM ": reading %s failed after %lu packets: %s\n", path, packets, strerror(r->error));
        return EX_IOERR;
    case ANY_CAPTURE_OUT_OF_MEMORY:
        fprintf(stderr, PROGRAM ": %s: stopped after %lu packets: %s\n", path, packets, r->why);
        return EX_OSERR;
    case ANY_CAPTURE_READING: break;
    }
    return EX_SOFTWARE; /* not reached: any_capture_finish settled the end */
}

/* What the reader did is said before what was passed over; how the file
   ended, after it. */
static int said_before_passed_over(enum any_capture_end end) {
    return end == ANY_CAPTURE_READER_REFUSED || end == ANY_CAPTURE_READER_STOPPED;
}

int main(int argc, char **argv) {
    struct printer printer;
    const char *path;
    FILE *in, *stream;
    char passed_over[512];
    const struct any_capture_result *result;
    static const struct option long_options[] = {{"max-packet", required_argument, NULL, 'P'}, {NULL, 0, NULL, 0}};
    int opt, status;

    memset(&printer, 0, sizeof printer);
    opterr = 0;
    while ((opt = getopt_long(argc, argv, ":hc:x::", long_options, NULL)) != -1) {
        if (opt == 'h') {
            print_usage(stdout);
            return EX_OK;
        }
        if (opt == ':' && optopt == 'P') return usage_error("--max-packet needs a value%s", "");
        if (opt == ':') return usage_error("-%s needs a value", (const char[]){(char)optopt, 0});
        if (opt == 'c') {
            if (!parse_count(optarg, 1, &printer.limit))
                return usage_error("-c %s: the packet count is a number from 1", optarg);
        } else if (opt == 'P') {
            if (!parse_count(optarg, 1, &printer.max_packet) || printer.max_packet > UINT32_MAX)
                return usage_error("--max-packet=%s: the packet length is a number of bytes from 1", optarg);
        } else if (opt == 'x') {
            printer.hex = 1;
            /* -xx is tcpdump's "with the link-level header", as -x prints anyway. */
            if (optarg != NULL && strspn(optarg, "x") != strlen(optarg)) {
                if (!parse_count(optarg, 0, &printer.hex_bytes))
                    return usage_error("-x%s: the byte count is a number", optarg);
                if (printer.hex_bytes == 0) printer.hex = 0; /* no bytes */
            }
        } else if (optopt == 0) {
            return usage_error("%s is not an option", argv[optind - 1]);
        } else {
            return usage_error("-%s is not an option", (const char[]){(char)optopt, 0});
        }
    }
    /* "-x BYTES FILE", as earlier versions took it: a count of bytes before
       the file. */
    if (printer.hex && argc - optind == 2 && parse_count(argv[optind], 0, &printer.hex_bytes)) {
        optind++;
        if (printer.hex_bytes == 0) printer.hex = 0; /* -x 0 showed no bytes */
    }
    if (optind != argc - 1) return usage_error("%sname one file to print (or - for standard input)", "");
    path = argv[optind];

    in = strcmp(path, "-") == 0 ? stdin : fopen(path, "rb");
    if (in == NULL) {
        fprintf(stderr, PROGRAM ": cannot open %s: %s\n", path, strerror(errno));
        return EX_NOINPUT;
    }
    printer.capture = any_capture_new(in);
    stream = printer.capture != NULL ? any_capture_stream(printer.capture) : NULL;
    if (stream == NULL) {
        fprintf(stderr, PROGRAM ": %s: %s\n", path, strerror(errno));
        return EX_OSERR;
    }
    any_capture_set_max_packet(printer.capture, (uint32_t)printer.max_packet);
    /* COUNT packets printed stops the filter: whatever it found past them is
       not this run's concern. */
    result = any_capture_finish(printer.capture, pcapng_fp_read(stream, print_packet, &printer));
    status = -1;
    if (fflush(stdout) != 0 || ferror(stdout)) {
        fprintf(stderr, PROGRAM ": writing the output: %s\n", strerror(errno));
        status = EX_IOERR;
    } else if (said_before_passed_over(result->end)) {
        status = explain_end(path, result, printer.packets);
    }
    if (any_capture_describe_passed_over(printer.capture, passed_over, sizeof passed_over) > 0)
        fprintf(stderr, PROGRAM ": %s: passed over: %s\n", path, passed_over);
    if (status == -1) status = explain_end(path, result, printer.packets);
    any_capture_free(printer.capture);
    if (in != stdin) fclose(in);
    return status;
}
