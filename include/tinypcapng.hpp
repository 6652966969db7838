// SPDX-License-Identifier: BSD-2-Clause
// tinypcapng.hpp: a header-only C++ layer over tinypcapng.h.
//
// It adds no symbol to the library and throws nothing: every operation
// reports failure through its return value, and is [[nodiscard]] so a
// failure cannot be dropped by accident. It needs C++17 and builds with
// -fno-exceptions and -fno-rtti.
//
//   tinypcapng::writer out("capture-0.pcapng");
//   if (!out || !out.write_section() || !out.write_interface("eth0", 1, 65535)) ...
//   if (!out.write_packet(frame, header, tinypcapng::direction::inbound)) ...
//   if (out.size_exceeds(4 << 20)) {  // the next file starts with its own section and interfaces
//       out = tinypcapng::writer("capture-1.pcapng");
//       if (!out || !out.write_section() || !out.write_interface("eth0", 1, 65535)) ...
//   }
//
//   std::size_t bytes = 0;
//   bool ok = tinypcapng::read_file("capture.pcapng",
//                                   [&](const pcapng_packet_record &r) { bytes += r.captured_length; });
//
// The rules of the C library hold unchanged: one thread at a time per
// writer, one read at a time per process, and a record is valid only during
// the callback.
#ifndef TINYPCAPNG_HPP
#define TINYPCAPNG_HPP

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <type_traits>
#include <utility>

#include "tinypcapng.h"

namespace tinypcapng {

// The direction written into a packet's flags, and read back from them.
enum class direction : std::uint32_t {
    unknown = PCAPNG_DIRECTION_UNKNOWN,
    inbound = PCAPNG_DIRECTION_INBOUND,
    outbound = PCAPNG_DIRECTION_OUTBOUND,
};

// The direction a read packet carries. A file may hold the value 3, which
// names no direction; it compares unequal to all three.
[[nodiscard]] inline direction direction_of(const pcapng_packet_record &record) noexcept {
    return static_cast<direction>(record.flags & 3u);
}

// Appends one whole block of the host's own making (a block type the
// library does not write, or one with options it does not write), framing
// and trailing length included, through the handle's stream, and adds to
// size every byte the stream accepts, as the library's writers do. The
// bytes are written as given: the host lays them out little-endian and pads
// them to a multiple of 4. Refused before any byte is written for a NULL
// handle or block, and when size would pass INT32_MAX.
// @return true when the whole block was accepted.
[[nodiscard]] inline bool write_block(pcapng_file_handle *handle, const void *block, std::size_t length) noexcept {
    if (handle == nullptr || block == nullptr ||
        length > static_cast<std::size_t>(INT32_MAX - handle->size))
        return false;
    const std::size_t accepted = std::fwrite(block, 1, length, handle->stream);
    handle->size += static_cast<std::int32_t>(accepted);
    return accepted == length;
}

// An open capture file being written: owns a pcapng_file_handle and closes it
// (flushing the stream) when destroyed. Move-only; a moved-from or default
// writer holds no file, and every write on it fails.
class writer {
  public:
    writer() noexcept = default;

    // Opens path as pcapng_file_open does: appending to it, or creating or
    // emptying it. Check the result with is_open() or operator bool.
    explicit writer(const char *path, bool append = false) noexcept
        : handle_(pcapng_file_open(path, append ? 1 : 0)) {}

    // Takes ownership of a handle that pcapng_file_close may close: one from
    // pcapng_file_open, or one built around the host's own stream in memory
    // from malloc (see pcapng_file_handle). NULL is allowed.
    explicit writer(pcapng_file_handle *handle) noexcept : handle_(handle) {}

