/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * tinypcapng-print: prints one line per packet of a pcapng capture file, as
 * `tcpdump -r` does:
 *
 *   2023-11-14 22:13:20.000250 eth0 Out 1514/1514  00 01 02 03 04 05 06 07 ...
 *
 * the timestamp (UTC), the interface's name, the direction (In, Out, or -
 * when the file does not say), the captured and the original length, and the
 * first bytes of the packet in hex.
 *
 *   tinypcapng-print [-x BYTES] FILE   (FILE "-": standard input; -x: bytes shown, 0 to 64, default 16)
 *   tinypcapng-print -h
 *
 * Exit status: 0 when the whole file was read; 64 for a usage error; 66 when
 * FILE cannot be opened; 74 when reading it fails; 65 when the read ends
 * before the end of the file, with a message saying why: a malformed block,
 * a block cut short (the file ends inside it), a block type the library does
 * not read (Name Resolution, Interface Statistics, ...: its type number and
 * offset), a block length out of range, a big-endian section, or a file that
 * is not pcapng at all. The packets before that point are printed.
 *
 * The library's reader returns 0 for all of these but the malformed block,
 * so the program learns the reason from the stream it hands the reader: a
 * stream of its own (fopencookie) over the file, which follows the chain of
 * block heads in the bytes passing through by their lengths, as the reader
 * does, and notes the first block the reader would refuse, or the block the
 * file ends in. That needs no seeking, so standard input is explained too.
 */
#define _GNU_SOURCE /* fopencookie, gmtime_r, getopt */

#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <sysexits.h>
#include <time.h>
#include <unistd.h>

#include "tinypcapng.h"

#define MAX_HEAD_BYTES 64u

#define SECTION_HEADER_BLOCK 0x0A0D0D0Au
#define INTERFACE_BLOCK 0x00000001u
#define ENHANCED_PACKET_BLOCK 0x00000006u
#define BYTE_ORDER_MAGIC 0x1A2B3C4Du
#define BIG_ENDIAN_MAGIC 0x4D3C2B1Au /* the magic of a big-endian section, read little-endian */
#define MIN_BLOCK_LENGTH 9u
#define MAX_BLOCK_LENGTH 0x7FFFFFFEu
#define PCAP_MAGIC 0xA1B2C3D4u
#define PCAP_NANOSECOND_MAGIC 0xA1B23C4Du

struct printer {
    unsigned long packets;
    unsigned head_bytes;
};

/* Why a read may stop: the library's reader takes a block when its type is
   one of the three it reads and its length is from 9 to 0x7FFFFFFE bytes. */
enum stop_reason { READ_ON, CUT_SHORT, BLOCK_LENGTH, BLOCK_TYPE, BIG_ENDIAN_SECTION };

/* Follows the chain of blocks in the bytes the reader is handed, by their
   lengths, as the reader does, and stops where the reader stops. */
struct tracker {
    FILE *in;                  /* the file itself */
    int error;                 /* errno of a failed read, 0 if none */
    enum stop_reason stop;
    uint64_t offset;           /* bytes seen */
    uint64_t block_offset;     /* where the current block starts */
    unsigned char head[12];    /* its head, and the byte-order magic of a section header */
    size_t head_got;
    size_t head_wanted;        /* 8, or 12 for a section header */
    uint64_t body_left;        /* bytes of the block still to come once the head is in */
    uint32_t type, length;
};

