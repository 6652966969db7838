/* SPDX-License-Identifier: BSD-2-Clause */
// Everything the library does with a stream beyond the standard calls: the
// one place that looks inside a FILE, picks an unlocked stdio call or decides
// whether the stream's lock (flockfile) is needed. The writer and the reader
// read and write streams through these alone.
//
// Why looking inside is safe, and what each path assumes. On glibc the
// writer lays a block into the room left in the stream's put area and moves
// _IO_write_ptr past it, and the reader copies bytes out of the get area and
// moves _IO_read_ptr past them. Those pointers, their ends and _flags belong
// to the public struct _IO_FILE (<bits/types/struct_FILE.h>), and glibc's own
// inline putc_unlocked, getc_unlocked and feof_unlocked read and write them
// inside every program built against it (as the fwide macro of the old
// <libio.h> read the orientation, _mode), so glibc cannot move them or change
// what they mean without breaking those programs. This path assumes what
// those macros assume (bytes between a pointer and its end are the stream's
// to take or fill, and moving the pointer is all that taking or filling
// does), and two facts of glibc's own code that tests/stream_buffer_test.cpp
// and tests/write_counting_test.cpp check under every buffering: a call that
// fits in the room of a fully buffered byte stream is only copied there, and
// fwrite takes several items in one call as it takes them one call each
// under the conditions of takes_items_together. On musl the reader takes
// buffered bytes through __freadptr and __freadptrinc, the public calls of
// its <stdio_ext.h> made for this (the build looks for them and defines
// TINYPCAPNG_HAVE_FREADPTR), and the writer makes one standard call per
// item. On any other C library, or with TINYPCAPNG_PORTABLE_STDIO defined
// (the CMake option of that name, or -DTINYPCAPNG_PORTABLE_STDIO in
// CPPFLAGS), only standard calls are made: fwrite and fread, in their
// _unlocked forms where the C library has them, one call per item. Every
// path writes the same bytes, counts the same size and returns the same;
// the portable one assumes only POSIX stdio.
#ifndef TINYPCAPNG_STDIO_STREAM_ACCESS_H
#define TINYPCAPNG_STDIO_STREAM_ACCESS_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

// The fence: which C library's stream internals, if any, are used.
#if !defined(TINYPCAPNG_PORTABLE_STDIO) && defined(__GLIBC__) && !defined(__UCLIBC__)
#define TINYPCAPNG_STDIO_GLIBC 1
#include <stdio_ext.h> // __fbufsize
#elif !defined(TINYPCAPNG_PORTABLE_STDIO) && defined(TINYPCAPNG_HAVE_FREADPTR)
#define TINYPCAPNG_STDIO_FREADPTR 1
#include <stdio_ext.h> // __freadptr, __freadptrinc
#endif

// Not the stream's insides: glibc's public word on whether the process has
// one thread (2.32 on), used on every path.
#if defined(__GLIBC__) && !defined(__UCLIBC__)
#if __GLIBC_PREREQ(2, 32)
#include <sys/single_threaded.h> // __libc_single_threaded
#define TINYPCAPNG_KNOWS_SINGLE_THREADED 1
#endif
#endif

