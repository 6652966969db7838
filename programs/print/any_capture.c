/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * any_capture: see any_capture.h. The filter works one input unit at a time
 * (a pcapng block, a pcap record, the pcap file header). It reads a unit's
 * head and fixed fields, checks them, and queues what the unit becomes as
 * segments that reads then hand out: a block head made here, the packet
 * data in pieces of 8 KiB as they are read, then, once the options and the
 * trailing length behind the data have been walked and checked, the end of
 * the block made here. Every field is read after a comparison of lengths
 * that puts it inside the unit; lengths are compared in 64 bits.
 */
#define _GNU_SOURCE /* fopencookie */

#include "any_capture.h"

#include <errno.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>

#include "../../src/format/pcapng_format.h"
#include "tinypcapng.h"

/* The longest block passed on: the reader takes PCAPNG_MAX_BLOCK_LENGTH, and
   blocks made here are a multiple of 4. */
#define MAX_OUTPUT_BLOCK (PCAPNG_MAX_BLOCK_LENGTH & ~3u)

/* pcap: the file header (magic, version 2 + 2, time zone, significant
   figures, snap length, link type), then per packet a record head and data. */
#define PCAP_MICROSECONDS_MAGIC 0xA1B2C3D4u
#define PCAP_NANOSECONDS_MAGIC 0xA1B23C4Du
/* The modified pcap of patched Linux libpcaps (editcap -F modpcap): its
   records add an interface index, protocol, packet type and pad after the
   standard head. libpcap reads every file of this magic so, SuSE 6.3's
   (whose records are 4 bytes longer still) too: so does this filter. */
#define PCAP_MODIFIED_MAGIC 0xA1B2CD34u
#define PCAP_MODIFIED_RECORD_HEAD_LENGTH 24u
#define PCAP_MAGIC_LENGTH 4u
#define PCAP_SNAP_LENGTH_OFFSET 16u
#define PCAP_LINK_TYPE_OFFSET 20u
#define PCAP_FILE_HEADER_LENGTH 24u
#define PCAP_SECONDS_OFFSET 0u
#define PCAP_FRACTION_OFFSET 4u
#define PCAP_CAPTURED_LENGTH_OFFSET 8u
#define PCAP_ORIGINAL_LENGTH_OFFSET 12u
#define PCAP_RECORD_HEAD_LENGTH 16u

/* The longest packet of a link type, as libpcap (max_snaplen_for_dlt) and
   Wireshark (wtap_max_snaplen_for_encap) take it, the larger where they differ. */
#define STANDARD_MAX_PACKET 262144u
#define LINKTYPE_DBUS 231u
#define LINKTYPE_USBPCAP 249u
#define LINKTYPE_EBHSCR 279u

/* The epb_flags option and opt_endofopt of a made Enhanced Packet block. */
#define MADE_FLAGS_LENGTH                                                                                    \
    (PCAPNG_OPTION_HEAD_LENGTH + PCAPNG_EPB_FLAGS_VALUE_LENGTH + PCAPNG_OPTION_HEAD_LENGTH)
/* The largest option value kept: an if_name of 65535 bytes, padded. */
#define MAX_KEPT_VALUE 65536u
#define DATA_PIECE 8192u

struct interface {
    unsigned char *block; /* its Interface Description block as passed on */
    uint32_t block_length;
    uint16_t link_type;
    uint32_t snap_length;
    uint64_t declared_in; /* the output section it was last declared in (1 on), 0 never */
    uint32_t output_id;   /* its id there */
};

struct segment {
    const unsigned char *bytes;
    size_t length;
};

struct packet {
    uint32_t interface_id; /* in the input section */
    uint32_t timestamp_high, timestamp_low;
    uint32_t captured, original;
    int has_flags; /* the made block carries epb_flags */
    uint32_t flags;
};

/* The unit being read: where it starts, its type and total length (pcapng). */
struct unit {
    uint64_t at;
    uint32_t type, length;
};

/* What an Interface Description block's options give the reader: its last
   if_name, its first if_tsresol of 1 byte and first if_tsoffset of 8, as the
   reader takes them. */
struct interface_options {
    int has_name, has_tsresol, has_tsoffset;
    uint16_t name_length;
    unsigned char tsresol;
    unsigned char tsoffset[PCAPNG_IF_TSOFFSET_VALUE_LENGTH]; /* little-endian */
    uint64_t all_kept; /* the bytes of every if_name, if_tsresol and 8-byte if_tsoffset option */
};

struct any_capture {
    FILE *in;
    FILE *stream;
    struct any_capture_result result;
    uint32_t max_packet;                        /* any_capture_set_max_packet */
    int big_endian;                             /* of the section being read, or the pcap file */
    int nanoseconds;                            /* pcap: the nanosecond magic */
    uint32_t record_head_length;                /* pcap: of each record */
    uint64_t offset;                            /* input bytes consumed */
    unsigned char head[PCAPNG_EPB_DATA_OFFSET]; /* the unit's head and fixed fields */
    size_t head_have;
    struct interface *interfaces; /* of the input section being read */
    size_t interface_count, interface_capacity;
    unsigned output_interfaces; /* declared in the current output section */
    struct segment queue[4];
    unsigned queue_count, queue_next;
    /* The unit whose data is passing through: data_left more bytes of it,
       dropped rather than passed on when drop_data; then finish. */
    struct unit unit;
    struct packet packet;
    uint64_t data_left;
    int drop_data;
    void (*finish)(struct any_capture *c);
    unsigned char data[DATA_PIECE];
    unsigned char *value; /* an option value being kept (an if_name) */
    size_t value_capacity;
    unsigned char made_head[PCAPNG_EPB_DATA_OFFSET]; /* the Enhanced Packet block's head and fixed fields */
    unsigned char
        made_tail[3 + MADE_FLAGS_LENGTH + PCAPNG_BLOCK_TRAILER_LENGTH]; /* padding, options, trailer */
};