static uint32_t le32(const unsigned char *p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

/* The head is in: the block is taken (its body is skipped) or the walk stops. */
static void head_complete(struct tracker *t) {
    int length_taken;
    if (t->head_got == 8) {
        t->type = le32(t->head);
        t->length = le32(t->head + 4);
    }
    length_taken = t->length >= MIN_BLOCK_LENGTH && t->length <= MAX_BLOCK_LENGTH;
    if (t->head_got == 8 && t->type == SECTION_HEADER_BLOCK && (!length_taken || t->length >= 12)) {
        t->head_wanted = 12; /* its byte-order magic too */
        return;
    }
    if (t->head_got == 12 && le32(t->head + 8) == BIG_ENDIAN_MAGIC)
        t->stop = BIG_ENDIAN_SECTION;
    else if (!length_taken)
        t->stop = BLOCK_LENGTH;
    else if (t->type != SECTION_HEADER_BLOCK && t->type != INTERFACE_BLOCK && t->type != ENHANCED_PACKET_BLOCK)
        t->stop = BLOCK_TYPE;
    else
        t->body_left = t->length - t->head_got;
}

static void follow(struct tracker *t, const unsigned char *bytes, size_t count) {
    while (count > 0 && t->stop == READ_ON) {
        size_t take;
        if (t->head_got < t->head_wanted) {
            take = t->head_wanted - t->head_got;
            if (take > count) take = count;
            memcpy(t->head + t->head_got, bytes, take);
            t->head_got += take;
            if (t->head_got == t->head_wanted) head_complete(t);
        } else {
            take = t->body_left < count ? (size_t)t->body_left : count;
            t->body_left -= take;
        }
        bytes += take;
        count -= take;
        t->offset += take;
        if (t->stop == READ_ON && t->head_got == t->head_wanted && t->body_left == 0) {
            t->block_offset = t->offset; /* the next block */
            t->head_got = 0;
            t->head_wanted = 8;
        }
    }
}

static ssize_t tracked_read(void *cookie, char *buffer, size_t size) {
    struct tracker *t = cookie;
    const size_t got = fread(buffer, 1, size, t->in);
    follow(t, (const unsigned char *)buffer, got);
    if (got == 0 && ferror(t->in)) {
        t->error = errno;
        return -1;
    }
    return (ssize_t)got;
}

static const char *block_type_name(uint32_t type) {
    switch (type) {
    case 0x00000002u: return " (Packet, obsolete)";
    case 0x00000003u: return " (Simple Packet)";
    case 0x00000004u: return " (Name Resolution)";
    case 0x00000005u: return " (Interface Statistics)";
    case 0x0000000Au: return " (Decryption Secrets)";
    case 0x00000BADu:
    case 0x40000BADu: return " (Custom)";
    default: return "";
    }
}

/* Says why a read that returned 0 stopped before the end of the file; 0
   when it read to the end. */
static int explain_stop(const char *path, const struct tracker *t, unsigned long packets, int bytes_left) {
    const unsigned long long at = (unsigned long long)t->block_offset;
    const char *const program = "tinypcapng-print";
    if (t->stop == READ_ON && (t->head_got != 0 || t->body_left != 0)) {
        if (t->head_got >= 8)
            fprintf(stderr, "%s: %s: cut short after %lu packets: the block at byte %llu is %lu bytes long, "
                            "the file ends %llu bytes into it\n",
                    program, path, packets, at, (unsigned long)t->length,
                    (unsigned long long)(t->offset - t->block_offset));
        else
            fprintf(stderr, "%s: %s: cut short after %lu packets: the file ends %zu bytes into the head of a "
                            "block at byte %llu\n",
                    program, path, packets, t->head_got, at);
        return 1;
    }
    if (t->stop == READ_ON) {
        if (!bytes_left) return 0;
        /* A block the reader takes, and yet it stopped: out of memory. */
        fprintf(stderr, "%s: %s: stopped after %lu packets at byte %llu (out of memory?)\n", program, path, packets,
                at);
        return 1;
    }
    if (at == 0 && t->type != SECTION_HEADER_BLOCK) {
        const uint32_t magic = t->type;
        if (magic == PCAP_MAGIC || magic == PCAP_NANOSECOND_MAGIC || magic == 0xD4C3B2A1u || magic == 0x4D3CB2A1u)
            fprintf(stderr, "%s: %s: a pcap file, not pcapng\n", program, path);
        else
            fprintf(stderr, "%s: %s: not a pcapng file (it does not start with a section header block)\n", program,
                    path);
        return 1;
    }
    fprintf(stderr, "%s: %s: stopped after %lu packets at byte %llu: ", program, path, packets, at);
    if (t->stop == BIG_ENDIAN_SECTION)
        fprintf(stderr, "a big-endian section, which this reader does not read (it reads little-endian ones)\n");
    else if (t->stop == BLOCK_LENGTH)
        fprintf(stderr, "a block of type 0x%08lx with a length of %lu bytes, out of range\n", (unsigned long)t->type,
                (unsigned long)t->length);
    else
        fprintf(stderr, "a block of type 0x%08lx%s, which this reader does not read (it reads section header, "
                        "interface description and enhanced packet blocks)\n",
                (unsigned long)t->type, block_type_name(t->type));
    return 1;
}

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

static void print_usage(FILE *out) {
    fprintf(out, "usage: tinypcapng-print [-x BYTES] FILE\n"
                 "Prints one line per packet of a pcapng file (FILE \"-\": standard input).\n"
                 "  -x BYTES  how many bytes of each packet to show in hex (0 to %u, default 16)\n"
                 "  -h        this help\n",
            MAX_HEAD_BYTES);
}

static int usage_error(const char *message, const char *value) {
    fprintf(stderr, "tinypcapng-print: ");
    fprintf(stderr, message, value);
    fputc('\n', stderr);
    print_usage(stderr);
    return EX_USAGE;
}

int main(int argc, char **argv) {
    struct printer printer = {0, 16};
    struct tracker tracker;
    static const cookie_io_functions_t tracked = {tracked_read, NULL, NULL, NULL};
    const char *path;
    FILE *stream;
    int opt, rc, bytes_left, status = EX_OK;

    opterr = 0;
    while ((opt = getopt(argc, argv, ":hx:")) != -1) {
        char *end;
        unsigned long value;
        if (opt == 'h') {
            print_usage(stdout);
            return EX_OK;
        }
        if (opt == ':') return usage_error("-%s needs a value", (const char[]){(char)optopt, 0});
        if (opt != 'x') return usage_error("-%s is not an option", (const char[]){(char)optopt, 0});
        errno = 0;
        value = strtoul(optarg, &end, 10);
        if (optarg[0] < '0' || optarg[0] > '9' || *end != '\0' || errno != 0 || value > MAX_HEAD_BYTES)
            return usage_error("-x %s: the byte count is from 0 to 64", optarg);
        printer.head_bytes = (unsigned)value;
    }
    if (optind != argc - 1) return usage_error("%sname one file to print (or - for standard input)", "");
    path = argv[optind];

    /* The file is opened here, not by pcapng_file_read, so that a file that
       cannot be opened is told apart from a malformed one. */
    memset(&tracker, 0, sizeof tracker);
    tracker.head_wanted = 8;
    tracker.in = strcmp(path, "-") == 0 ? stdin : fopen(path, "rb");
    if (tracker.in == NULL) {
        fprintf(stderr, "tinypcapng-print: cannot open %s: %s\n", path, strerror(errno));
        return EX_NOINPUT;
    }
    stream = fopencookie(&tracker, "r", tracked);
    if (stream == NULL) {
        fprintf(stderr, "tinypcapng-print: %s: %s\n", path, strerror(errno));
        return EX_OSERR;
    }
    rc = pcapng_fp_read(stream, print_packet, &printer);
    bytes_left = getc(stream) != EOF;
    if (fflush(stdout) != 0) {
        fprintf(stderr, "tinypcapng-print: writing the output: %s\n", strerror(errno));
        status = EX_IOERR;
    } else if (tracker.error != 0) {
        fprintf(stderr, "tinypcapng-print: reading %s failed after %lu packets: %s\n", path, printer.packets,
                strerror(tracker.error));
        status = EX_IOERR;
    } else if (rc != 0) {
        fprintf(stderr, "tinypcapng-print: %s: malformed block after %lu packets\n", path, printer.packets);
        status = EX_DATAERR;
    } else if (explain_stop(path, &tracker, printer.packets, bytes_left)) {
        status = EX_DATAERR;
    }
    fclose(stream);
    if (tracker.in != stdin) fclose(tracker.in);
    return status;
}
