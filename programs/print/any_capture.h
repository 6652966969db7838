/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * any_capture: reads any capture file tshark and tcpdump read (pcapng of
 * either byte order, with any block types; classic pcap, microsecond or
 * nanosecond, of either byte order) as the stream of little-endian Section
 * Header, Interface Description and Enhanced Packet blocks that the
 * library's reader (pcapng_fp_read) reads, so that a host reads such files
 * through the library:
 *
 *   struct any_capture *capture = any_capture_new(file);
 *   FILE *stream = any_capture_stream(capture);
 *   pcapng_fp_read(stream, on_packet, user);
 *   ... any_capture_result(capture)->end says whether the file was read to
 *   its end, and if not, where and why ...
 *   any_capture_free(capture);
 *
 * On the way it
 *   - passes over the blocks the reader does not read (Name Resolution,
 *     Interface Statistics, Decryption Secrets, Custom, systemd Journal and
 *     every unknown type), counting them by type;
 *   - writes big-endian sections little-endian;
 *   - turns Simple Packet and obsolete Packet blocks into Enhanced Packet
 *     blocks (a Simple Packet block: interface 0, time stamp 0, its captured
 *     length the least of the original length, interface 0's snap length and
 *     what the block holds);
 *   - turns a pcap file into a section, one interface (the header's link
 *     type and snap length; if_tsresol 9 for the nanosecond magic) and an
 *     Enhanced Packet block per record;
 *   - keeps of each interface what the reader uses, if_name, if_tsresol and
 *     if_tsoffset, values unchanged (if_tsoffset byte-swapped from a
 *     big-endian section), and of each packet its epb_flags (pack_flags);
 *   - declares an interface in the stream just before its first packet, and
 *     starts a new section with the interfaces declared again when a section
 *     would hold more than PCAPNG_MAX_INTERFACES_PER_SECTION (the reader
 *     takes no more), so a file of any number of interfaces reads whole.
 *
 * Every block is checked: its length (12 or more, a multiple of 4, the same
 * at both ends), the fixed fields of its type, packet data inside the block,
 * every option inside it, a packet's interface declared before it in its
 * section (as tshark wants), and a packet no longer than its link type
 * allows (as libpcap and tshark take it: 262144 bytes, 8 MiB for EBHSCR,
 * 128 MiB for D-Bus and USBPCAP; any_capture_set_max_packet raises it).
 * Blocks are passed on as they are read, never held whole: a packet's data
 * streams through, and what is checked after it (options, trailing length)
 * is checked from a few bytes of state, so beyond the section's interfaces
 * (each at most an if_name of 64 KiB and a few bytes) the filter holds 8 KiB
 * of data and 64 KiB for a name being read, whatever the file claims. A block found faulty after its start is not finished:
 * the stream ends inside it, which the reader takes as a block cut short
 * and delivers nothing of. A whole file ends at a block boundary.
 *
 * Needs only the C library (fopencookie, in glibc and musl) and the format's
 * facts, src/format/pcapng_format.h (a host copying the filter copies it
 * along and adjusts any_capture.c's include of it). Single-threaded
 * like the reader; any number of these may exist at once.
 */
#ifndef TINYPCAPNG_ANY_CAPTURE_H
#define TINYPCAPNG_ANY_CAPTURE_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

struct any_capture;

/* How the read ended. */
enum any_capture_end {
    ANY_CAPTURE_READING = 0,   /* not ended yet */
    ANY_CAPTURE_WHOLE_FILE,    /* the file was read to its end */
    ANY_CAPTURE_STOPPED,       /* the host called any_capture_stop */
    ANY_CAPTURE_CUT_SHORT,     /* the file ends inside a block, record or header */
    ANY_CAPTURE_MALFORMED,     /* a block or record that breaks the format */
    ANY_CAPTURE_NOT_A_CAPTURE, /* neither pcapng nor pcap */
    ANY_CAPTURE_READ_FAILED,   /* reading the file failed: error holds errno */
    ANY_CAPTURE_OUT_OF_MEMORY, /* a block did not fit in memory */
    ANY_CAPTURE_TOO_LARGE,     /* a packet longer than its link type allows */
    /* Set by any_capture_finish only: */
    ANY_CAPTURE_READER_REFUSED, /* the library's reader returned -1 (a fault: it is passed only what it reads) */
    ANY_CAPTURE_READER_STOPPED  /* the reader stopped before the filter's end: its memory ran out */
};

enum any_capture_format { ANY_CAPTURE_UNKNOWN = 0, ANY_CAPTURE_PCAPNG, ANY_CAPTURE_PCAP };

/* Distinct block types counted one by one; more go into other_blocks. */
#define ANY_CAPTURE_COUNTED_TYPES 16

struct any_capture_result {
    enum any_capture_end end;
    enum any_capture_format format;
    int big_endian;     /* the last section or the pcap file was big-endian */
    int error;          /* errno of ANY_CAPTURE_READ_FAILED, else 0 */
    uint64_t at;        /* where the block, record or header the read ended in starts */
    char why[192];      /* for CUT_SHORT, MALFORMED, NOT_A_CAPTURE, TOO_LARGE: what was found, with its offset */
    uint64_t packets;   /* Enhanced Packet blocks passed on */
    uint64_t sections;  /* Section Header blocks passed on (new ones for many interfaces included) */
    struct {
        uint32_t type;
        uint64_t count;
    } passed_over[ANY_CAPTURE_COUNTED_TYPES]; /* the first passed_over_types entries */
    unsigned passed_over_types;
    uint64_t other_blocks; /* passed over, of types beyond the table */
    /* NOT_A_CAPTURE of a compressed file: the compression ("gzip") and the
       command that decompresses it to standard output ("zcat"); else NULL. */
    const char *compression, *compression_article, *decompress_command; /* and "a" or "an" before it */
};

/*
 * A filter over in, which stays the caller's (not closed here) and is read
 * from its current position, sequentially: a pipe will do.
 * @return the filter, or NULL (errno ENOMEM) when memory runs out or in is NULL.
 */
struct any_capture *any_capture_new(FILE *in);

/*
 * The filtered bytes as a read-only stream, made on the first call and the
 * same one afterwards; any_capture_free closes it. Reading it fails (-1,
 * errno) only when reading in fails; every other end is an end of file at a
 * block boundary.
 * @return the stream, or NULL with errno set by fopencookie.
 */
FILE *any_capture_stream(struct any_capture *capture);

/*
 * The same bytes without a stream: copies up to size of them to out, no more
 * than one input unit's worth when that unit had to be read first.
 * @return how many were copied; 0 at the end (then see any_capture_result).
 */
size_t any_capture_read(struct any_capture *capture, void *out, size_t size);

/* Ends the filtered bytes now (the stream then reads as at its end), for a
   host that has all it wants; the result says ANY_CAPTURE_STOPPED, whatever
   the filter had found past what the host took. */
void any_capture_stop(struct any_capture *capture);

/* The longest packet taken, for every link type, when that is more than the
   link type's own maximum (0, the default: the link types' own). */
void any_capture_set_max_packet(struct any_capture *capture, uint32_t bytes);

/* How the whole read ended, once pcapng_fp_read over the stream returned
   reader_rc: the filter's own end; ANY_CAPTURE_READER_REFUSED when the reader
   returned -1; ANY_CAPTURE_READER_STOPPED when it returned before the
   filter's end; ANY_CAPTURE_STOPPED after any_capture_stop whatever it returned. */
const struct any_capture_result *any_capture_finish(struct any_capture *capture, int reader_rc);

/* The state so far; final once a read has returned 0. */
const struct any_capture_result *any_capture_result(const struct any_capture *capture);

/*
 * What was passed over, as "1 Interface Statistics block, 2 Name Resolution
 * blocks" ("" when nothing), in out as snprintf writes it.
 * @return the length of the whole text, as snprintf returns it.
 */
int any_capture_describe_passed_over(const struct any_capture *capture, char *out, size_t size);

/* A block type's name ("Interface Statistics"), or NULL for a type without one. */
const char *any_capture_block_type_name(uint32_t type);

/* Closes the stream, if made, and frees everything. NULL is ignored. */
void any_capture_free(struct any_capture *capture);

#ifdef __cplusplus
}
#endif

#endif /* TINYPCAPNG_ANY_CAPTURE_H */
