/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * any_capture: see any_capture.h. The filter works one input unit at a time
 * (a pcapng block, a pcap record, the pcap file header): it reads the unit
 * whole, checks it, and queues what it becomes as a few segments (a block
 * made here, the packet data where it lies in the input buffer, the end of
 * the block made here), which reads then hand out. Every field is read
 * after a comparison of lengths that puts it inside the unit; lengths are
 * compared in 64 bits before any pointer is formed from them.
 */
#define _GNU_SOURCE /* fopencookie */

#include "any_capture.h"

#include <errno.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>

#include "tinypcapng.h"

/* pcapng */
#define SECTION_HEADER_BLOCK 0x0A0D0D0Au
#define INTERFACE_BLOCK 0x00000001u
#define OBSOLETE_PACKET_BLOCK 0x00000002u
#define SIMPLE_PACKET_BLOCK 0x00000003u
#define ENHANCED_PACKET_BLOCK 0x00000006u
#define BLOCK_HEAD 8u     /* type, total length */
#define BLOCK_TRAILER 4u  /* total length again */
#define MIN_BLOCK 12u
#define MIN_SECTION_BLOCK 28u   /* head, magic, version, section length, trailer */
#define MIN_INTERFACE_BLOCK 20u /* head, link type, reserved, snap length, trailer */
#define MIN_ENHANCED_BLOCK 32u  /* head, interface, time stamp, two lengths, trailer */
#define MIN_OBSOLETE_BLOCK 32u  /* head, interface and drops (u16 each), time stamp, two lengths, trailer */
#define MIN_SIMPLE_BLOCK 16u    /* head, original length, trailer */
#define OPTION_HEAD 4u
#define OPT_END 0u
#define OPT_IF_NAME 2u
#define OPT_IF_TSRESOL 9u
#define OPT_IF_TSOFFSET 14u
#define OPT_EPB_FLAGS 2u /* pack_flags has the same code */
#define EPB_FLAGS_LENGTH 4u
#define IF_TSOFFSET_LENGTH 8u
/* The longest block passed on: the reader takes 0x7FFFFFFE, and blocks made
   here are a multiple of 4. */
#define MAX_OUTPUT_BLOCK 0x7FFFFFFCu

/* pcap */
#define PCAP_FILE_HEADER 24u
#define PCAP_RECORD_HEAD 16u
#define PCAP_MICROSECONDS_MAGIC 0xA1B2C3D4u
#define PCAP_NANOSECONDS_MAGIC 0xA1B23C4Du

/* The least the buffer of a unit grows by, so that small blocks take one
   allocation in all. */
#define MIN_BUFFER 4096u

struct interface {
    unsigned char *block;     /* its Interface Description block as passed on */
    uint32_t block_length;
    uint32_t snap_length;
    uint64_t declared_in;     /* the output section it was last declared in (1 on), 0 never */
    uint32_t output_id;       /* its id there */
};

struct segment {
    const unsigned char *bytes;
    size_t length;
};

struct any_capture {
    FILE *in;
    FILE *stream;
    struct any_capture_result result;
    int big_endian;          /* of the section being read, or the pcap file */
    int nanoseconds;         /* pcap: the nanosecond magic */
    uint64_t offset;         /* input bytes consumed */
    unsigned char *unit;     /* the unit being turned, whole */
    size_t unit_capacity;
    unsigned char head[PCAP_FILE_HEADER]; /* the start of the next unit, read before the unit itself */
    size_t head_have;
    struct interface *interfaces; /* of the input section being read */
    size_t interface_count, interface_capacity;
    unsigned output_interfaces;   /* declared in the current output section */
    struct segment queue[6];
    unsigned queue_count, queue_next;
    unsigned char made_head[28];  /* the Enhanced Packet block's head and fixed fields */
    unsigned char made_tail[20];  /* padding, epb_flags, opt_endofopt, trailing length */
};

static const unsigned char section_block[MIN_SECTION_BLOCK] = {
    0x0A, 0x0D, 0x0D, 0x0A, MIN_SECTION_BLOCK, 0, 0, 0, /* type, length */
    0x4D, 0x3C, 0x2B, 0x1A,                              /* byte-order magic, little-endian */
    1, 0, 0, 0,                                          /* version 1.0 */
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,      /* section length unknown */
    MIN_SECTION_BLOCK, 0, 0, 0};

/* ---- Bytes ------------------------------------------------------------- */

static uint16_t load16(const unsigned char *p, int big_endian) {
    return big_endian ? (uint16_t)(p[0] << 8 | p[1]) : (uint16_t)(p[0] | p[1] << 8);
}