    writer(writer &&other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    writer &operator=(writer &&other) noexcept {
        if (this != &other) {
            close();
            handle_ = std::exchange(other.handle_, nullptr);
        }
        return *this;
    }
    writer(const writer &) = delete;
    writer &operator=(const writer &) = delete;
    ~writer() { pcapng_file_close(handle_); }

    [[nodiscard]] bool is_open() const noexcept { return handle_ != nullptr; }
    explicit operator bool() const noexcept { return is_open(); }

    // Each writer appends one block; true when the whole block was written.
    // After a failure the handle stays open and the bytes already accepted
    // stay in the file, as in the C library: truncate() cuts them off.
    [[nodiscard]] bool write_section() noexcept { return pcapng_write_section_block(handle_) == 1; }
    [[nodiscard]] bool write_interface(const char *name, int link_type, std::uint32_t snap_length) noexcept {
        return pcapng_write_interface_block(handle_, name, link_type, snap_length) == 0;
    }
    [[nodiscard]] bool write_packet(const void *data, const pcapng_packet_header &header,
                                    direction dir = direction::unknown,
                                    std::uint32_t interface_id = 0) noexcept {
        return pcapng_write_enhanced_packet_block(handle_, data, &header, static_cast<std::uint32_t>(dir),
                                                  interface_id) == 0;
    }

    // Appends one block that the host has laid out itself (see write_block).
    [[nodiscard]] bool write_block(const void *block, std::size_t length) noexcept {
        return tinypcapng::write_block(handle_, block, length);
    }

    // True when size() has reached limit (errno = EFBIG), and for a writer
    // without a file, so a loop that rotates on it never writes to nothing.
    [[nodiscard]] bool size_exceeds(std::int32_t limit) const noexcept {
        return pcapng_file_size_exceeds_limit(handle_, limit) != 0;
    }
    // Cuts the file to exactly length bytes; false with errno on failure
    // (EBADF without a file).
    [[nodiscard]] bool truncate(std::int64_t length) noexcept {
        return pcapng_file_truncate(handle_, length) == 0;
    }
    // Pushes buffered bytes to the file; false with errno on failure, and
    // false without a file (errno untouched). Closing flushes too but cannot
    // report a failure.
    [[nodiscard]] bool flush() noexcept { return handle_ != nullptr && std::fflush(handle_->stream) == 0; }

    // The file's length at open plus every byte accepted since; 0 without a file.
    [[nodiscard]] std::int32_t size() const noexcept { return handle_ != nullptr ? handle_->size : 0; }
    [[nodiscard]] pcapng_file_handle *handle() const noexcept { return handle_; }

    // Closes the file now (a no-op without one).
    void close() noexcept { pcapng_file_close(std::exchange(handle_, nullptr)); }
    // Gives up ownership; the caller closes the handle with pcapng_file_close.
    [[nodiscard]] pcapng_file_handle *release() noexcept { return std::exchange(handle_, nullptr); }

  private:
    pcapng_file_handle *handle_ = nullptr;
};

namespace detail {
// Calls the host's callable for each record. noexcept: an exception must not
// unwind through the C library's frames, so one escaping the callable ends
// the program instead.
template <class Callback> void call_back(const pcapng_packet_record *record, void *user) noexcept {
    (*static_cast<Callback *>(user))(*record);
}
template <class Callback> void *user_pointer(Callback &callback) noexcept {
    return const_cast<void *>(static_cast<const volatile void *>(std::addressof(callback)));
}
} // namespace detail

// Reads a capture, calling callback(const pcapng_packet_record &) once per
// packet, in file order. The callable is used in place, not copied, so state
// it changes is visible to the caller afterwards.
// @return true when reading stopped without meeting a malformed block (at the
//         end of the file, or quietly at a block the library does not read);
//         false for a malformed block, and read_file also for a file that
//         cannot be opened.
template <class Callback> [[nodiscard]] bool read_stream(std::FILE *stream, Callback &&callback) noexcept {
    static_assert(std::is_invocable_v<Callback &, const pcapng_packet_record &>,
                  "the callback is called with a const pcapng_packet_record &");
    using Stored = std::remove_reference_t<Callback>;
    return pcapng_fp_read(stream, &detail::call_back<Stored>, detail::user_pointer(callback)) == 0;
}
template <class Callback> [[nodiscard]] bool read_file(const char *path, Callback &&callback) noexcept {
    static_assert(std::is_invocable_v<Callback &, const pcapng_packet_record &>,
                  "the callback is called with a const pcapng_packet_record &");
    using Stored = std::remove_reference_t<Callback>;
    return pcapng_file_read(path, &detail::call_back<Stored>, detail::user_pointer(callback)) == 0;
}

} // namespace tinypcapng

#endif // TINYPCAPNG_HPP