static const unsigned char section_block[PCAPNG_SHB_FIXED_BLOCK_LENGTH] = {
    0x0A,
    0x0D,
    0x0D,
    0x0A,
    PCAPNG_SHB_FIXED_BLOCK_LENGTH,
    0,
    0,
    0, /* type, length */
    0x4D,
    0x3C,
    0x2B,
    0x1A, /* byte-order magic, little-endian */
    1,
    0,
    0,
    0, /* version 1.0 */
    0xFF,
    0xFF,
    0xFF,
    0xFF,
    0xFF,
    0xFF,
    0xFF,
    0xFF, /* section length unknown */
    PCAPNG_SHB_FIXED_BLOCK_LENGTH,
    0,
    0,
    0};

/* ---- Bytes ------------------------------------------------------------- */

static uint16_t load16(const unsigned char *p, int big_endian) {
    return big_endian ? pcapng_load_be16(p) : pcapng_load_le16(p);
}

static uint32_t load32(const unsigned char *p, int big_endian) {
    return big_endian ? pcapng_load_be32(p) : pcapng_load_le32(p);
}

static uint64_t padded(uint64_t length) {
    return (length + 3u) & ~(uint64_t)3u;
}

/* ---- Ends -------------------------------------------------------------- */

/* Ends the read, the first time only: what is found after the first fault
   (a cut short option walk, a trailer read after a failed read) is not said. */
static void end(struct any_capture *c, enum any_capture_end how, uint64_t at, const char *format, ...)
    __attribute__((format(printf, 4, 5)));

