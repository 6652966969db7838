/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * tinypcapng: write and read pcapng capture files.
 *
 * The library writes three block types (Section Header, Interface
 * Description, Enhanced Packet) with microsecond timestamps, and reads the
 * same three back through a per-packet callback. All file fields are
 * little-endian on every host.
 *
 * Nothing runs when the library is loaded; it keeps no configuration, logs
 * nothing and starts no threads. A handle is used by one thread at a time.
 */
#ifndef TINYPCAPNG_H
#define TINYPCAPNG_H

#include <stdint.h>
#include <stdio.h>

/* The release of this header (the project's version, not the ABI's: the
 * shared library's SONAME libtinypcapng.so.1 carries that), and the same as
 * one number, MAJOR * 10000 + MINOR * 100 + PATCH, for #if. The build takes
 * the project's version from these three lines. */
#define TINYPCAPNG_VERSION_MAJOR 0
#define TINYPCAPNG_VERSION_MINOR 2
#define TINYPCAPNG_VERSION_PATCH 0
#define TINYPCAPNG_VERSION_NUMBER \
    (TINYPCAPNG_VERSION_MAJOR * 10000 + TINYPCAPNG_VERSION_MINOR * 100 + TINYPCAPNG_VERSION_PATCH)

#if defined(__GNUC__) || defined(__clang__)
#define PCAPNG_API __attribute__((visibility("default")))
#else
#define PCAPNG_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/*
 * An open capture file: a stream and a count of the file's length. Created
 * by pcapng_file_open and owned by the host until pcapng_file_close. The
 * host may read the fields at any time; the writers and pcapng_file_truncate
 * update size.
 *   stream  the open file (the handle owns it).
 *   size    the file's length when it was opened plus every byte the stream
 *           has accepted since, whether or not it has reached the disk yet.
 *           It never exceeds INT32_MAX: a write that would carry it past is
 *           refused. After a failed write or flush it is an upper bound: the
 *           C library may have dropped bytes it had accepted (glibc drops
 *           the rest of a buffer it failed to write), so a host that cuts a
 *           file back after a failure cuts to a length it knows reached it.
 *
 * A host may also build a handle around a stream of its own (standard
 * output, a pipe, a socket, a stream from fopencookie), as the library keeps
 * nothing else for a handle: stream open for writing at the end of its file,
 * and size that file's current length (0 for a new file or a pipe), from 0
 * to INT32_MAX. Either the host hands it to pcapng_file_close, which calls
 * fclose(stream) and then free(handle), so the handle must come from malloc;
 * or the host closes the stream and disposes of the handle itself.
 * pcapng_file_truncate needs a stream on a regular file. A wide-oriented
 * stream takes no blocks on glibc (every writer fails, size stays as it
 * was) and takes them as bytes on musl.
 */
typedef struct pcapng_file_handle {
    FILE *stream;
    int32_t size;
} pcapng_file_handle;

/* One packet to write. Timestamps are written as a microsecond count,
 * ts_sec * 1000000 + ts_usec, computed in 64 bits. ts_sec's 32 bits are
 * taken as unsigned seconds since 1970, to 2106-02-07 06:28:15 UTC (a host
 * stores a time_t's low 32 bits there, past 2038 too), as the reader gives
 * them back. ts_usec is signed: a negative or out-of-range one enters the
 * sum unchanged. */
typedef struct pcapng_packet_header {
    int32_t ts_sec;  /* its bits as uint32_t: seconds since 1970 */
    int32_t ts_usec;
    uint32_t captured_length; /* bytes taken from the data pointer */
    uint32_t original_length; /* length on the wire, written as given */
} pcapng_packet_header;

/* Values of the direction argument (the two low bits of epb_flags). */
#define PCAPNG_DIRECTION_UNKNOWN 0u
#define PCAPNG_DIRECTION_INBOUND 1u
#define PCAPNG_DIRECTION_OUTBOUND 2u

/* ---- Handle ------------------------------------------------------------ */