static uint32_t load32(const unsigned char *p, int big_endian) {
    return big_endian ? (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3]
                      : (uint32_t)p[3] << 24 | (uint32_t)p[2] << 16 | (uint32_t)p[1] << 8 | p[0];
}

static void store16(unsigned char *p, uint16_t v) {
    p[0] = (unsigned char)v;
    p[1] = (unsigned char)(v >> 8);
}

static void store32(unsigned char *p, uint32_t v) {
    p[0] = (unsigned char)v;
    p[1] = (unsigned char)(v >> 8);
    p[2] = (unsigned char)(v >> 16);
    p[3] = (unsigned char)(v >> 24);
}

static uint64_t padded(uint64_t length) { return (length + 3u) & ~(uint64_t)3u; }

/* ---- Ends -------------------------------------------------------------- */

static void end(struct any_capture *c, enum any_capture_end how, uint64_t at, const char *format, ...)
    __attribute__((format(printf, 4, 5)));

static void end(struct any_capture *c, enum any_capture_end how, uint64_t at, const char *format, ...) {
    va_list args;
    c->result.end = how;
    c->result.at = at;
    va_start(args, format);
    vsnprintf(c->result.why, sizeof c->result.why, format, args);
    va_end(args);
}

static const char *type_text(uint32_t type, char *buffer, size_t size) {
    const char *name = any_capture_block_type_name(type);
    if (name != NULL)
        snprintf(buffer, size, "0x%08lx (%s)", (unsigned long)type, name);
    else
        snprintf(buffer, size, "0x%08lx", (unsigned long)type);
    return buffer;
}

static void malformed(struct any_capture *c, uint64_t at, uint32_t type, const char *what) {
    char name[64];
    end(c, ANY_CAPTURE_MALFORMED, at, "the block at byte %llu, of type %s, %s", (unsigned long long)at,
        type_text(type, name, sizeof name), what);
}

/* ---- Input ------------------------------------------------------------- */

/* Reads up to n bytes into to, counting them into c->offset; a failed read
   (not the end of the file) ends the reading with its errno. Returns how
   many came: fewer than n only at the end of the file or on a failure. */
static size_t read_input(struct any_capture *c, void *to, size_t n) {
    const size_t got = fread(to, 1, n, c->in);
    c->offset += got;
    if (got < n && ferror(c->in)) {
        c->result.error = errno != 0 ? errno : EIO;
        end(c, ANY_CAPTURE_READ_FAILED, c->offset, "reading the file failed");
    }
    return got;
}

/* Reads into c->unit until it holds want bytes. The buffer doubles only
   when full, so a length claimed by a file cut short costs no more than
   twice what the file holds. Returns 1 when it holds them; 0 at the end of
   the file (the caller says what that means) or a failure (the end is then
   set, with at for where the unit starts). */
static int fill_unit(struct any_capture *c, uint64_t at, size_t *have, size_t want) {
    while (*have < want) {
        size_t room, got;
        if (*have == c->unit_capacity) {
            size_t grown = c->unit_capacity >= want / 2 ? want : c->unit_capacity * 2;
            unsigned char *bigger;
            if (grown < MIN_BUFFER) grown = MIN_BUFFER;
            bigger = realloc(c->unit, grown);
            if (bigger == NULL) {
                end(c, ANY_CAPTURE_OUT_OF_MEMORY, at, "the block at byte %llu, %zu bytes long, does not fit in memory",
                    (unsigned long long)at, want);
                return 0;
            }
            c->unit = bigger;
            c->unit_capacity = grown;
        }
        room = (c->unit_capacity < want ? c->unit_capacity : want) - *have;
        got = read_input(c, c->unit + *have, room);
        *have += got;
        if (got < room) return 0;
    }
    return 1;
}

/* Reads until c->head holds want bytes; returns how many it holds. */
static size_t fill_head(struct any_capture *c, size_t want) {
    while (c->head_have < want) {
        const size_t wanted = want - c->head_have;
        const size_t got = read_input(c, c->head + c->head_have, wanted);
        c->head_have += got;
        if (got < wanted) break;
    }
    return c->head_have;
}

/* Reads and drops count bytes, keeping the last four in last. Returns how
   many came. */
static uint64_t skip(struct any_capture *c, uint64_t count, unsigned char last[4]) {
    unsigned char buffer[4096];
    uint64_t done = 0;
    while (done < count) {
        const size_t want = count - done < sizeof buffer ? (size_t)(count - done) : sizeof buffer;
        const size_t got = read_input(c, buffer, want);
        size_t i;
        for (i = got >= 4 ? got - 4 : 0; i < got; i++) {
            memmove(last, last + 1, 3);
            last[3] = buffer[i];
        }
        done += got;
        if (got < want) break;
    }
    return done;
}

