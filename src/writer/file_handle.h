// The write handle's counting write, shared by the block writers.
#ifndef TINYPCAPNG_WRITER_FILE_HANDLE_H
#define TINYPCAPNG_WRITER_FILE_HANDLE_H

#include <cstddef>

#include "tinypcapng.h"

namespace pcapng {

// Writes count items of item_size bytes and adds the bytes of every whole
// item the stream accepted to handle->size; an item cut short by a failing
// stream adds nothing. Returns the number of whole items written (0 for a
// NULL handle). Callers make sure beforehand that the count cannot pass
// INT32_MAX.
std::size_t write_counted(const void *data, std::size_t item_size, std::size_t count,
                          pcapng_file_handle *handle);

} // namespace pcapng

#endif // TINYPCAPNG_WRITER_FILE_HANDLE_H