/*
 * Opens path for writing: with append non-zero the file is extended (created
 * if missing) and size starts at its current length; with append zero it is
 * created or emptied and size starts at 0.
 * @return a new handle, or NULL when path is NULL, memory runs out, the file
 *         cannot be opened or examined (errno as malloc, fopen or fstat set
 *         it), or it is 2 GiB or longer (errno = EFBIG). A file that was
 *         created or emptied before a later step failed stays so.
 */
PCAPNG_API pcapng_file_handle *pcapng_file_open(const char *path, int append);

/*
 * Closes the stream (flushing it) and frees the handle. NULL is ignored.
 * Whether the final flush succeeded is not reported: a host that must know
 * calls fflush(handle->stream) first. The handle is invalid afterwards.
 */
PCAPNG_API void pcapng_file_close(pcapng_file_handle *handle);

/*
 * @return 0 when handle->size < limit; 1 with errno = EFBIG when
 *         size >= limit (so a limit of 0 or below is always reached);
 *         1 with errno untouched for a NULL handle.
 */
PCAPNG_API int pcapng_file_size_exceeds_limit(const pcapng_file_handle *handle,
                                              int32_t limit);

/*
 * Cuts the file back (or extends it with zeros) to exactly length bytes.
 * Bytes still buffered in the stream are flushed first, the stream is put at
 * the new end, and size becomes length (INT32_MAX for a longer length, so no
 * further write fits and the size check reports the limit reached). Later
 * writes continue right after the cut in both open modes.
 * @return 0 on success; -1 with errno set by the failing flush, truncation
 *         or seek; -1 with errno = EBADF for a NULL handle. After a failed
 *         flush or truncation nothing was cut and size is unchanged.
 */
PCAPNG_API int pcapng_file_truncate(pcapng_file_handle *handle, int64_t length);

/* ---- Block writers ------------------------------------------------------
 * Each writer appends one block through the handle's stream as a sequence of
 * items (the framing, each field, option head and value, the padding, the
 * name or packet bytes) and adds to size every item the stream accepts
 * whole. A failure in mid-block leaves the items already written in the file
 * (nothing is rolled back) and the handle open; pcapng_file_truncate cuts
 * such a block off. Writers set no errno of their own. Argument errors and
 * blocks that would carry size past INT32_MAX are refused before any byte is
 * written. While the process has more than one thread, a writer holds the
 * stream's lock (flockfile) for its whole block, so that no other thread's
 * call on the stream lands inside it.
 */

/*
 * Writes a 28-byte Section Header Block. A new section restarts interface
 * numbering at 0, so interfaces are written again before their packets.
 * @return 1 when the whole block was written, 0 otherwise (NULL handle
 *         included). Note: the opposite convention to the two writers below.
 */
PCAPNG_API int pcapng_write_section_block(pcapng_file_handle *handle);

/*
 * Writes an Interface Description Block with an if_name option holding name
 * (without its NUL) and a microsecond if_tsresol. Interfaces are numbered by
 * their order within the section, from 0. The low 16 bits of link_type are
 * written.
 * @return 0 on success; -1 on failure, or without writing anything when
 *         handle or name is NULL, name is empty or 65536 bytes or longer.
 */
PCAPNG_API int pcapng_write_interface_block(pcapng_file_handle *handle,
                                            const char *name, int link_type,
                                            uint32_t snap_length);

/*
 * Writes an Enhanced Packet Block holding header->captured_length bytes from
 * data (0 is allowed) and an epb_flags option holding direction. The bytes go
 * to the stream straight from data. interface_id is not checked against the
 * interfaces written, nor original_length against captured_length.
 * @return 0 on success; -1 on failure, or without writing anything when
 *         handle, data or header is NULL, direction is 3 or more, or
 *         captured_length is above PCAPNG_MAX_CAPTURED_LENGTH.
 */
PCAPNG_API int pcapng_write_enhanced_packet_block(
    pcapng_file_handle *handle, const void *data,
    const pcapng_packet_header *header, uint32_t direction,
    uint32_t interface_id);

/* The largest captured length whose block the reader still accepts. */
#define PCAPNG_MAX_CAPTURED_LENGTH 2147483600u