/* ---- Output ------------------------------------------------------------ */

static void queue(struct any_capture *c, const unsigned char *bytes, size_t length) {
    if (length == 0) return;
    c->queue[c->queue_count].bytes = bytes;
    c->queue[c->queue_count].length = length;
    c->queue_count++;
}

static void start_output_section(struct any_capture *c) {
    queue(c, section_block, sizeof section_block);
    c->result.sections++;
    c->output_interfaces = 0;
}

/* The id the stream knows input interface id (one the section declares) by,
   declaring it first (in a new section when the current one is full). */
static uint32_t output_interface(struct any_capture *c, uint32_t id) {
    struct interface *entry = &c->interfaces[id];
    if (entry->declared_in == c->result.sections) return entry->output_id;
    if (c->output_interfaces == PCAPNG_MAX_INTERFACES_PER_SECTION) start_output_section(c);
    queue(c, entry->block, entry->block_length);
    entry->declared_in = c->result.sections;
    entry->output_id = c->output_interfaces++;
    return entry->output_id;
}

struct packet {
    uint32_t interface_id; /* in the input section */
    uint32_t timestamp_high, timestamp_low;
    uint32_t captured, original;
    const unsigned char *data;
    int has_flags;
    uint32_t flags;
};

/* The length of the Enhanced Packet block made for p: its data, and its
   flags as an option list (epb_flags, opt_endofopt) when it has them. */
static uint64_t made_packet_length(const struct packet *p) {
    return MIN_ENHANCED_BLOCK + padded(p->captured) + (p->has_flags ? OPTION_HEAD + EPB_FLAGS_LENGTH + OPTION_HEAD : 0);
}

/* Queues an Enhanced Packet block for p. The caller has checked that its
   length stays within MAX_OUTPUT_BLOCK. */
static void queue_packet(struct any_capture *c, const struct packet *p) {
    const uint32_t pad = (uint32_t)(padded(p->captured) - p->captured);
    const uint32_t length = (uint32_t)made_packet_length(p);
    unsigned char *tail = c->made_tail;
    const uint32_t id = output_interface(c, p->interface_id);

    store32(c->made_head, ENHANCED_PACKET_BLOCK);
    store32(c->made_head + 4, length);
    store32(c->made_head + 8, id);
    store32(c->made_head + 12, p->timestamp_high);
    store32(c->made_head + 16, p->timestamp_low);
    store32(c->made_head + 20, p->captured);
    store32(c->made_head + 24, p->original);
    memset(tail, 0, pad);
    tail += pad;
    if (p->has_flags) {
        store16(tail, OPT_EPB_FLAGS);
        store16(tail + 2, EPB_FLAGS_LENGTH);
        store32(tail + 4, p->flags);
        memset(tail + 8, 0, OPTION_HEAD); /* opt_endofopt */
        tail += OPTION_HEAD + EPB_FLAGS_LENGTH + OPTION_HEAD;
    }
    store32(tail, length);
    tail += BLOCK_TRAILER;
    queue(c, c->made_head, sizeof c->made_head);
    queue(c, p->data, p->captured);
    queue(c, c->made_tail, (size_t)(tail - c->made_tail));
    c->result.packets++;
}

/* ---- Options ----------------------------------------------------------- */

struct options {
    const unsigned char *at;
    uint64_t left;
    int big_endian;
};

/* 1: an option is at o (code, length, value inside the block); 0: the list
   ended (opt_endofopt, or fewer than 4 bytes left); -1: an option runs past
   the block. As the reader does, the size is checked before the code. */
static int next_option(struct options *o, uint16_t *code, uint16_t *length, const unsigned char **value) {
    uint64_t size;
    if (o->left < OPTION_HEAD) return 0;
    *code = load16(o->at, o->big_endian);
    *length = load16(o->at + 2, o->big_endian);
    size = OPTION_HEAD + padded(*length);
    if (size > o->left) return -1;
    *value = o->at + OPTION_HEAD;
    o->at += size;
    o->left -= size;
    return *code == OPT_END ? 0 : 1;
}

/* Checks a whole option list; 1 when every option lies inside it. */
static int options_fit(struct options o) {
    uint16_t code, length;
    const unsigned char *value;
    int rc;
    while ((rc = next_option(&o, &code, &length, &value)) == 1) {
    }
    return rc == 0;
}

/* ---- pcapng blocks ----------------------------------------------------- */

static void clear_interfaces(struct any_capture *c) {
    size_t i;
    for (i = 0; i < c->interface_count; i++) free(c->interfaces[i].block);
    c->interface_count = 0;
}

