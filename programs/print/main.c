/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * tinypcapng-print: prints one line per packet of a capture file, as
 * `tcpdump -n -r` does:
 *
 *   2023-11-14 22:13:20.000250 eth0 In  98/98 IP 10.0.0.1 > 10.0.0.2: ICMP echo request, id 7, seq 1, length 64
 *
 * the time stamp (UTC, microseconds; -t .. -ttttt as tcpdump's), the
 * interface's name, the direction (In, Out, or - when the file does not say;
 * a Linux cooked capture's header says it too, by tcpdump's names: B, M, P),
 * the captured and the original length, and a summary of the packet
 * (decode.h), with -e after the link-level header as tcpdump -e prints it;
 * with -x the packet in hex below it.
 *
 *   tinypcapng-print [-elx[BYTES]] [-c COUNT] [-t...] [--max-packet=BYTES] [-r] FILE [EXPRESSION]
 *       (FILE "-": standard input; EXPRESSION: a read filter, as tcpdump's)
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
 * for a usage error, or a filter expression that does not compile for a
 * packet's link type; 65 for a malformed block, a file cut short, a file
 * that is no capture, or a packet longer than its link type allows (262144
 * bytes for most, as libpcap and tshark take it; --max-packet raises it); 66
 * when FILE cannot be opened; 69 when libpcap, which compiles an
 * expression, cannot be loaded; 71 when memory runs out; 74 when reading the
 * file or writing the output fails; 70 should the library's reader refuse a
 * block the filter passed on (a fault).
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
#include "libpcap_loader.h"
#include "read_filter.h"
#include "tinypcapng.h"

#define PROGRAM "tinypcapng-print"
#define HEX_BYTES_PER_LINE 16u

/* A file's seconds run to 2106 (32 bits unsigned), which gmtime_r converts
   only with a 64-bit time_t: on 32-bit glibc, _TIME_BITS=64 (2.34 and
   later), which the build sets. */
typedef char time_t_is_64_bits[sizeof(time_t) == 8 ? 1 : -1];

/* How the line starts (-t .. -ttttt, as tcpdump's): by default the date and
   time in UTC. */
enum time_format {
    TIME_UTC_DATE,       /* 2023-11-14 22:13:20.000250 */
    TIME_NONE,           /* -t */
    TIME_EPOCH,          /* -tt: 1700000000.000250 */
    TIME_SINCE_PREVIOUS, /* -ttt:  00:00:01.000250 (hours of a day, a "-" before when earlier) */
    TIME_LOCAL_DATE,     /* -tttt: the date and time in the local time zone (TZ) */
    TIME_SINCE_FIRST     /* -ttttt: as -ttt, since the first packet */
};

/* A line's text but for the interface name and the summary, which get room
   of their own. */
#define LINE_FIXED_PART 128u
#define SUMMARY_SIZE 256u          /* as cut since the first versions */
#define SUMMARY_WITH_HEADER 512u   /* -e: the link-level header too */
#define NAME_ROOM 256u             /* an escaped name longer than this is written apart */

struct printer {
    struct any_capture *capture;
    unsigned long packets;
    unsigned long limit;     /* -c; 0 for all */
    int hex;                 /* -x */
    unsigned long hex_bytes; /* -x BYTES; 0 with hex for all */
    unsigned long max_packet; /* --max-packet; 0 for the link types' own */
    enum time_format time_format;
    int link_header;         /* -e */
    struct read_filter *filter; /* the expression's; NULL for none */
    int filter_status;       /* why the filter stopped the read, or 0 */
    int have_reference;      /* -ttt, -ttttt: a packet was seen */
    uint64_t reference;      /* its time, in microseconds */
    /* The date and time to the second, made again only when the second
       changes: packets come many a second. */
    int have_date;
    uint32_t date_second;
    size_t date_length;
    char date[40];
    char line[LINE_FIXED_PART + NAME_ROOM + SUMMARY_WITH_HEADER];
};

/* Interface names come from the file: anything but printable ASCII is shown
   as \xNN so that no file can send control sequences to the terminal. The
   character c as shown, into out; its length (1 or 4). */
static size_t escape_char(unsigned char c, char *out) {
    static const char digits[] = "0123456789abcdef";
    if (c > ' ' && c < 0x7f && c != '\\') {
        out[0] = (char)c;
        return 1;
    }
    out[0] = '\\';
    out[1] = 'x';
    out[2] = digits[c >> 4];
    out[3] = digits[c & 0x0f];
    return 4;
}

static void print_name(const char *name) {
    const unsigned char *c;
    char shown[4];
    if (name == NULL) name = "?";
    for (c = (const unsigned char *)name; *c != '\0'; c++)
        fwrite(shown, 1, escape_char(*c, shown), stdout);
}

/* The same into out, at most room bytes; the length, or 0 when it does not
   fit. */
static size_t escape_name(const char *name, char *out, size_t room) {
    const unsigned char *c;
    size_t used = 0;
    if (name == NULL) name = "?";
    for (c = (const unsigned char *)name; *c != '\0'; c++) {
        if (room - used < 4) return 0;
        used += escape_char(*c, out + used);
    }
    return used;
}

/* value in decimal, at least width digits with leading zeros; the length.
   unsigned long: no 64-bit division, which 32-bit ARM makes by a call. */
static size_t put_decimal(char *out, unsigned long value, unsigned width) {
    char digits[20];
    size_t n = 0, i;
    do {
        digits[n++] = (char)('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (n < width) digits[n++] = '0';
    for (i = 0; i < n; i++) out[i] = digits[n - 1 - i];
    return n;
}

/* "YYYY-MM-DD HH:MM:SS" of seconds, in UTC or local time (or the seconds
   as a number, should the C library not convert them). */
static void make_date(struct printer *printer, uint32_t seconds, int local) {
    time_t when = (time_t)seconds;
    struct tm parts;
    const struct tm *converted = local ? localtime_r(&when, &parts) : gmtime_r(&when, &parts);
    printer->date_length =
        converted != NULL ? strftime(printer->date, sizeof printer->date, "%Y-%m-%d %H:%M:%S", &parts) : 0;
    if (printer->date_length == 0) printer->date_length = put_decimal(printer->date, seconds, 1);
    printer->date_second = seconds;
    printer->have_date = 1;
}

/* The line's time stamp and the blank after it; the length. */
static size_t put_time(struct printer *printer, const pcapng_packet_record *record, char *out) {
    size_t n = 0;
    switch (printer->time_format) {
    case TIME_NONE: return 0;
    case TIME_EPOCH: n = put_decimal(out, record->ts_sec, 1); break;
    case TIME_UTC_DATE:
    case TIME_LOCAL_DATE:
        if (!printer->have_date || printer->date_second != record->ts_sec)
            make_date(printer, record->ts_sec, printer->time_format == TIME_LOCAL_DATE);
        memcpy(out, printer->date, printer->date_length);
        n = printer->date_length;
        break;
    case TIME_SINCE_PREVIOUS:
    case TIME_SINCE_FIRST: {
        const uint64_t now = (uint64_t)record->ts_sec * 1000000u + record->ts_usec;
        uint64_t delta, seconds;
        if (!printer->have_reference) {
            printer->reference = now;
            printer->have_reference = 1;
        }
        /* As tcpdump prints it: a sign place, then hours of the day (whole
           days are left out), minutes, seconds. */
        out[n++] = now < printer->reference ? '-' : ' ';
        delta = now < printer->reference ? printer->reference - now : now - printer->reference;
        seconds = delta / 1000000u;
        n += put_decimal(out + n, (unsigned long)(seconds / 3600 % 24), 2);
        out[n++] = ':';
        n += put_decimal(out + n, (unsigned long)(seconds / 60 % 60), 2);
        out[n++] = ':';
        n += put_decimal(out + n, (unsigned long)(seconds % 60), 2);
        out[n++] = '.';
        n += put_decimal(out + n, (unsigned long)(delta % 1000000u), 6);
        out[n++] = ' ';
        if (printer->time_format == TIME_SINCE_PREVIOUS) printer->reference = now;
        return n;
    }
    }
    out[n++] = '.';
    n += put_decimal(out + n, record->ts_usec, 6);
    out[n++] = ' ';
    return n;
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

/* Whether the packet is printed: the read filter keeps it. Should the
   expression not compile for its link type (it is compiled when the first
   packet of a type comes), the read stops there, as tcpdump refuses such an
   expression. */
static int passes_filter(struct printer *printer, const pcapng_packet_record *record) {
    char error[512];
    if (printer->filter_status != 0) return 0;
    switch (read_filter_match(printer->filter, record->link_type, record->data, record->captured_length,
                              record->original_length, error, sizeof error)) {
    case READ_FILTER_KEEP: return 1;
    case READ_FILTER_DROP: return 0;
    case READ_FILTER_CANNOT_COMPILE:
        fprintf(stderr, PROGRAM ": the filter expression: %s (compiled for link type %lu)\n", error,
                (unsigned long)record->link_type);
        printer->filter_status = EX_USAGE;
        break;
    case READ_FILTER_OUT_OF_MEMORY:
        fprintf(stderr, PROGRAM ": the filter expression: out of memory\n");
        printer->filter_status = EX_OSERR;
        break;
    }
    any_capture_stop(printer->capture);
    return 0;
}

/* A line is made in one buffer and written at once: printf's formatting per
   field was most of the program's time. */
static void print_packet(const pcapng_packet_record *record, void *user) {
    static const char *const direction_names[] = {"-", "In", "Out", "?"};
    struct printer *printer = user;
    char *const line = printer->line;
    const char *direction = direction_names[record->flags & 3];
    size_t used, name_length, direction_length;

    /* Blocks the stream had already handed the reader before -c's count was
       reached are read, not printed. */
    if (printer->limit != 0 && printer->packets >= printer->limit) return;
    if (printer->filter != NULL && !passes_filter(printer, record)) return;
    used = put_time(printer, record, line);
    name_length = escape_name(record->interface_name, line + used, NAME_ROOM);
    if (name_length == 0 && record->interface_name != NULL && record->interface_name[0] != '\0') {
        fwrite(line, 1, used, stdout);
        print_name(record->interface_name);
        used = 0;
    }
    used += name_length;
    /* A cooked capture's header tells the direction where the file does not. */
    if ((record->flags & 3) == 0) {
        const char *cooked = decode_cooked_direction(record->link_type, record->data, record->captured_length);
        if (cooked != NULL) direction = cooked;
    }
    line[used++] = ' ';
    direction_length = strlen(direction);
    memcpy(line + used, direction, direction_length);
    used += direction_length;
    for (; direction_length < 3; direction_length++) line[used++] = ' ';
    line[used++] = ' ';
    used += put_decimal(line + used, record->captured_length, 1);
    line[used++] = '/';
    used += put_decimal(line + used, record->original_length, 1);
    line[used++] = ' ';
    if (printer->link_header)
        used += decode_packet_with_link_header(record->link_type, record->data, record->captured_length,
                                               record->original_length, line + used, SUMMARY_WITH_HEADER);
    else
        used += decode_packet(record->link_type, record->data, record->captured_length, line + used, SUMMARY_SIZE);
    line[used++] = '\n';
    fwrite(line, 1, used, stdout);
    if (printer->hex) {
        unsigned long shown = record->captured_length;
        if (printer->hex_bytes != 0 && printer->hex_bytes < shown) shown = printer->hex_bytes;
        print_hex(record->data, shown);
    }
    printer->packets++;
    if (printer->limit != 0 && printer->packets == printer->limit) any_capture_stop(printer->capture);
}

static void print_usage(FILE *out) {
    fprintf(out, "usage: " PROGRAM " [-elx[BYTES]] [-c COUNT] [-t...] [--max-packet=BYTES] [-r] FILE [EXPRESSION]\n"
                 "Prints one line per packet of a pcapng or pcap file (FILE \"-\": standard input).\n"
                 "  -x        also print each packet in hex (BYTES: at most that many of it)\n"
                 "  -c COUNT  stop after COUNT packets\n"
                 "  -e        print the link-level header as tcpdump -e (Ethernet, Linux cooked, ...)\n"
                 "  -l        write each line at once (line-buffered), for a pipe\n"
                 "  -t        no time stamp; -tt seconds since the epoch; -ttt since the previous\n"
                 "            packet; -tttt date and time in the local time zone; -ttttt since\n"
                 "            the first packet (default: date and time in UTC)\n"
                 "  --max-packet=BYTES\n"
                 "            read packets of up to BYTES (default: what the link type allows,\n"
                 "            262144 for most)\n"
                 "  -r FILE   the file to read, as the FILE operand\n"
                 "EXPRESSION: print only the packets it matches, as tcpdump's (libpcap compiles it)\n"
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

/* The words, with a blank between each two, in memory of their own. */
static char *join_words(char *const *words, int count) {
    size_t length = 1;
    char *joined;
    int i;
    for (i = 0; i < count; i++) length += strlen(words[i]) + 1;
    joined = malloc(length);
    if (joined == NULL) return NULL;
    joined[0] = '\0';
    for (i = 0; i < count; i++) {
        if (i > 0) strcat(joined, " ");
        strcat(joined, words[i]);
    }
    return joined;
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
        if (r->compression != NULL && strcmp(path, "-") == 0)
            fprintf(stderr,
                    PROGRAM
                    ": -: standard input is %s-compressed, not a capture; read it with: ... | %s | " PROGRAM
                    " -\n",
                    r->compression, r->decompress_command);
        else if (r->compression != NULL)
            fprintf(stderr,
                    PROGRAM ": %s: %s %s-compressed file, not a capture; read it with: %s %s | " PROGRAM
                            " -\n",
                    path, r->compression_article, r->compression, r->decompress_command, path);
        else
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
    const char *path, *read_path = NULL;
    char *expression;
    FILE *in, *stream;
    int line_buffered = 0, time_flags = 0;
    char passed_over[512];
    const struct any_capture_result *result;
    static const struct option long_options[] = {{"max-packet", required_argument, NULL, 'P'}, {NULL, 0, NULL, 0}};
    int opt, status;

    memset(&printer, 0, sizeof printer);
    opterr = 0;
    while ((opt = getopt_long(argc, argv, ":hc:x::elr:t", long_options, NULL)) != -1) {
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
        } else if (opt == 'e') {
            printer.link_header = 1;
        } else if (opt == 'l') {
            line_buffered = 1;
        } else if (opt == 'r') {
            read_path = optarg;
        } else if (opt == 't') {
            if (++time_flags > 5) return usage_error("%sonly -t, -tt, -ttt, -tttt and -ttttt are supported", "");
        } else if (optopt == 0) {
            return usage_error("%s is not an option", argv[optind - 1]);
        } else {
            return usage_error("-%s is not an option", (const char[]){(char)optopt, 0});
        }
    }
    printer.time_format = (enum time_format)time_flags;
    /* "-x BYTES FILE", as earlier versions took it: a count of bytes before
       the file. */
    if (read_path == NULL && printer.hex && argc - optind == 2 && parse_count(argv[optind], 0, &printer.hex_bytes)) {
        optind++;
        if (printer.hex_bytes == 0) printer.hex = 0; /* -x 0 showed no bytes */
    }
    if (read_path == NULL) {
        if (optind == argc) return usage_error("%sname one file to print (or - for standard input)", "");
        read_path = argv[optind++];
    }
    path = read_path;
    /* -l: each line reaches a pipe as it is printed, as with tcpdump -l;
       else the output goes in large writes. */
    if (line_buffered) setvbuf(stdout, NULL, _IOLBF, 0);
    if (printer.time_format == TIME_LOCAL_DATE) tzset();

    in = strcmp(path, "-") == 0 ? stdin : fopen(path, "rb");
    if (in == NULL) {
        fprintf(stderr, PROGRAM ": cannot open %s: %s\n", path, strerror(errno));
        return EX_NOINPUT;
    }
    /* The words after the file are a filter expression, joined by blanks as
       tcpdump joins them; as tcpdump, the program opens the file before
       it looks for libpcap. */
    if (optind != argc) {
        char reason[256];
        int made;
        expression = join_words(argv + optind, argc - optind);
        if (expression == NULL) {
            fprintf(stderr, PROGRAM ": out of memory\n");
            if (in != stdin) fclose(in);
            return EX_OSERR;
        }
        made = read_filter_new(expression, &printer.filter, reason, sizeof reason);
        free(expression);
        if (made == -2) {
            fprintf(stderr, PROGRAM ": out of memory\n");
            if (in != stdin) fclose(in);
            return EX_OSERR;
        }
        if (made != 0) {
            fprintf(stderr,
                    PROGRAM ": a filter expression is compiled by libpcap (Debian package " TINYPCAPNG_LIBPCAP_PACKAGE
                            "), which is missing or cannot be loaded (%s)\n",
                    reason);
            if (in != stdin) fclose(in);
            return EX_UNAVAILABLE;
        }
    }
    printer.capture = any_capture_new(in);
    stream = printer.capture != NULL ? any_capture_stream(printer.capture) : NULL;
    if (stream == NULL) {
        fprintf(stderr, PROGRAM ": %s: %s\n", path, strerror(errno));
        read_filter_free(printer.filter);
        if (in != stdin) fclose(in);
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
    if (status == EX_OK && printer.filter_status != 0) status = printer.filter_status;
    any_capture_free(printer.capture);
    read_filter_free(printer.filter);
    if (in != stdin) fclose(in);
    return status;
}
