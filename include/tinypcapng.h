/*
 * tinypcapng: write and read pcapng capture files.
 *
 * The library writes three block types (Section Header, Interface
 * Description, Enhanced Packet) with microsecond timestamps, and reads the
 * same three back. All file fields are little-endian on every host.
 *
 * Nothing runs when the library is loaded; it keeps no configuration, logs
 * nothing and starts no threads. A handle is used by one thread at a time.
 */
#ifndef TINYPCAPNG_H
#define TINYPCAPNG_H

#include <stdint.h>
#include <stdio.h>

#if defined(__GNUC__) || defined(__clang__)
#define PCAPNG_API __attribute__((visibility("default")))
#else
#define PCAPNG_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/*
 * An open capture file. Created by pcapng_file_open and owned by the host
 * until pcapng_file_close. The fields may be read; the library alone writes
 * them.
 *   stream  the open file (the handle owns it).
 *   size    the file's length when it was opened plus every byte the stream
 *           has accepted since, whether or not it has reached the disk yet.
 *           It never exceeds INT32_MAX: a write that would carry it past is
 *           refused.
 */
typedef struct pcapng_file_handle {
    FILE *stream;
    int32_t size;
} pcapng_file_handle;

/* One packet to write. Timestamps are written as a microsecond count,
 * ts_sec * 1000000 + ts_usec, computed in 64 bits: a negative or
 * out-of-range ts_usec enters the sum unchanged. */
typedef struct pcapng_packet_header {
    int32_t ts_sec;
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
 *         cannot be opened or examined, or it is 2 GiB or longer. A file that
 *         was created or emptied before a later step failed stays so.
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
 * Each writer appends one block through the handle's stream and adds every
 * whole piece the stream accepts to size. A failure in mid-block leaves the
 * pieces already written in the file (nothing is rolled back) and the handle
 * open; pcapng_file_truncate cuts such a block off. Writers set no errno of
 * their own. Argument errors and blocks that would carry size past INT32_MAX
 * are refused before any byte is written.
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

#ifdef __cplusplus
}
#endif

#endif /* TINYPCAPNG_H */