static struct interface *add_interface(struct any_capture *c, uint32_t block_length) {
    struct interface *entry;
    if (c->interface_count == c->interface_capacity) {
        const size_t more = c->interface_capacity == 0 ? 4 : c->interface_capacity * 2;
        struct interface *bigger = more > (size_t)-1 / sizeof *bigger ? NULL
                                                                       : realloc(c->interfaces, more * sizeof *bigger);
        if (bigger == NULL) return NULL;
        c->interfaces = bigger;
        c->interface_capacity = more;
    }
    entry = &c->interfaces[c->interface_count];
    memset(entry, 0, sizeof *entry);
    entry->block = malloc(block_length);
    if (entry->block == NULL) return NULL;
    entry->block_length = block_length;
    c->interface_count++;
    return entry;
}

static int kept_option(uint16_t code, uint16_t length) {
    return code == OPT_IF_NAME || code == OPT_IF_TSRESOL || (code == OPT_IF_TSOFFSET && length == IF_TSOFFSET_LENGTH);
}

/* An Interface Description block of length bytes at c->unit: kept, with
   if_name, if_tsresol and if_tsoffset, to be declared before its first packet. */
static int read_interface(struct any_capture *c, uint64_t at, uint32_t length) {
    const unsigned char *b = c->unit;
    const int be = c->big_endian;
    const struct options all = {b + 16, length - 16u - BLOCK_TRAILER, be};
    struct options o = all;
    uint16_t code, option_length;
    const unsigned char *value;
    uint64_t made = 16 + OPTION_HEAD + BLOCK_TRAILER;
    struct interface *entry;
    unsigned char *out;

    if (!options_fit(all)) {
        malformed(c, at, INTERFACE_BLOCK, "has an option that runs past its end");
        return 0;
    }
    while (next_option(&o, &code, &option_length, &value) == 1)
        if (kept_option(code, option_length)) made += OPTION_HEAD + padded(option_length);
    /* A subset of the block's options and an opt_endofopt: at most 4 bytes
       more than the block. */
    if (made > MAX_OUTPUT_BLOCK) {
        malformed(c, at, INTERFACE_BLOCK, "is longer than the library's reader takes");
        return 0;
    }
    entry = add_interface(c, (uint32_t)made);
    if (entry == NULL) {
        end(c, ANY_CAPTURE_OUT_OF_MEMORY, at, "the interface at byte %llu does not fit in memory",
            (unsigned long long)at);
        return 0;
    }
    entry->snap_length = load32(b + 12, be);
    out = entry->block;
    store32(out, INTERFACE_BLOCK);
    store32(out + 4, (uint32_t)made);
    store16(out + 8, load16(b + 8, be));
    store16(out + 10, 0);
    store32(out + 12, entry->snap_length);
    out += 16;
    o = all;
    while (next_option(&o, &code, &option_length, &value) == 1) {
        const uint64_t value_room = padded(option_length);
        if (!kept_option(code, option_length)) continue;
        store16(out, code);
        store16(out + 2, option_length);
        if (code == OPT_IF_TSOFFSET && be) {
            unsigned i;
            for (i = 0; i < IF_TSOFFSET_LENGTH; i++) out[OPTION_HEAD + i] = value[IF_TSOFFSET_LENGTH - 1 - i];
        } else {
            memcpy(out + OPTION_HEAD, value, (size_t)value_room);
        }
        out += OPTION_HEAD + value_room;
    }
    memset(out, 0, OPTION_HEAD);
    store32(out + OPTION_HEAD, (uint32_t)made);
    return 1;
}

/* Takes the epb_flags (pack_flags) of an option list into p: the last one
   of 4 bytes, as the reader takes it. Walks the list once, so it also
   checks it: 1 when every option lies inside it (options_fit). */
static int packet_flags(struct options o, struct packet *p) {
    uint16_t code, length;
    const unsigned char *value;
    int rc;
    while ((rc = next_option(&o, &code, &length, &value)) == 1)
        if (code == OPT_EPB_FLAGS && length == EPB_FLAGS_LENGTH) {
            p->has_flags = 1;
            p->flags = load32(value, o.big_endian);
        }
    return rc == 0;
}

/* Checks that the packet's interface is declared and the made block fits
   the reader, then queues it. */
static int pass_packet(struct any_capture *c, uint64_t at, uint32_t type, const struct packet *p) {
    const uint64_t length = made_packet_length(p);
    if (p->interface_id >= c->interface_count) {
        char text[96];
        snprintf(text, sizeof text, "names interface %lu, of %zu declared in its section",
                 (unsigned long)p->interface_id, c->interface_count);
        malformed(c, at, type, text);
        return 0;
    }
    if (length > MAX_OUTPUT_BLOCK) {
        malformed(c, at, type, "holds more than the library's reader takes in one block");
        return 0;
    }
    queue_packet(c, p);
    return 1;
}