/* ---- Reader --------------------------------------------------------------
 * The reader understands the same three block types. It reads a file block
 * by block and calls the host once per Enhanced Packet Block, in file order,
 * on the caller's thread. It stops quietly (returning 0) at the end of the
 * file, a truncated block, a block length below 9 or above 0x7FFFFFFE, a
 * block type it does not know (Simple Packet, Name Resolution, Interface
 * Statistics, ...) or when memory runs out; blocks after that point are not
 * read. It fails (-1) on a block it understands that is malformed, or on an
 * eleventh interface in one section. Every field is taken as little-endian:
 * the byte-order magic is not examined, so files written big-endian are not
 * read. Packets delivered before a stop stay delivered.
 *
 * Timestamps are read at each interface's resolution and offset: the count
 * of if_tsresol units (10^-n seconds, or 2^-n with the value's high bit set;
 * 10^-6 without the option) since the epoch, plus if_tsoffset seconds
 * (signed; 0 without it). Only an if_tsresol of 1 byte and an if_tsoffset of
 * 8 count, the first of each; others are ignored. Every resolution is
 * converted exactly, sub-microsecond digits cut; at units finer than 10^-19
 * or 2^-63 every count is below a second, so the seconds are 0. A packet of
 * an interface the section did not define counts microseconds, no offset.
 *
 * Only one read may run at a time in a process (interfaces are kept in one
 * table), so a callback must not start another read.
 */

/* The most Interface Description Blocks the reader takes in one section: an
 * eleventh fails the read. A writer that may name more interfaces starts a
 * new section (and writes its interfaces again) before it does. */
#define PCAPNG_MAX_INTERFACES_PER_SECTION 10

/*
 * One packet as delivered to the callback. Valid only during the callback:
 * data points into a buffer released when it returns, and interface_name
 * into the interface table (valid until the next section or the end of the
 * read). Copy what you keep.
 */
typedef struct pcapng_packet_record {
    uint32_t link_type;         /* the interface's link type; 0 if unknown */
    uint32_t original_length;   /* length on the wire */
    uint32_t captured_length;   /* bytes at data */
    const uint8_t *data;        /* the captured bytes */
    const char *interface_name; /* the interface's last if_name, cut at a zero byte, or NULL */
    uint32_t ts_sec;            /* seconds since the epoch, offset included (low 32 bits) */
    uint32_t ts_usec;           /* microseconds past ts_sec, 0..999999 */
    uint32_t flags;             /* low byte of epb_flags; & 3 is the direction */
} pcapng_packet_record;

typedef void (*pcapng_packet_cb)(const pcapng_packet_record *record, void *user);

/*
 * Reads blocks from stream, which must be open for reading (NULL is the
 * caller's fault, as for stdio) and positioned at a block boundary, calling
 * callback (which may be NULL) with user for every packet.
 * @return 0 when reading stopped without meeting a malformed block, -1 when
 *         it met one. The stream stays open: after a refused length or type,
 *         or a failed allocation, only that block's 8-byte head has been
 *         consumed; after a malformed block the whole block; after a short
 *         read at the end of the file the stream is at its end (feof). A
 *         read error (ferror) also stops the read quietly, where it came:
 *         possibly inside a block, the bytes of it read so far consumed, and
 *         not at the stream's end. errno is whatever the stream left.
 *         The stream's lock (flockfile) is held for the whole read,
 *         callbacks included.
 */
PCAPNG_API int pcapng_fp_read(FILE *stream, pcapng_packet_cb callback, void *user);

/*
 * Opens path with mode "r", reads it as pcapng_fp_read does and closes it.
 * @return -1 for a NULL path or a file that cannot be opened; otherwise what
 *         pcapng_fp_read returns (a path that opens but cannot be read, such
 *         as a directory, reads as an empty file: 0).
 */
PCAPNG_API int pcapng_file_read(const char *path, pcapng_packet_cb callback, void *user);

#ifdef __cplusplus
}
#endif

#endif /* TINYPCAPNG_H */