static void end(struct any_capture *c, enum any_capture_end how, uint64_t at, const char *format, ...) {
    va_list args;
    if (c->result.end != ANY_CAPTURE_READING) return;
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

static void malformed(struct any_capture *c, const struct unit *u, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

static void malformed(struct any_capture *c, const struct unit *u, const char *format, ...) {
    char name[64], what[128];
    va_list args;
    va_start(args, format);
    vsnprintf(what, sizeof what, format, args);
    va_end(args);
    end(c, ANY_CAPTURE_MALFORMED, u->at, "the block at byte %llu, of type %s, %s", (unsigned long long)u->at,
        type_text(u->type, name, sizeof name), what);
}

static int is_pcap_record(const struct any_capture *c) {
    return c->result.format == ANY_CAPTURE_PCAP;
}

/* The file ends inside the unit, c->offset bytes into the input. */
static void cut_short(struct any_capture *c, const struct unit *u) {
    if (is_pcap_record(c))
        end(c, ANY_CAPTURE_CUT_SHORT, u->at,
            "the packet record at byte %llu holds %lu bytes, the file ends %llu bytes into them",
            (unsigned long long)u->at, (unsigned long)c->packet.captured,
            (unsigned long long)(c->offset - u->at - c->record_head_length));
    else
        end(c, ANY_CAPTURE_CUT_SHORT, u->at,
            "the block at byte %llu is %lu bytes long, the file ends %llu bytes into it",
            (unsigned long long)u->at, (unsigned long)u->length, (unsigned long long)(c->offset - u->at));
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

/* Reads n bytes of the unit into to (NULL: drops them). 1 when they came;
   0 when the file ended first (the unit is then cut short) or a read failed. */
static int take(struct any_capture *c, const struct unit *u, unsigned char *to, uint64_t n) {
    while (n > 0) {
        const size_t want = n < sizeof c->data ? (size_t)n : sizeof c->data;
        const size_t got = read_input(c, to != NULL ? to : c->data, want);
        if (got < want) {
            cut_short(c, u);
            return 0;
        }
        if (to != NULL) to += got;
        n -= got;
    }
    return 1;
}

/* Reads the trailing length: 1 when it is the block's length. */
static int trailer_matches(struct any_capture *c, const struct unit *u) {
    unsigned char trailer[PCAPNG_BLOCK_TRAILER_LENGTH];
    uint32_t length;
    if (!take(c, u, trailer, sizeof trailer)) return 0;
    length = load32(trailer, c->big_endian);
    if (length == u->length) return 1;
    malformed(c, u, "is %lu bytes long at its start and %lu at its end", (unsigned long)u->length,
              (unsigned long)length);
    return 0;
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

/* The length of the Enhanced Packet block made for p. */
static uint64_t made_packet_length(const struct packet *p) {
    return PCAPNG_EPB_FIXED_BLOCK_LENGTH + padded(p->captured) + (p->has_flags ? MADE_FLAGS_LENGTH : 0);
}

/* Queues the head and fixed fields of the Enhanced Packet block made for p
   (whose length the caller has checked), and has its data pass through. */
static void start_made_packet(struct any_capture *c, const struct packet *p) {
    unsigned char *h = c->made_head;
    const uint32_t id = output_interface(c, p->interface_id);
    pcapng_store_le32(h + PCAPNG_BLOCK_TYPE_OFFSET, PCAPNG_ENHANCED_PACKET_BLOCK);
    pcapng_store_le32(h + PCAPNG_BLOCK_LENGTH_OFFSET, (uint32_t)made_packet_length(p));
    pcapng_store_le32(h + PCAPNG_EPB_INTERFACE_ID_OFFSET, id);
    pcapng_store_le32(h + PCAPNG_EPB_TIMESTAMP_HIGH_OFFSET, p->timestamp_high);
    pcapng_store_le32(h + PCAPNG_EPB_TIMESTAMP_LOW_OFFSET, p->timestamp_low);
    pcapng_store_le32(h + PCAPNG_EPB_CAPTURED_LENGTH_OFFSET, p->captured);
    pcapng_store_le32(h + PCAPNG_EPB_ORIGINAL_LENGTH_OFFSET, p->original);
    queue(c, h, sizeof c->made_head);
    c->data_left = p->captured;
    c->drop_data = 0;
}

/* Queues the end of the block start_made_packet began: padding, the flags
   and opt_endofopt when it has them, the trailing length. */
static void finish_made_packet(struct any_capture *c, const struct packet *p) {
    unsigned char *tail = c->made_tail;
    const size_t pad = (size_t)(padded(p->captured) - p->captured);
    memset(tail, 0, pad);
    tail += pad;
    if (p->has_flags) {
        pcapng_store_le16(tail + PCAPNG_OPTION_CODE_OFFSET, PCAPNG_OPT_EPB_FLAGS);
        pcapng_store_le16(tail + PCAPNG_OPTION_LENGTH_OFFSET, PCAPNG_EPB_FLAGS_VALUE_LENGTH);
        pcapng_store_le32(tail + PCAPNG_OPTION_HEAD_LENGTH, p->flags);
        memset(tail + PCAPNG_OPTION_HEAD_LENGTH + PCAPNG_EPB_FLAGS_VALUE_LENGTH, 0,
               PCAPNG_OPTION_HEAD_LENGTH);
        tail += MADE_FLAGS_LENGTH;
    }
    pcapng_store_le32(tail, (uint32_t)made_packet_length(p));
    tail += PCAPNG_BLOCK_TRAILER_LENGTH;
    queue(c, c->made_tail, (size_t)(tail - c->made_tail));
    c->result.packets++;
}

/* Has the next data_left bytes read and dropped, then finish called. */
static void drop_then(struct any_capture *c, uint64_t count, void (*finish)(struct any_capture *c)) {
    c->data_left = count;
    c->drop_data = 1;
    c->finish = finish;
}

/* The next piece of the data passing through. */
static void pass_data(struct any_capture *c) {
    const size_t want = c->data_left < sizeof c->data ? (size_t)c->data_left : sizeof c->data;
    const size_t got = read_input(c, c->data, want);
    c->data_left -= got;
    if (got < want) {
        cut_short(c, &c->unit);
        return;
    }
    if (!c->drop_data) queue(c, c->data, got);
}

/* ---- Limits ------------------------------------------------------------ */

static uint32_t max_packet(const struct any_capture *c, uint16_t link_type) {
    uint32_t own;
    switch (link_type) {
    case LINKTYPE_DBUS:
    case LINKTYPE_USBPCAP:
        own = 128u << 20;
        break;
    case LINKTYPE_EBHSCR:
        own = 8u << 20;
        break;
    default:
        own = STANDARD_MAX_PACKET;
        break;
    }
    return c->max_packet > own ? c->max_packet : own;
}

/* 1 when packet p of interface entry is no longer than its link type allows;
   else the read ends. */
static int packet_fits_link(struct any_capture *c, const struct unit *u, const struct packet *p,
                            const struct interface *entry) {
    const uint32_t most = max_packet(c, entry->link_type);
    char name[64];
    if (p->captured <= most) return 1;
    if (is_pcap_record(c))
        end(c, ANY_CAPTURE_TOO_LARGE, u->at,
            "the packet record at byte %llu holds %lu bytes, more than the %lu of link type %u",
            (unsigned long long)u->at, (unsigned long)p->captured, (unsigned long)most,
            (unsigned)entry->link_type);
    else
        end(c, ANY_CAPTURE_TOO_LARGE, u->at,
            "the block at byte %llu, of type %s, holds %lu bytes of packet, more than the %lu of link type "
            "%u",
            (unsigned long long)u->at, type_text(u->type, name, sizeof name), (unsigned long)p->captured,
            (unsigned long)most, (unsigned)entry->link_type);
    return 0;
}

/* ---- Options ----------------------------------------------------------- */

/* Room for a kept option value of size bytes. */
static unsigned char *value_room(struct any_capture *c, size_t size) {
    if (c->value == NULL) {
        c->value = malloc(MAX_KEPT_VALUE);
        if (c->value == NULL) return NULL;
        c->value_capacity = MAX_KEPT_VALUE;
    }
    return size <= c->value_capacity ? c->value : NULL;
}

/* Reads an option's value (size bytes, padding included) into what an
   interface keeps, or drops it. 0 when the unit ended. */
static int take_interface_option(struct any_capture *c, const struct unit *u, struct interface_options *k,
                                 uint16_t code, uint16_t length, uint64_t size) {
    unsigned char bytes[PCAPNG_IF_TSOFFSET_VALUE_LENGTH];
    if (code == PCAPNG_OPT_IF_NAME || code == PCAPNG_OPT_IF_TSRESOL ||
        (code == PCAPNG_OPT_IF_TSOFFSET && length == PCAPNG_IF_TSOFFSET_VALUE_LENGTH))
        k->all_kept += PCAPNG_OPTION_HEAD_LENGTH + size;
    if (code == PCAPNG_OPT_IF_NAME) {
        unsigned char *room = value_room(c, (size_t)size);
        if (room == NULL) {
            end(c, ANY_CAPTURE_OUT_OF_MEMORY, u->at, "the interface at byte %llu does not fit in memory",
                (unsigned long long)u->at);
            return 0;
        }
        k->has_name = 1;
        k->name_length = length;
        return take(c, u, room, size);
    }
    if (code == PCAPNG_OPT_IF_TSRESOL && length == PCAPNG_IF_TSRESOL_VALUE_LENGTH && !k->has_tsresol) {
        if (!take(c, u, bytes, size)) return 0;
        k->has_tsresol = 1;
        k->tsresol = bytes[0];
        return 1;
    }
    if (code == PCAPNG_OPT_IF_TSOFFSET && length == PCAPNG_IF_TSOFFSET_VALUE_LENGTH && !k->has_tsoffset) {
        unsigned i;
        if (!take(c, u, bytes, size)) return 0;
        k->has_tsoffset = 1;
        for (i = 0; i < PCAPNG_IF_TSOFFSET_VALUE_LENGTH; i++)
            k->tsoffset[i] = c->big_endian ? bytes[PCAPNG_IF_TSOFFSET_VALUE_LENGTH - 1 - i] : bytes[i];
        return 1;
    }
    return take(c, u, NULL, size);
}

/* Takes the epb_flags (pack_flags) of 4 bytes, the last one as the reader does. */
static int take_packet_option(struct any_capture *c, const struct unit *u, struct packet *p, uint16_t code,
                              uint16_t length, uint64_t size) {
    unsigned char value[PCAPNG_EPB_FLAGS_VALUE_LENGTH];
    if (code != PCAPNG_OPT_EPB_FLAGS || length != PCAPNG_EPB_FLAGS_VALUE_LENGTH)
        return take(c, u, NULL, size);
    if (!take(c, u, value, size)) return 0;
    p->flags = load32(value, c->big_endian);
    return 1;
}

/* Walks the option list of the left bytes before the trailing length,
   reading it as it goes, into k (an interface's) or p (a packet's), or
   neither. 1: the list ended in order (opt_endofopt, or fewer than 4 bytes
   left); 0: an option runs past the block; -1: the unit ended. As the reader
   does, an option's size is checked before its code. */
static int walk_options(struct any_capture *c, const struct unit *u, uint64_t left,
                        struct interface_options *k, struct packet *p) {
    int fits = 1;
    while (left >= PCAPNG_OPTION_HEAD_LENGTH) {
        unsigned char head[PCAPNG_OPTION_HEAD_LENGTH];
        uint16_t code, length;
        uint64_t size;
        int took;
        if (!take(c, u, head, sizeof head)) return -1;
        left -= sizeof head;
        code = load16(head + PCAPNG_OPTION_CODE_OFFSET, c->big_endian);
        length = load16(head + PCAPNG_OPTION_LENGTH_OFFSET, c->big_endian);
        size = padded(length);
        if (size > left) {
            fits = 0;
            break;
        }
        if (code == PCAPNG_OPT_ENDOFOPT) break;
        took = k != NULL   ? take_interface_option(c, u, k, code, length, size)
               : p != NULL ? take_packet_option(c, u, p, code, length, size)
                           : take(c, u, NULL, size);
        if (!took) return -1;
        left -= size;
    }
    return take(c, u, NULL, left) ? fits : -1;
}

/* ---- pcapng blocks ----------------------------------------------------- */

static void clear_interfaces(struct any_capture *c) {
    size_t i;
    for (i = 0; i < c->interface_count; i++)
        free(c->interfaces[i].block);
    c->interface_count = 0;
}

static struct interface *add_interface(struct any_capture *c, uint32_t block_length) {
    struct interface *entry;
    if (c->interface_count == c->interface_capacity) {
        const size_t more = c->interface_capacity == 0 ? 4 : c->interface_capacity * 2;
        struct interface *bigger =
            more > (size_t)-1 / sizeof *bigger ? NULL : realloc(c->interfaces, more * sizeof *bigger);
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

/* Lays out an Interface Description block of link type, snap length and
   options k at entry->block. */
static void make_interface_block(struct any_capture *c, struct interface *entry,
                                 const struct interface_options *k) {
    unsigned char *out = entry->block;
    pcapng_store_le32(out + PCAPNG_BLOCK_TYPE_OFFSET, PCAPNG_INTERFACE_BLOCK);
    pcapng_store_le32(out + PCAPNG_BLOCK_LENGTH_OFFSET, entry->block_length);
    pcapng_store_le16(out + PCAPNG_IDB_LINK_TYPE_OFFSET, entry->link_type);
    pcapng_store_le16(out + PCAPNG_IDB_RESERVED_OFFSET, 0);
    pcapng_store_le32(out + PCAPNG_IDB_SNAP_LENGTH_OFFSET, entry->snap_length);
    out += PCAPNG_IDB_OPTIONS_OFFSET;
    if (k->has_name) {
        const size_t room = (size_t)padded(k->name_length);
        pcapng_store_le16(out + PCAPNG_OPTION_CODE_OFFSET, PCAPNG_OPT_IF_NAME);
        pcapng_store_le16(out + PCAPNG_OPTION_LENGTH_OFFSET, k->name_length);
        memcpy(out + PCAPNG_OPTION_HEAD_LENGTH, c->value, k->name_length);
        memset(out + PCAPNG_OPTION_HEAD_LENGTH + k->name_length, 0, room - k->name_length);
        out += PCAPNG_OPTION_HEAD_LENGTH + room;
    }
    if (k->has_tsresol) {
        pcapng_store_le16(out + PCAPNG_OPTION_CODE_OFFSET, PCAPNG_OPT_IF_TSRESOL);
        pcapng_store_le16(out + PCAPNG_OPTION_LENGTH_OFFSET, PCAPNG_IF_TSRESOL_VALUE_LENGTH);
        memset(out + PCAPNG_OPTION_HEAD_LENGTH, 0,
               PCAPNG_IF_TSRESOL_OPTION_LENGTH - PCAPNG_OPTION_HEAD_LENGTH);
        out[PCAPNG_OPTION_HEAD_LENGTH] = k->tsresol;
        out += PCAPNG_IF_TSRESOL_OPTION_LENGTH;
    }
    if (k->has_tsoffset) {
        pcapng_store_le16(out + PCAPNG_OPTION_CODE_OFFSET, PCAPNG_OPT_IF_TSOFFSET);
        pcapng_store_le16(out + PCAPNG_OPTION_LENGTH_OFFSET, PCAPNG_IF_TSOFFSET_VALUE_LENGTH);
        memcpy(out + PCAPNG_OPTION_HEAD_LENGTH, k->tsoffset, PCAPNG_IF_TSOFFSET_VALUE_LENGTH);
        out += PCAPNG_OPTION_HEAD_LENGTH + PCAPNG_IF_TSOFFSET_VALUE_LENGTH;
    }
    memset(out, 0, PCAPNG_OPTION_HEAD_LENGTH); /* opt_endofopt */
    pcapng_store_le32(out + PCAPNG_OPTION_HEAD_LENGTH, entry->block_length);
}

static void read_interface(struct any_capture *c, const struct unit *u) {
    struct interface_options k;
    struct interface *entry;
    uint32_t made;
    int options;
    memset(&k, 0, sizeof k);
    options = walk_options(c, u, u->length - PCAPNG_IDB_FIXED_BLOCK_LENGTH, &k, NULL);
    if (options < 0 || !trailer_matches(c, u)) return;
    if (!options) {
        malformed(c, u, "has an option that runs past its end");
        return;
    }
    /* Every kept option and an opt_endofopt, as earlier versions made it. */
    if (PCAPNG_IDB_FIXED_BLOCK_LENGTH + PCAPNG_OPTION_HEAD_LENGTH + k.all_kept > MAX_OUTPUT_BLOCK) {
        malformed(c, u, "is longer than the library's reader takes");
        return;
    }
    made = PCAPNG_IDB_FIXED_BLOCK_LENGTH + PCAPNG_OPTION_HEAD_LENGTH +
           (k.has_name ? PCAPNG_OPTION_HEAD_LENGTH + (uint32_t)padded(k.name_length) : 0) +
           (k.has_tsresol ? PCAPNG_IF_TSRESOL_OPTION_LENGTH : 0) +
           (k.has_tsoffset ? PCAPNG_OPTION_HEAD_LENGTH + PCAPNG_IF_TSOFFSET_VALUE_LENGTH : 0);
    entry = add_interface(c, made);
    if (entry == NULL) {
        end(c, ANY_CAPTURE_OUT_OF_MEMORY, u->at, "the interface at byte %llu does not fit in memory",
            (unsigned long long)u->at);
        return;
    }
    entry->link_type = load16(c->head + PCAPNG_IDB_LINK_TYPE_OFFSET, c->big_endian);
    entry->snap_length = load32(c->head + PCAPNG_IDB_SNAP_LENGTH_OFFSET, c->big_endian);
    make_interface_block(c, entry, &k);
}

static void read_section(struct any_capture *c, const struct unit *u) {
    const int options = walk_options(c, u, u->length - PCAPNG_SHB_FIXED_BLOCK_LENGTH, NULL, NULL);
    if (options < 0 || !trailer_matches(c, u)) return;
    if (!options) {
        malformed(c, u, "has an option that runs past its end");
        return;
    }
    clear_interfaces(c);
    start_output_section(c);
}

static int interface_declared(const struct any_capture *c, const struct packet *p) {
    return p->interface_id < c->interface_count;
}

/* What follows a packet block's data: its options, its trailing length, and
   then the faults found on the way in the order said. */
static void finish_packet(struct any_capture *c) {
    const struct unit *u = &c->unit;
    struct packet *p = &c->packet;
    const uint64_t options_left = u->length - PCAPNG_EPB_FIXED_BLOCK_LENGTH - padded(p->captured);
    int options;
    if (!take(c, u, NULL, padded(p->captured) - p->captured)) return;
    options = walk_options(c, u, options_left, NULL, p);
    if (options < 0 || !trailer_matches(c, u)) return;
    if (!options) {
        malformed(c, u, "has an option that runs past its end");
        return;
    }
    if (!interface_declared(c, p)) {
        malformed(c, u, "names interface %lu, of %zu declared in its section", (unsigned long)p->interface_id,
                  c->interface_count);
        return;
    }
    if (made_packet_length(p) > MAX_OUTPUT_BLOCK) {
        malformed(c, u, "holds more than the library's reader takes in one block");
        return;
    }
    finish_made_packet(c, p);
}

static void finish_unfit_packet(struct any_capture *c) {
    if (trailer_matches(c, &c->unit))
        malformed(c, &c->unit, "holds less packet data than its captured length says");
}

/* An Enhanced (6) or obsolete Packet (2) block: the same fields but for the
   interface id, u32 or u16 (then a u16 drop count). Its data passes through
   when nothing known from its fixed fields stops it. */
static void read_packet(struct any_capture *c, const struct unit *u) {
    const unsigned char *b = c->head;
    const int be = c->big_endian;
    const uint64_t data_room = u->length - PCAPNG_EPB_FIXED_BLOCK_LENGTH;
    struct packet *p = &c->packet;
    memset(p, 0, sizeof *p);
    p->interface_id = u->type == PCAPNG_ENHANCED_PACKET_BLOCK
                          ? load32(b + PCAPNG_EPB_INTERFACE_ID_OFFSET, be)
                          : load16(b + PCAPNG_EPB_INTERFACE_ID_OFFSET, be);
    p->timestamp_high = load32(b + PCAPNG_EPB_TIMESTAMP_HIGH_OFFSET, be);
    p->timestamp_low = load32(b + PCAPNG_EPB_TIMESTAMP_LOW_OFFSET, be);
    p->captured = load32(b + PCAPNG_EPB_CAPTURED_LENGTH_OFFSET, be);
    p->original = load32(b + PCAPNG_EPB_ORIGINAL_LENGTH_OFFSET, be);
    /* Always: the made block's length is due before its options are read. */
    p->has_flags = 1;
    if (padded(p->captured) > data_room) {
        drop_then(c, data_room, finish_unfit_packet);
        return;
    }
    c->finish = finish_packet;
    if (interface_declared(c, p) && !packet_fits_link(c, u, p, &c->interfaces[p->interface_id])) return;
    if (interface_declared(c, p) && made_packet_length(p) <= MAX_OUTPUT_BLOCK)
        start_made_packet(c, p);
    else
        drop_then(c, p->captured, finish_packet);
}

static void finish_simple_packet(struct any_capture *c) {
    const struct unit *u = &c->unit;
    const struct packet *p = &c->packet;
    if (!take(c, u, NULL, u->length - PCAPNG_SPB_FIXED_BLOCK_LENGTH - p->captured) || !trailer_matches(c, u))
        return;
    if (!interface_declared(c, p)) {
        malformed(c, u, "names interface 0, of 0 declared in its section");
        return;
    }
    if (made_packet_length(p) > MAX_OUTPUT_BLOCK) {
        malformed(c, u, "holds more than the library's reader takes in one block");
        return;
    }
    finish_made_packet(c, p);
}

/* A Simple Packet block: interface 0's, time stamp 0, its captured length
   the least of the original length, interface 0's snap length and what the
   block holds. */
static void read_simple_packet(struct any_capture *c, const struct unit *u) {
    const uint32_t room = u->length - PCAPNG_SPB_FIXED_BLOCK_LENGTH;
    struct packet *p = &c->packet;
    memset(p, 0, sizeof *p);
    p->original = load32(c->head + PCAPNG_SPB_ORIGINAL_LENGTH_OFFSET, c->big_endian);
    p->captured = p->original < room ? p->original : room;
    if (c->interface_count > 0 && c->interfaces[0].snap_length != 0 &&
        p->captured > c->interfaces[0].snap_length)
        p->captured = c->interfaces[0].snap_length;
    c->finish = finish_simple_packet;
    if (interface_declared(c, p) && !packet_fits_link(c, u, p, &c->interfaces[0])) return;
    if (interface_declared(c, p) && made_packet_length(p) <= MAX_OUTPUT_BLOCK)
        start_made_packet(c, p);
    else
        drop_then(c, p->captured, finish_simple_packet);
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

static void finish_passed_over(struct any_capture *c) {
    if (trailer_matches(c, &c->unit)) count_passed_over(c, c->unit.type);
}

/* The fixed fields a complete block of a type the filter reads holds (with
   head and trailer); 0 for a type passed over. */
static uint32_t least_length(uint32_t type) {
    switch (type) {
    case PCAPNG_SECTION_HEADER_BLOCK:
        return PCAPNG_SHB_FIXED_BLOCK_LENGTH;
    case PCAPNG_INTERFACE_BLOCK:
        return PCAPNG_IDB_FIXED_BLOCK_LENGTH;
    case PCAPNG_ENHANCED_PACKET_BLOCK:
    case PCAPNG_OBSOLETE_PACKET_BLOCK:
        return PCAPNG_EPB_FIXED_BLOCK_LENGTH;
    case PCAPNG_SIMPLE_PACKET_BLOCK:
        return PCAPNG_SPB_FIXED_BLOCK_LENGTH;
    default:
        return 0;
    }
}

/* A section header's byte-order magic, in c->head: sets the section's order.
   0 when it is neither order's. */
static int take_byte_order(struct any_capture *c, const struct unit *u) {
    const uint32_t magic = pcapng_load_le32(c->head + PCAPNG_SHB_MAGIC_OFFSET);
    if (magic == PCAPNG_BYTE_ORDER_MAGIC || magic == PCAPNG_BYTE_ORDER_MAGIC_SWAPPED) {
        c->big_endian = magic == PCAPNG_BYTE_ORDER_MAGIC_SWAPPED;
        c->result.big_endian = c->big_endian;
        return 1;
    }
    if (u->at == 0)
        end(c, ANY_CAPTURE_NOT_A_CAPTURE, 0,
            "it starts with a section header block that has the byte-order magic 0x%08lx",
            (unsigned long)pcapng_load_be32(c->head + PCAPNG_SHB_MAGIC_OFFSET));
    else
        malformed(c, u, "has the byte-order magic 0x%08lx",
                  (unsigned long)pcapng_load_be32(c->head + PCAPNG_SHB_MAGIC_OFFSET));
    return 0;
}

/* Reads the unit's head (and a section header's magic, which says the order
   of the rest): 1 when the block's length is one the filter goes on with. */
static int read_block_head(struct any_capture *c, struct unit *u) {
    size_t head_length = PCAPNG_BLOCK_HEAD_LENGTH;
    uint32_t least;
    if (c->head_have == PCAPNG_BLOCK_HEAD_LENGTH &&
        pcapng_load_le32(c->head + PCAPNG_BLOCK_TYPE_OFFSET) == PCAPNG_SECTION_HEADER_BLOCK)
        head_length = PCAPNG_SHB_HEAD_WITH_MAGIC_LENGTH;
    if (fill_head(c, head_length) < head_length) {
        end(c, ANY_CAPTURE_CUT_SHORT, u->at, "the file ends %zu bytes into the head of a block at byte %llu",
            c->head_have, (unsigned long long)u->at);
        return 0;
    }
    u->type = load32(c->head + PCAPNG_BLOCK_TYPE_OFFSET, c->big_endian);
    if (u->type == PCAPNG_SECTION_HEADER_BLOCK && !take_byte_order(c, u)) return 0;
    u->length = load32(c->head + PCAPNG_BLOCK_LENGTH_OFFSET, c->big_endian);
    least = least_length(u->type);
    if (u->length < PCAPNG_EMPTY_BLOCK_LENGTH || u->length % 4 != 0) {
        malformed(c, u, "is %lu bytes long: a block is 12 or more, a multiple of 4",
                  (unsigned long)u->length);
        return 0;
    }
    if (u->length < least) {
        malformed(c, u, "is %lu bytes long, less than the %lu of its fixed fields", (unsigned long)u->length,
                  (unsigned long)least);
        return 0;
    }
    if (least == 0) { /* passed over without keeping its bytes */
        drop_then(c, u->length - c->head_have - PCAPNG_BLOCK_TRAILER_LENGTH, finish_passed_over);
        c->head_have = 0;
        return 0;
    }
    if (u->length > MAX_OUTPUT_BLOCK) {
        malformed(c, u, "is longer than the library's reader takes");
        return 0;
    }
    /* The fixed fields. */
    if (fill_head(c, least - PCAPNG_BLOCK_TRAILER_LENGTH) < least - PCAPNG_BLOCK_TRAILER_LENGTH) {
        cut_short(c, u);
        return 0;
    }
    c->head_have = 0;
    return 1;
}

/* One pcapng block, whose head may have started in c->head. */
static void read_block(struct any_capture *c) {
    struct unit *u = &c->unit;
    u->at = c->offset - c->head_have;
    if (fill_head(c, PCAPNG_BLOCK_HEAD_LENGTH) == 0) {
        end(c, ANY_CAPTURE_WHOLE_FILE, u->at, "%s", "");
        return;
    }
    if (!read_block_head(c, u)) return;
    switch (u->type) {
    case PCAPNG_SECTION_HEADER_BLOCK:
        read_section(c, u);
        break;
    case PCAPNG_INTERFACE_BLOCK:
        read_interface(c, u);
        break;
    case PCAPNG_SIMPLE_PACKET_BLOCK:
        read_simple_packet(c, u);
        break;
    default:
        read_packet(c, u);
        break;
    }
}

/* ---- pcap -------------------------------------------------------------- */

static void finish_pcap_record(struct any_capture *c) {
    finish_made_packet(c, &c->packet);
}

static void read_pcap_record(struct any_capture *c) {
    const int be = c->big_endian;
    struct unit *u = &c->unit;
    struct packet *p = &c->packet;
    uint64_t timestamp;

    u->at = c->offset - c->head_have;
    if (fill_head(c, c->record_head_length) < c->record_head_length) {
        if (c->head_have == 0) {
            end(c, ANY_CAPTURE_WHOLE_FILE, u->at, "%s", "");
            return;
        }
        end(c, ANY_CAPTURE_CUT_SHORT, u->at, "the file ends %zu bytes into the head of a packet record at byte %llu",
            c->head_have, (unsigned long long)u->at);
        return;
    }
    c->head_have = 0;
    memset(p, 0, sizeof *p);
    p->captured = load32(c->head + PCAP_CAPTURED_LENGTH_OFFSET, be);
    p->original = load32(c->head + PCAP_ORIGINAL_LENGTH_OFFSET, be);
    if (made_packet_length(p) > MAX_OUTPUT_BLOCK) { /* no flags in a pcap record */
        end(c, ANY_CAPTURE_MALFORMED, u->at,
            "the packet record at byte %llu holds %lu bytes, more than the library's reader takes in one "
            "block",
            (unsigned long long)u->at, (unsigned long)p->captured);
        return;
    }
    if (!packet_fits_link(c, u, p, &c->interfaces[0])) return;
    timestamp =
        (uint64_t)load32(c->head + PCAP_SECONDS_OFFSET, be) * (c->nanoseconds ? 1000000000u : 1000000u) +
        load32(c->head + PCAP_FRACTION_OFFSET, be);
    p->timestamp_high = (uint32_t)(timestamp >> 32);
    p->timestamp_low = (uint32_t)timestamp;
    c->finish = finish_pcap_record;
    start_made_packet(c, p);
}

/* The pcap file header, whose magic is in c->head: a section and interface 0. */
static void read_pcap_header(struct any_capture *c) {
    struct interface_options k;
    struct interface *entry;
    memset(&k, 0, sizeof k);
    k.has_tsresol = c->nanoseconds;
    k.tsresol = 9; /* nanoseconds */
    if (fill_head(c, PCAP_FILE_HEADER_LENGTH) < PCAP_FILE_HEADER_LENGTH) {
        end(c, ANY_CAPTURE_CUT_SHORT, 0, "the file ends %zu bytes into the pcap file header", c->head_have);
        return;
    }
    c->head_have = 0;
    entry = add_interface(c, PCAPNG_IDB_FIXED_BLOCK_LENGTH + PCAPNG_OPTION_HEAD_LENGTH +
                                 (k.has_tsresol ? PCAPNG_IF_TSRESOL_OPTION_LENGTH : 0));
    if (entry == NULL) {
        end(c, ANY_CAPTURE_OUT_OF_MEMORY, 0, "the interface does not fit in memory");
        return;
    }
    /* The link type is the low 16 bits; the high ones may say how long a
       frame check sequence is. */
    entry->link_type = (uint16_t)load32(c->head + PCAP_LINK_TYPE_OFFSET, c->big_endian);
    entry->snap_length = load32(c->head + PCAP_SNAP_LENGTH_OFFSET, c->big_endian);
    make_interface_block(c, entry, &k);
    start_output_section(c);
}

/* Compressed files a capture is often kept in, by their magic, and what
   decompresses them to a pipe. */
static const struct compression {
    unsigned char magic[6];
    size_t length;
    const char *article, *name, *command;
} compressions[] = {
    {{0x1F, 0x8B}, 2, "a", "gzip", "zcat"},
    {{0xFD, '7', 'z', 'X', 'Z', 0x00}, 6, "an", "xz", "xzcat"},
    {{0x28, 0xB5, 0x2F, 0xFD}, 4, "a", "zstd", "zstdcat"},
    {{'B', 'Z', 'h'}, 3, "a", "bzip2", "bzcat"},
};
#define LONGEST_COMPRESSION_MAGIC 6u

/* 1 when c->head (at least 4 bytes) starts with a compression's magic,
   which the result then names. */
static int take_compression(struct any_capture *c) {
    size_t i;
    fill_head(c, LONGEST_COMPRESSION_MAGIC);
    for (i = 0; i < sizeof compressions / sizeof compressions[0]; i++) {
        const struct compression *k = &compressions[i];
        if (c->head_have >= k->length && memcmp(c->head, k->magic, k->length) == 0) {
            c->result.compression = k->name;
            c->result.compression_article = k->article;
            c->result.decompress_command = k->command;
            return 1;
        }
    }
    return 0;
}

/* The first four bytes say what the file is. */
static void read_start(struct any_capture *c) {
    uint32_t magic;
    if (fill_head(c, PCAP_MAGIC_LENGTH) < PCAP_MAGIC_LENGTH) {
        if (c->head_have == 0) {
            end(c, ANY_CAPTURE_NOT_A_CAPTURE, 0, "the file is empty");
            return;
        }
        end(c, ANY_CAPTURE_NOT_A_CAPTURE, 0, "the file is only %zu bytes long", c->head_have);
        return;
    }
    magic = pcapng_load_le32(c->head);
    if (magic == PCAPNG_SECTION_HEADER_BLOCK) {
        c->result.format = ANY_CAPTURE_PCAPNG;
        return;
    }
    if (magic == PCAP_MICROSECONDS_MAGIC || magic == PCAP_NANOSECONDS_MAGIC || magic == PCAP_MODIFIED_MAGIC) {
        c->big_endian = 0;
    } else if (pcapng_load_be32(c->head) == PCAP_MICROSECONDS_MAGIC ||
               pcapng_load_be32(c->head) == PCAP_NANOSECONDS_MAGIC ||
               pcapng_load_be32(c->head) == PCAP_MODIFIED_MAGIC) {
        c->big_endian = 1;
    } else if (take_compression(c)) {
        end(c, ANY_CAPTURE_NOT_A_CAPTURE, 0, "it is %s-compressed", c->result.compression);
        return;
    } else {
        end(c, ANY_CAPTURE_NOT_A_CAPTURE, 0,
            "it starts with neither a pcapng section header block nor a pcap file header (0x%08lx)",
            (unsigned long)pcapng_load_be32(c->head));
        return;
    }
    magic = load32(c->head, c->big_endian);
    c->nanoseconds = magic == PCAP_NANOSECONDS_MAGIC;
    c->record_head_length =
        magic == PCAP_MODIFIED_MAGIC ? PCAP_MODIFIED_RECORD_HEAD_LENGTH : PCAP_RECORD_HEAD_LENGTH;
    c->result.format = ANY_CAPTURE_PCAP;
    c->result.big_endian = c->big_endian;
    read_pcap_header(c);
}

/* Reads on until something is queued or the read ends: the data passing
   through, what follows it, or the next unit. */
static void produce(struct any_capture *c) {
    c->queue_count = 0;
    c->queue_next = 0;
    while (c->queue_count == 0 && c->result.end == ANY_CAPTURE_READING) {
        if (c->data_left > 0) {
            pass_data(c);
        } else if (c->finish != NULL) {
            void (*finish)(struct any_capture *) = c->finish;
            c->finish = NULL;
            finish(c);
        } else if (c->result.format == ANY_CAPTURE_UNKNOWN) {
            read_start(c);
        } else if (c->result.format == ANY_CAPTURE_PCAP) {
            read_pcap_record(c);
        } else {
            read_block(c);
        }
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
    c->result.end = ANY_CAPTURE_STOPPED;
    c->result.at = c->offset;
    c->result.why[0] = '\0';
}

void any_capture_set_max_packet(struct any_capture *c, uint32_t bytes) {
    c->max_packet = bytes;
}

const struct any_capture_result *any_capture_finish(struct any_capture *c, int reader_rc) {
    /* The reader returns 0 before the stream's end only when its memory ran
       out: the filter ends only when the stream is read to its end. */
    if (c->result.end != ANY_CAPTURE_STOPPED && reader_rc != 0)
        c->result.end = ANY_CAPTURE_READER_REFUSED;
    else if (c->result.end == ANY_CAPTURE_READING)
        c->result.end = ANY_CAPTURE_READER_STOPPED;
    return &c->result;
}

const struct any_capture_result *any_capture_result(const struct any_capture *c) {
    return &c->result;
}

const char *any_capture_block_type_name(uint32_t type) {
    switch (type) {
    case PCAPNG_SECTION_HEADER_BLOCK:
        return "Section Header";
    case PCAPNG_INTERFACE_BLOCK:
        return "Interface Description";
    case PCAPNG_OBSOLETE_PACKET_BLOCK:
        return "Packet, obsolete";
    case PCAPNG_SIMPLE_PACKET_BLOCK:
        return "Simple Packet";
    case PCAPNG_NAME_RESOLUTION_BLOCK:
        return "Name Resolution";
    case PCAPNG_INTERFACE_STATISTICS_BLOCK:
        return "Interface Statistics";
    case PCAPNG_ENHANCED_PACKET_BLOCK:
        return "Enhanced Packet";
    case PCAPNG_SYSTEMD_JOURNAL_BLOCK:
        return "systemd Journal Export";
    case PCAPNG_DECRYPTION_SECRETS_BLOCK:
        return "Decryption Secrets";
    case PCAPNG_CUSTOM_BLOCK:
        return "Custom (copyable)";
    case PCAPNG_CUSTOM_NOT_COPIED_BLOCK:
        return "Custom (not copyable)";
    default:
        return NULL;
    }
}

int any_capture_describe_passed_over(const struct any_capture *c, char *out, size_t size) {
    const struct any_capture_result *r = &c->result;
    int total = 0;
    unsigned i;
    if (size > 0) out[0] = '\0';
    for (i = 0; i <= r->passed_over_types; i++) {
        const uint64_t count = i < r->passed_over_types ? r->passed_over[i].count : r->other_blocks;
        const char *name =
            i < r->passed_over_types ? any_capture_block_type_name(r->passed_over[i].type) : NULL;
        const char *plural = count == 1 ? "" : "s";
        const size_t used = (size_t)total < size ? (size_t)total : size;
        int n;
        if (count == 0) continue;
        if (i == r->passed_over_types)
            n = snprintf(out + used, size - used, "%s%llu block%s of other types", total ? ", " : "",
                         (unsigned long long)count, plural);
        else if (name != NULL)
            n = snprintf(out + used, size - used, "%s%llu %s block%s", total ? ", " : "",
                         (unsigned long long)count, name, plural);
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
    free(c->value);
    free(c);
}