/* An Enhanced (6) or obsolete Packet (2) block: the same fields but for the
   interface id, u32 or u16 (then a u16 drop count). */
static int read_packet(struct any_capture *c, uint64_t at, uint32_t type, uint32_t length) {
    const unsigned char *b = c->unit;
    const int be = c->big_endian;
    struct packet p;
    uint64_t data_room = length - MIN_ENHANCED_BLOCK; /* both have 20 bytes of fixed fields */
    struct options o;

    memset(&p, 0, sizeof p);
    p.interface_id = type == ENHANCED_PACKET_BLOCK ? load32(b + 8, be) : load16(b + 8, be);
    p.timestamp_high = load32(b + 12, be);
    p.timestamp_low = load32(b + 16, be);
    p.captured = load32(b + 20, be);
    p.original = load32(b + 24, be);
    if (padded(p.captured) > data_room) {
        malformed(c, at, type, "holds less packet data than its captured length says");
        return 0;
    }
    p.data = b + 28;
    o.at = p.data + padded(p.captured);
    o.left = data_room - padded(p.captured);
    o.big_endian = be;
    if (!packet_flags(o, &p)) {
        malformed(c, at, type, "has an option that runs past its end");
        return 0;
    }
    return pass_packet(c, at, type, &p);
}

static int read_simple_packet(struct any_capture *c, uint64_t at, uint32_t length) {
    struct packet p;
    const uint32_t room = length - MIN_SIMPLE_BLOCK;
    memset(&p, 0, sizeof p);
    p.interface_id = 0;
    p.original = load32(c->unit + 8, c->big_endian);
    p.captured = p.original < room ? p.original : room;
    if (c->interface_count > 0 && c->interfaces[0].snap_length != 0 && p.captured > c->interfaces[0].snap_length)
        p.captured = c->interfaces[0].snap_length;
    p.data = c->unit + 12;
    return pass_packet(c, at, SIMPLE_PACKET_BLOCK, &p);
}

static int read_section(struct any_capture *c, uint64_t at, uint32_t length) {
    const struct options o = {c->unit + 24, length - MIN_SECTION_BLOCK, c->big_endian};
    if (!options_fit(o)) {
        malformed(c, at, SECTION_HEADER_BLOCK, "has an option that runs past its end");
        return 0;
    }
    clear_interfaces(c);
    start_output_section(c);
    return 1;
}

static void count_passed_over(struct any_capture *c, uint32_t type) {
    struct any_capture_result *r = &c->result;
    unsigned i;
    for (i = 0; i < r->passed_over_types; i++)
        if (r->passed_over[i].type == type) {
            r->passed_over[i].count++;
            return;
        }
    if (r->passed_over_types == ANY_CAPTURE_COUNTED_TYPES) {
        r->other_blocks++;
        return;
    }
    r->passed_over[r->passed_over_types].type = type;
    r->passed_over[r->passed_over_types].count = 1;
    r->passed_over_types++;
}

static uint32_t least_length(uint32_t type) {
    switch (type) {
    case SECTION_HEADER_BLOCK: return MIN_SECTION_BLOCK;
    case INTERFACE_BLOCK: return MIN_INTERFACE_BLOCK;
    case ENHANCED_PACKET_BLOCK: return MIN_ENHANCED_BLOCK;
    case OBSOLETE_PACKET_BLOCK: return MIN_OBSOLETE_BLOCK;
    case SIMPLE_PACKET_BLOCK: return MIN_SIMPLE_BLOCK;
    default: return 0; /* passed over */
    }
}

static void cut_short(struct any_capture *c, uint64_t at, uint32_t length, uint64_t have) {
    end(c, ANY_CAPTURE_CUT_SHORT, at, "the block at byte %llu is %lu bytes long, the file ends %llu bytes into it",
        (unsigned long long)at, (unsigned long)length, (unsigned long long)have);
}

/* 1 when a block's trailing length is its length; else the block is malformed. */
static int trailer_matches(struct any_capture *c, uint64_t at, uint32_t type, uint32_t length, uint32_t trailer) {
    char text[96];
    if (trailer == length) return 1;
    snprintf(text, sizeof text, "is %lu bytes long at its start and %lu at its end", (unsigned long)length,
             (unsigned long)trailer);
    malformed(c, at, type, text);
    return 0;
}

