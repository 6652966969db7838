/* SPDX-License-Identifier: BSD-2-Clause */
// The write handle's counting write, shared by the block writers.
#ifndef TINYPCAPNG_WRITER_FILE_HANDLE_H
#define TINYPCAPNG_WRITER_FILE_HANDLE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <type_traits>

#include "stdio/stream_access.h"
#include "tinypcapng.h"

namespace pcapng {

// The bytes of the whole items among the first `accepted` bytes of items
// laid out back to back.
std::size_t whole_items(const std::uint32_t *item_lengths, std::size_t item_count, std::size_t accepted);

// Writes consecutive items of one block, laid out back to back from data,
// with one call to the stream, and adds to handle->size the bytes of every
// whole item among the bytes the stream accepted: an item it took only in
// part adds nothing, and neither do the items after it. Returns true when the
// stream accepted every item, as it does a call of no bytes (an empty
// packet's data). The one place that counts what a stream call accepted. Callers hold the stream's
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