namespace pcapng {

#ifdef TINYPCAPNG_STDIO_GLIBC

// The _flags bits of a line-buffered and of an unbuffered stream (libio.h
// before glibc 2.28 published them; the values have not changed since).
inline constexpr int kGlibcLineBuffered = 0x0200;
inline constexpr int kGlibcUnbuffered = 0x0002;

// Neither line-buffered nor unbuffered.
[[gnu::always_inline]] inline bool fully_buffered(const std::FILE *stream) {
    return (stream->_flags & (kGlibcLineBuffered | kGlibcUnbuffered)) == 0;
}

// Where the stream's buffer has room for the next `length` bytes, or null.
// glibc takes a call that fits in the room left in a fully buffered,
// byte-oriented stream's buffer by copying it there and moving the stream's
// write pointer, nothing else; so bytes laid there, and the pointer moved
// past them, are what writing them with any number of calls gives. The room
// is that between the write pointer and the end of the put area. glibc keeps
// it empty before a stream's first write and, from the first write on, on a
// line-buffered or unbuffered stream, so that every byte goes through its own
// code; but a stream made line buffered by setvbuf without a buffer of its
// own after it has written keeps its room, and fwrite then flushes at each
// newline, so the flags are looked at too. A wide-oriented stream, which
// takes no bytes, is left alone.
[[gnu::always_inline]] inline std::uint8_t *stream_room(std::FILE *stream, std::size_t length) {
    if (stream->_mode < 0 && fully_buffered(stream) &&
        stream->_IO_write_end - stream->_IO_write_ptr >= static_cast<std::ptrdiff_t>(length))
        return reinterpret_cast<std::uint8_t *>(stream->_IO_write_ptr);
    return nullptr;
}

// The `length` bytes laid at stream_room are the stream's.
[[gnu::always_inline]] inline void stream_took(std::FILE *stream, std::size_t length) {
    stream->_IO_write_ptr += length;
}

// Whether the C library takes several items handed over in one call exactly
// as it would take them one call each, also when the file fails part-way:
// only then does counting whole items from one call's bytes give what one
// call per item gives. glibc does for a fully buffered stream whose buffer
// holds 128 bytes or more (its own, 4 KiB on most files, or one the host
// set), as long as the call is shorter than the buffer, which the items
// staged on the stack always are (at most 28 bytes). With a smaller buffer it
// writes the tail of a call that does not fit straight to the file; and a
// line-buffered stream flushes at the last newline of a call that fits, so
// one long call and several short ones reach the file differently.
[[gnu::always_inline]] inline bool takes_items_together(std::FILE *stream) {
    constexpr std::size_t kGlibcDirectWriteBelow = 128;
    return fully_buffered(stream) && __fbufsize(stream) >= kGlibcDirectWriteBelow;
}

// Takes `length` bytes from the stream's buffer when it holds them all, as
// glibc's fread takes them: copied out, and the read pointer moved past
// them, nothing else. The buffered bytes are those between the read pointer
// and the end of the get area; a stream that is writing keeps that area
// empty.
[[gnu::always_inline]] inline bool take_buffered(void *out, std::size_t length, std::FILE *stream) {
    if (stream->_IO_read_end - stream->_IO_read_ptr < static_cast<std::ptrdiff_t>(length)) return false;
    // memmove, not memcpy: at -Os GCC turns a memcpy of unknown length into
    // x86's rep movsb, a slow start on short blocks; this calls the C
    // library's copy (on glibc, memcpy and memmove are one function).
    std::memmove(out, stream->_IO_read_ptr, length);
    stream->_IO_read_ptr += length;
    return true;
}

#else // no room is looked for, every item goes in a call of its own

[[gnu::always_inline]] inline std::uint8_t *stream_room(std::FILE *, std::size_t) { return nullptr; }
[[gnu::always_inline]] inline void stream_took(std::FILE *, std::size_t) {}
// Other C libraries are not relied on: musl, for one, writes a call that
// does not fit together with the buffer.
[[gnu::always_inline]] inline bool takes_items_together(std::FILE *) { return false; }

#ifdef TINYPCAPNG_STDIO_FREADPTR
// The same through musl's own calls: __freadptr gives the buffered bytes
// (null when there are none), __freadptrinc consumes them.
[[gnu::always_inline]] inline bool take_buffered(void *out, std::size_t length, std::FILE *stream) {
    std::size_t buffered = 0;
    const char *bytes = __freadptr(stream, &buffered);
    if (bytes == nullptr || buffered < length) return false;
    std::memmove(out, bytes, length);
    __freadptrinc(stream, length);
    return true;
}
#else
[[gnu::always_inline]] inline bool take_buffered(void *, std::size_t, std::FILE *) { return false; }
#endif

#endif // TINYPCAPNG_STDIO_GLIBC

// Hands length bytes to the stream in one call and returns how many it
// accepted (fwrite with an item size of 1 returns that count). The caller
// holds the stream's lock where it is needed (stream_needs_lock).
[[gnu::always_inline]] inline std::size_t stream_write(const void *data, std::size_t length,
                                                       std::FILE *stream) {
#ifdef TINYPCAPNG_HAVE_FWRITE_UNLOCKED
    return fwrite_unlocked(data, 1, length, stream);
#else
    return std::fwrite(data, 1, length, stream);
#endif
}

// Reads length bytes, returning how many came: from the stream's buffer
// where it holds them all (take_buffered), else through the C library's
// read. The caller holds the stream's lock.
[[gnu::always_inline]] inline std::size_t stream_read(void *out, std::size_t length, std::FILE *stream) {
    if (take_buffered(out, length, stream)) return length;
#ifdef TINYPCAPNG_HAVE_FREAD_UNLOCKED
    return fread_unlocked(out, 1, length, stream);
#else
    return std::fread(out, 1, length, stream);
#endif
}

// Whether the stream's lock must be taken: not while the process has one
// thread, which is the caller's (glibc says so), since the lock only keeps
// other threads out and one that does not exist cannot come in mid-block
// (writing a block starts none). Such a process skips the lock's two atomic
// operations per block, as glibc's own stdio calls skip them.
[[gnu::always_inline]] inline bool stream_needs_lock() {
#ifdef TINYPCAPNG_KNOWS_SINGLE_THREADED
    return __libc_single_threaded == 0;
#else
    return true;
#endif
}

} // namespace pcapng

#endif // TINYPCAPNG_STDIO_STREAM_ACCESS_H
