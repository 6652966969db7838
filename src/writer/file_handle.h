/* SPDX-License-Identifier: BSD-2-Clause */
// The write handle's counting write, shared by the block writers.
#ifndef TINYPCAPNG_WRITER_FILE_HANDLE_H
#define TINYPCAPNG_WRITER_FILE_HANDLE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <type_traits>

#if defined(__GLIBC__) && !defined(__UCLIBC__)
#include <stdio_ext.h> // __fbufsize, __flbf
#if __GLIBC_PREREQ(2, 32)
#include <sys/single_threaded.h> // __libc_single_threaded
#define TINYPCAPNG_KNOWS_SINGLE_THREADED 1
#endif
#endif

#include "tinypcapng.h"

namespace pcapng {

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

// The bytes of the whole items among the first `accepted` bytes of items
// laid out back to back.
std::size_t whole_items(const std::uint32_t *item_lengths, std::size_t item_count, std::size_t accepted);

// Writes consecutive items of one block, laid out back to back from data,
// with one call to the stream, and adds to handle->size the bytes of every
// whole item among the bytes the stream accepted: an item it took only in
// part adds nothing, and neither do the items after it. Returns true when the
// stream accepted every item; no items at all are accepted whole. The one
// place that counts what a stream call accepted. Callers hold the stream's
// lock where it is needed (stream_needs_lock) and make sure beforehand that
// the count cannot pass INT32_MAX.
[[gnu::always_inline]] inline bool write_counted(pcapng_file_handle *handle, const void *data,
                                                 const std::uint32_t *item_lengths, std::size_t item_count,
                                                 std::size_t length) {
    const std::size_t accepted = stream_write(data, length, handle->stream);
    const bool whole = accepted == length;
    const std::size_t counted = whole ? length : whole_items(item_lengths, item_count, accepted);
    handle->size = static_cast<std::int32_t>(handle->size + static_cast<std::int64_t>(counted));
    return whole;
}

// Writes items laid out back to back one call each, stopping at the first
// item the stream does not take whole.
bool write_one_by_one(pcapng_file_handle *handle, const void *data, const std::uint32_t *item_lengths,
                      std::size_t item_count);

// Whether the C library takes several items handed over in one call exactly
// as it would take them one call each, also when the file fails part-way:
// only then does counting whole items from one call's bytes give what one
// call per item gives. glibc does for a fully buffered stream whose buffer
// holds 128 bytes or more (its own, 4 KiB on most files, or one the host
// set), as long as the call is shorter than the buffer, which the items
// staged on the stack always are (at most 28 bytes). With a smaller buffer it
// writes the tail of a call that does not fit straight to the file; and a
// line-buffered stream flushes at the last newline of a call that fits, so
// one long call and several short ones reach the file differently. Other C
// libraries are not relied on: musl, for one, writes a call that does not
// fit together with the buffer. tests/write_counting_test.cpp checks every
// failure point under each buffering.
[[gnu::always_inline]] inline bool takes_items_together(std::FILE *stream) {
#if defined(__GLIBC__) && !defined(__UCLIBC__)
    constexpr std::size_t kGlibcDirectWriteBelow = 128;
    return __flbf(stream) == 0 && __fbufsize(stream) >= kGlibcDirectWriteBelow;
#else
    (void)stream;
    return false;
#endif
}

// Where the stream's buffer has room for the next `length` bytes, or null.
// glibc takes a call that fits in the room left in a byte-oriented stream's
// buffer by copying it there and moving the stream's write pointer, nothing
// else; so bytes laid there, and the pointer moved past them, are what
// writing them with any number of calls gives. The room is that between the
// stream's write pointer and the end of its put area, the fields that
// glibc's own inline putc_unlocked writes through. glibc keeps it empty (or
// negative) on a line-buffered or unbuffered stream, so that every byte
// written there goes through the stream's own code, and before a stream's
// first write; a wide-oriented stream, which takes no bytes, is left alone.
// Other C libraries keep their FILE to themselves: null.
[[gnu::always_inline]] inline std::uint8_t *stream_room(std::FILE *stream, std::size_t length) {
#if defined(__GLIBC__) && !defined(__UCLIBC__)
    if (stream->_mode < 0 &&
        stream->_IO_write_end - stream->_IO_write_ptr >= static_cast<std::ptrdiff_t>(length))
        return reinterpret_cast<std::uint8_t *>(stream->_IO_write_ptr);
#else
    (void)stream;
    (void)length;
#endif
    return nullptr;
}

// The `length` bytes laid at stream_room are the stream's.
[[gnu::always_inline]] inline void stream_took(std::FILE *stream, std::size_t length) {
#if defined(__GLIBC__) && !defined(__UCLIBC__)
    stream->_IO_write_ptr += length;
#else
    (void)stream;
    (void)length;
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

// One block on its way to the stream. Holds the stream's lock for the whole
// block where other threads could take it (stream_needs_lock), so that the
// block's stream calls need not take it each. A block is either laid whole
// into the room left in the stream's buffer (room, written), or written as
// items staged on the stack and items straight from the caller's memory
// (write): several staged items in one call where the C library takes them
// as it would take them one by one, else one call per item. Either way the
// stream and the count end as writing one item per call leaves them.
class block_output {
  public:
    [[gnu::always_inline]] explicit block_output(pcapng_file_handle *handle)
        : handle_(handle), locked_(stream_needs_lock()) {
        if (locked_) flockfile(handle_->stream);
    }
    [[gnu::always_inline]] ~block_output() {
        if (locked_) funlockfile(handle_->stream);
    }
    block_output(const block_output &) = delete;
    block_output &operator=(const block_output &) = delete;

    // Where the whole block of `length` bytes can be laid in the stream's
    // buffer, or null (stream_room).
    [[gnu::always_inline]] std::uint8_t *room(std::uint32_t length) const {
        return stream_room(handle_->stream, length);
    }

    // The block of `length` bytes laid at room() is written: the stream
    // takes it and the count grows by it, every item whole.
    [[gnu::always_inline]] void written(std::uint32_t length) {
        stream_took(handle_->stream, length);
        handle_->size = static_cast<std::int32_t>(handle_->size + static_cast<std::int64_t>(length));
    }

    // Writes consecutive items laid out back to back from data, item_lengths
    // bytes long each; true when the stream accepted them all. Stops at the
    // first item it does not take whole.
    template <typename... Lengths>
    [[gnu::always_inline]] bool write(const void *data, Lengths... item_lengths) {
        static_assert((std::is_same_v<Lengths, std::uint32_t> && ...), "item lengths are 32-bit");
        const std::uint32_t items[] = {item_lengths...};
        constexpr std::size_t count = sizeof...(Lengths);
        if (count == 1 || takes_items_together(handle_->stream))
            return write_counted(handle_, data, items, count, (std::size_t{0} + ... + item_lengths));
        return write_one_by_one(handle_, data, items, count);
    }

  private:
    pcapng_file_handle *handle_;
    bool locked_;
};

} // namespace pcapng

#endif // TINYPCAPNG_WRITER_FILE_HANDLE_H
