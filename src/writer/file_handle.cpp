// SPDX-License-Identifier: BSD-2-Clause
// The write handle: an open stream plus a running count of the file's size.

#include "writer/file_handle.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

static_assert(sizeof(off_t) == 8, "the library is built with 64-bit file offsets");

namespace pcapng {

namespace {

pcapng_file_handle *file_handle_create(const char *path, const char *mode) {
    if (path == nullptr) return nullptr;
    auto *handle = static_cast<pcapng_file_handle *>(std::malloc(sizeof(pcapng_file_handle)));
    if (handle == nullptr) return nullptr;
    handle->stream = std::fopen(path, mode);
    if (handle->stream == nullptr) {
        std::free(handle);
        return nullptr;
    }
    // A stream just opened holds no bytes, so the descriptor's length is the
    // file's (in mode "a" the stream writes at its end).
    struct stat status;
    const bool examined = fstat(fileno(handle->stream), &status) == 0;
    if (!examined || status.st_size > INT32_MAX) {
        // fclose and free may set errno of their own: the reason is the
        // failed fstat's, or for a file the count cannot hold, EFBIG.
        const int error = examined ? EFBIG : errno;
        std::fclose(handle->stream);
        std::free(handle);
        errno = error;
        return nullptr;
    }
    handle->size = static_cast<std::int32_t>(status.st_size);
    return handle;
}

} // namespace

std::size_t whole_items(const std::uint32_t *item_lengths, std::size_t item_count, std::size_t accepted) {
    std::size_t counted = 0;
    for (std::size_t i = 0; i < item_count && counted + item_lengths[i] <= accepted; ++i)
        counted += item_lengths[i];
    return counted;
}

bool write_one_by_one(pcapng_file_handle *handle, const void *data, const std::uint32_t *item_lengths,
                      std::size_t item_count) {
    const auto *item = static_cast<const std::uint8_t *>(data);
    for (std::size_t i = 0; i < item_count; item += item_lengths[i++])
        if (!write_counted(handle, item, item_lengths + i, 1, item_lengths[i])) return false;
    return true;
}

} // namespace pcapng

extern "C" {

pcapng_file_handle *pcapng_file_open(const char *path, int append) {
    return pcapng::file_handle_create(path, append ? "a" : "w");
}

void pcapng_file_close(pcapng_file_handle *handle) {
    if (handle == nullptr) return;
    if (handle->stream != nullptr) {
        std::fclose(handle->stream);
        handle->stream = nullptr;
    }
    std::free(handle);
}

int pcapng_file_size_exceeds_limit(const pcapng_file_handle *handle, int32_t limit) {
    if (handle == nullptr) return 1;
    if (handle->size < limit) return 0;
    errno = EFBIG;
    return 1;
}

int pcapng_file_truncate(pcapng_file_handle *handle, int64_t length) {
    if (handle == nullptr || handle->stream == nullptr) {
        errno = EBADF;
        return -1;
    }
    // Buffered bytes must reach the file before the cut, or they would land
    // after it; and the stream must continue at the new end, or the next
    // write in mode "w" would leave a hole of zeros.
    if (std::fflush(handle->stream) != 0) return -1;
    if (ftruncate(fileno(handle->stream), static_cast<off_t>(length)) != 0) return -1;
    handle->size = length > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(length);
    if (fseeko(handle->stream, static_cast<off_t>(length), SEEK_SET) != 0) return -1;
    return 0;
}

} // extern "C"