/* One pcapng block, whose head is starting in c->head. */
static void read_block(struct any_capture *c) {
    const uint64_t at = c->offset - c->head_have;
    uint32_t type, length, least;
    size_t head_length = BLOCK_HEAD, have;
    unsigned char last[4];

    if (fill_head(c, BLOCK_HEAD) == 0) {
        if (c->result.end == ANY_CAPTURE_READING) c->result.end = ANY_CAPTURE_WHOLE_FILE;
        c->result.at = at;
        return;
    }
    if (c->head_have == BLOCK_HEAD && load32(c->head, 0) == SECTION_HEADER_BLOCK) head_length = 12;
    if (fill_head(c, head_length) < head_length) {
        if (c->result.end == ANY_CAPTURE_READING)
            end(c, ANY_CAPTURE_CUT_SHORT, at, "the file ends %zu bytes into the head of a block at byte %llu",
                c->head_have, (unsigned long long)at);
        return;
    }
    type = load32(c->head, c->big_endian);
    if (type == SECTION_HEADER_BLOCK) {
        const uint32_t magic = load32(c->head + 8, 0);
        if (magic == 0x1A2B3C4Du) {
            c->big_endian = 0;
        } else if (magic == 0x4D3C2B1Au) {
            c->big_endian = 1;
        } else {
            char text[96];
            snprintf(text, sizeof text, "has the byte-order magic 0x%08lx", (unsigned long)load32(c->head + 8, 1));
            if (at == 0)
                end(c, ANY_CAPTURE_NOT_A_CAPTURE, at, "it starts with a section header block that %s", text);
            else
                malformed(c, at, type, text);
            return;
        }
        c->result.big_endian = c->big_endian;
    }
    length = load32(c->head + 4, c->big_endian);
    least = least_length(type);
    if (length < MIN_BLOCK || length % 4 != 0) {
        char text[96];
        snprintf(text, sizeof text, "is %lu bytes long: a block is 12 or more, a multiple of 4", (unsigned long)length);
        malformed(c, at, type, text);
        return;
    }
    if (length < least) {
        char text[96];
        snprintf(text, sizeof text, "is %lu bytes long, less than the %lu of its fixed fields", (unsigned long)length,
                 (unsigned long)least);
        malformed(c, at, type, text);
        return;
    }
    c->head_have = 0;
    if (least == 0) { /* passed over without keeping its bytes */
        const uint64_t body = length - head_length;
        memcpy(last, c->head + head_length - 4, 4);
        if (skip(c, body, last) < body) {
            if (c->result.end == ANY_CAPTURE_READING) cut_short(c, at, length, c->offset - at);
            return;
        }
        if (!trailer_matches(c, at, type, length, load32(last, c->big_endian))) return;
        count_passed_over(c, type);
        return;
    }
    if (length > MAX_OUTPUT_BLOCK) {
        malformed(c, at, type, "is longer than the library's reader takes");
        return;
    }
    if (c->unit_capacity < MIN_BUFFER) {
        unsigned char *buffer = realloc(c->unit, MIN_BUFFER);
        if (buffer == NULL) {
            end(c, ANY_CAPTURE_OUT_OF_MEMORY, at, "the block at byte %llu does not fit in memory",
                (unsigned long long)at);
            return;
        }
        c->unit = buffer;
        c->unit_capacity = MIN_BUFFER;
    }
    memcpy(c->unit, c->head, head_length);
    have = head_length;
    if (!fill_unit(c, at, &have, length)) {
        if (c->result.end == ANY_CAPTURE_READING) cut_short(c, at, length, have);
        return;
    }
    if (!trailer_matches(c, at, type, length, load32(c->unit + length - BLOCK_TRAILER, c->big_endian))) return;
    switch (type) {
    case SECTION_HEADER_BLOCK: read_section(c, at, length); break;
    case INTERFACE_BLOCK: read_interface(c, at, length); break;
    case SIMPLE_PACKET_BLOCK: read_simple_packet(c, at, length); break;
    default: read_packet(c, at, type, length); break;
    }
}

/* ---- pcap -------------------------------------------------------------- */

static void read_pcap_record(struct any_capture *c) {
    const uint64_t at = c->offset - c->head_have;
    const int be = c->big_endian;
    struct packet p;
    size_t have = 0;
    uint32_t seconds, fraction;
    uint64_t timestamp;

    if (fill_head(c, PCAP_RECORD_HEAD) < PCAP_RECORD_HEAD) {
        if (c->result.end != ANY_CAPTURE_READING) return;
        if (c->head_have == 0) {
            c->result.end = ANY_CAPTURE_WHOLE_FILE;
            c->result.at = at;
        } else {
            end(c, ANY_CAPTURE_CUT_SHORT, at, "the file ends %zu bytes into the head of a packet record at byte %llu",
                c->head_have, (unsigned long long)at);
        }
        return;
    }
    c->head_have = 0;
    memset(&p, 0, sizeof p);
    seconds = load32(c->head, be);
    fraction = load32(c->head + 4, be);
    p.captured = load32(c->head + 8, be);
    p.original = load32(c->head + 12, be);
    if (made_packet_length(&p) > MAX_OUTPUT_BLOCK) { /* no flags in a pcap record */
        end(c, ANY_CAPTURE_MALFORMED, at,
            "the packet record at byte %llu holds %lu bytes, more than the library's reader takes in one block",
            (unsigned long long)at, (unsigned long)p.captured);
        return;
    }
    if (!fill_unit(c, at, &have, p.captured)) {
        if (c->result.end == ANY_CAPTURE_READING)
            end(c, ANY_CAPTURE_CUT_SHORT, at,
                "the packet record at byte %llu holds %lu bytes, the file ends %zu bytes into them",
                (unsigned long long)at, (unsigned long)p.captured, have);
        return;
    }
    timestamp = (uint64_t)seconds * (c->nanoseconds ? 1000000000u : 1000000u) + fraction;
    p.timestamp_high = (uint32_t)(timestamp >> 32);
    p.timestamp_low = (uint32_t)timestamp;
    p.data = c->unit;
    queue_packet(c, &p);
}

/* The pcap file header, whose magic is in c->head: a section and interface
   0. Its fields: magic, version (2 + 2), time zone, significant figures,
   snap length, link type. */
static void read_pcap_header(struct any_capture *c) {
    static const unsigned char nanoseconds_option[8] = {OPT_IF_TSRESOL, 0, 1, 0, 9, 0, 0, 0};
    const uint32_t length =
        (uint32_t)(MIN_INTERFACE_BLOCK + OPTION_HEAD + (c->nanoseconds ? sizeof nanoseconds_option : 0));
    struct interface *entry;
    unsigned char *out;
    if (fill_head(c, PCAP_FILE_HEADER) < PCAP_FILE_HEADER) {
        if (c->result.end == ANY_CAPTURE_READING)
            end(c, ANY_CAPTURE_CUT_SHORT, 0, "the file ends %zu bytes into the pcap file header", c->head_have);
        return;
    }
    c->head_have = 0;
    entry = add_interface(c, length);
    if (entry == NULL) {
        end(c, ANY_CAPTURE_OUT_OF_MEMORY, 0, "the interface does not fit in memory");
        return;
    }
    entry->snap_length = load32(c->head + 16, c->big_endian);
    out = entry->block;
    store32(out, INTERFACE_BLOCK);
    store32(out + 4, length);
    /* The link type is the low 16 bits; the high ones may say how long a
       frame check sequence is. */
    store16(out + 8, (uint16_t)load32(c->head + 20, c->big_endian));
    store16(out + 10, 0);
    store32(out + 12, entry->snap_length);
    out += 16;
    if (c->nanoseconds) {
        memcpy(out, nanoseconds_option, sizeof nanoseconds_option);
        out += sizeof nanoseconds_option;
    }
    memset(out, 0, OPTION_HEAD);
    store32(out + OPTION_HEAD, length);
    start_output_section(c);
}

/* The first four bytes say what the file is. */
static void read_start(struct any_capture *c) {
    uint32_t magic;
    if (fill_head(c, 4) < 4) {
        if (c->result.end != ANY_CAPTURE_READING) return;
        if (c->head_have == 0)
            end(c, ANY_CAPTURE_NOT_A_CAPTURE, 0, "the file is empty");
        else
            end(c, ANY_CAPTURE_NOT_A_CAPTURE, 0, "the file is only %zu bytes long", c->head_have);
        return;
    }
    magic = load32(c->head, 0);
    if (magic == SECTION_HEADER_BLOCK) {
        c->result.format = ANY_CAPTURE_PCAPNG;
        return;
    }
    if (magic == PCAP_MICROSECONDS_MAGIC || magic == PCAP_NANOSECONDS_MAGIC) {
        c->big_endian = 0;
    } else if (load32(c->head, 1) == PCAP_MICROSECONDS_MAGIC || load32(c->head, 1) == PCAP_NANOSECONDS_MAGIC) {
        c->big_endian = 1;
    } else {
        end(c, ANY_CAPTURE_NOT_A_CAPTURE, 0,
            "it starts with neither a pcapng section header block nor a pcap file header (0x%08lx)",
            (unsigned long)load32(c->head, 1));
        return;
    }
    c->nanoseconds = load32(c->head, c->big_endian) == PCAP_NANOSECONDS_MAGIC;
    c->result.format = ANY_CAPTURE_PCAP;
    c->result.big_endian = c->big_endian;
    read_pcap_header(c);
}

/* Turns input units until something is queued or the read ends. */
static void produce(struct any_capture *c) {
    c->queue_count = 0;
    c->queue_next = 0;
    while (c->queue_count == 0 && c->result.end == ANY_CAPTURE_READING) {
        if (c->result.format == ANY_CAPTURE_UNKNOWN)
            read_start(c);
        else if (c->result.format == ANY_CAPTURE_PCAP)
            read_pcap_record(c);
        else
            read_block(c);
    }
}

/* ---- Interface --------------------------------------------------------- */

struct any_capture *any_capture_new(FILE *in) {
    struct any_capture *c;
    if (in == NULL) {
        errno = ENOMEM;
        return NULL;
    }
    c = calloc(1, sizeof *c);
    if (c == NULL) return NULL;
    c->in = in;
    return c;
}

size_t any_capture_read(struct any_capture *c, void *out, size_t size) {
    unsigned char *to = out;
    size_t done = 0;
    while (done < size) {
        struct segment *s;
        size_t take;
        if (c->queue_next == c->queue_count) {
            /* What is turned is handed out before more is read: a pipe from
               a live recording shows each packet as it comes. */
            if (done > 0 || c->result.end != ANY_CAPTURE_READING) break;
            produce(c);
            continue;
        }
        s = &c->queue[c->queue_next];
        take = s->length < size - done ? s->length : size - done;
        memcpy(to + done, s->bytes, take);
        s->bytes += take;
        s->length -= take;
        done += take;
        if (s->length == 0) c->queue_next++;
    }
    return done;
}

static ssize_t stream_read(void *cookie, char *buffer, size_t size) {
    struct any_capture *c = cookie;
    const size_t got = any_capture_read(c, buffer, size);
    if (got == 0 && c->result.end == ANY_CAPTURE_READ_FAILED) {
        errno = c->result.error;
        return -1;
    }
    return (ssize_t)got;
}

FILE *any_capture_stream(struct any_capture *c) {
    static const cookie_io_functions_t functions = {stream_read, NULL, NULL, NULL};
    if (c->stream == NULL) c->stream = fopencookie(c, "r", functions);
    return c->stream;
}

void any_capture_stop(struct any_capture *c) {
    c->queue_count = c->queue_next = 0;
    if (c->result.end == ANY_CAPTURE_READING) {
        c->result.end = ANY_CAPTURE_STOPPED;
        c->result.at = c->offset;
    }
}

const struct any_capture_result *any_capture_result(const struct any_capture *c) { return &c->result; }

const char *any_capture_block_type_name(uint32_t type) {
    switch (type) {
    case SECTION_HEADER_BLOCK: return "Section Header";
    case INTERFACE_BLOCK: return "Interface Description";
    case OBSOLETE_PACKET_BLOCK: return "Packet, obsolete";
    case SIMPLE_PACKET_BLOCK: return "Simple Packet";
    case 0x00000004u: return "Name Resolution";
    case 0x00000005u: return "Interface Statistics";
    case ENHANCED_PACKET_BLOCK: return "Enhanced Packet";
    case 0x00000009u: return "systemd Journal Export";
    case 0x0000000Au: return "Decryption Secrets";
    case 0x00000BADu: return "Custom (copyable)";
    case 0x40000BADu: return "Custom (not copyable)";
    default: return NULL;
    }
}

int any_capture_describe_passed_over(const struct any_capture *c, char *out, size_t size) {
    const struct any_capture_result *r = &c->result;
    int total = 0;
    unsigned i;
    if (size > 0) out[0] = '\0';
    for (i = 0; i <= r->passed_over_types; i++) {
        const uint64_t count = i < r->passed_over_types ? r->passed_over[i].count : r->other_blocks;
        const char *name = i < r->passed_over_types ? any_capture_block_type_name(r->passed_over[i].type) : NULL;
        const char *plural = count == 1 ? "" : "s";
        const size_t used = (size_t)total < size ? (size_t)total : size;
        int n;
        if (count == 0) continue;
        if (i == r->passed_over_types)
            n = snprintf(out + used, size - used, "%s%llu block%s of other types", total ? ", " : "",
                         (unsigned long long)count, plural);
        else if (name != NULL)
            n = snprintf(out + used, size - used, "%s%llu %s block%s", total ? ", " : "", (unsigned long long)count,
                         name, plural);
        else
            n = snprintf(out + used, size - used, "%s%llu block%s of type 0x%08lx", total ? ", " : "",
                         (unsigned long long)count, plural, (unsigned long)r->passed_over[i].type);
        if (n < 0) return n;
        total += n;
    }
    return total;
}

void any_capture_free(struct any_capture *c) {
    if (c == NULL) return;
    if (c->stream != NULL) fclose(c->stream);
    clear_interfaces(c);
    free(c->interfaces);
    free(c->unit);
    free(c);
}
