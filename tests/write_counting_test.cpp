// SPDX-License-Identifier: BSD-2-Clause
// The writers hand several consecutive items of a block to the stream in one
// call and count whole items from the bytes it accepted. That must count
// exactly what writing the items one call each counts. Proven exhaustively
// here: a device that accepts exactly N bytes and then fails, for every N
// across a whole sequence of blocks, under the buffering a host may set,
// against a reference that writes each item with its own fwrite to an
// identical stream. Return values, size and errno after every call, the bytes
// that have reached the device by then, and the bytes it received in the end
// must all agree.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "support/writer_calls.h"
#include "tinypcapng.h"

using test_support::Bytes;
using test_support::to_hex;

namespace {

// Accepts `budget` bytes in all, then fails with ENOSPC. A short write sets
// errno as the retry after it would on a file descriptor (the C library
// retries short writes to files, not to cookie streams).
struct Device {
    std::size_t budget;
    Bytes received;
};

ssize_t device_write(void *cookie, const char *data, std::size_t size) {
    auto *device = static_cast<Device *>(cookie);
    const std::size_t taken = std::min(size, device->budget - device->received.size());
    device->received.insert(device->received.end(), data, data + taken);
    if (taken < size) errno = ENOSPC;
    return static_cast<ssize_t>(taken); // a cookie reports an error as 0 bytes taken
}

struct Buffering {
    const char *name;
    int mode;           // _IONBF, _IOFBF or _IOLBF
    std::size_t length; // 0: the C library's own buffer
    // Set after the first call instead of before it, as setvbuf with no
    // buffer of its own: the stream keeps the buffer its first write made.
    bool after_first_call = false;
};

// A stream on a device, buffered as asked. Owns what it needs.
class DeviceStream {
  public:
    DeviceStream(std::size_t budget, const Buffering &buffering) : device_{budget, {}} {
        stream_ = fopencookie(&device_, "w", cookie_io_functions_t{nullptr, device_write, nullptr, nullptr});
        if (stream_ != nullptr && !buffering.after_first_call &&
            (buffering.mode == _IONBF || buffering.length != 0)) {
            buffer_.resize(buffering.length);
            setvbuf(stream_, buffering.mode == _IONBF ? nullptr : buffer_.data(), buffering.mode,
                    buffer_.size());
        }
    }
    ~DeviceStream() { close(); }
    DeviceStream(const DeviceStream &) = delete;
    DeviceStream &operator=(const DeviceStream &) = delete;
    std::FILE *stream() const { return stream_; }
    // The bytes that have reached the device so far.
    std::size_t received() const { return device_.received.size(); }
    // Closes the stream (flushing it) and returns what the device received.
    const Bytes &close() {
        if (stream_ != nullptr) std::fclose(stream_);
        stream_ = nullptr;
        return device_.received;
    }

  private:
    Device device_;
    std::vector<char> buffer_;
    std::FILE *stream_ = nullptr;
};

// The calls: every padding of names and packets, empty packets, a second
// section; the packets of 112 bytes and more hold a newline byte in their
// data, the section header one in its block type.
using Call = test_support::WriterCall;
using test_support::block_length;
using test_support::issue;
using test_support::items_of;
const Call kCalls[] = {{Call::kSection, 0},   {Call::kInterface, 1}, {Call::kInterface, 4},
                       {Call::kPacket, 0},    {Call::kPacket, 1},    {Call::kPacket, 2},
                       {Call::kPacket, 3},    {Call::kPacket, 64},   {Call::kPacket, 150},
                       {Call::kInterface, 7}, {Call::kPacket, 61},   {Call::kSection, 0},
                       {Call::kInterface, 6}, {Call::kPacket, 0},    {Call::kPacket, 201}};

// The reference: the same block's bytes, one fwrite per item, counting an
// item when fwrite reports it written and stopping at the first that is not.
bool issue_item_by_item(pcapng_file_handle *handle, const Call &call, const std::uint8_t *block) {
    for (std::uint32_t item : items_of(call)) {
        if (std::fwrite(block, item, 1, handle->stream) != 1) return false;
        handle->size += static_cast<std::int32_t>(item);
        block += item;
    }
    return true;
}

struct Outcome {
    // Per call: success, size, errno and the bytes the device has received after it.
    std::vector<int> results;
    Bytes received;
};

// The whole sequence written to a device that takes `budget` bytes; every
// call is made, also after a failure, and errno is cleared before each.
template <typename Issue> Outcome run(std::size_t budget, const Buffering &buffering, Issue issue_call) {
    DeviceStream device(budget, buffering);
    pcapng_file_handle handle = {device.stream(), 0};
    Outcome outcome;
    for (const Call &call : kCalls) {
        errno = 0;
        const bool ok = issue_call(&handle, call);
        outcome.results.insert(outcome.results.end(), {ok ? 1 : 0, handle.size, ok ? 0 : errno,
                                                       static_cast<int>(device.received())});
        if (buffering.after_first_call && &call == kCalls)
            setvbuf(device.stream(), nullptr, buffering.mode, 0);
    }
    outcome.received = device.close();
    return outcome;
}

// The bytes of every call's block, from a device that takes everything.
std::vector<Bytes> blocks_written() {
    DeviceStream device(SIZE_MAX, {"unbuffered", _IONBF, 0});
    pcapng_file_handle handle = {device.stream(), 0};
    for (const Call &call : kCalls)
        if (!issue(&handle, call)) ADD_FAILURE() << "a call failed on a device that takes everything";
    const Bytes &all = device.close();
    std::vector<Bytes> blocks;
    std::size_t at = 0;
    for (const Call &call : kCalls) {
        const std::uint32_t length = block_length(call);
        if (at + length > all.size()) break;
        blocks.emplace_back(all.begin() + static_cast<std::ptrdiff_t>(at),
                            all.begin() + static_cast<std::ptrdiff_t>(at + length));
        at += length;
    }
    EXPECT_EQ(at, all.size()) << "the blocks are as long as their items";
    return blocks;
}

TEST(WriteCounting, EveryFailurePointCountsWhatItemByItemWritingCounts) {
    const std::vector<Bytes> blocks = blocks_written();
    ASSERT_EQ(blocks.size(), std::size(kCalls));
    std::size_t total = 0;
    for (const Bytes &block : blocks)
        total += block.size();

    // glibc takes a call differently below 128 bytes of buffer, so sizes on
    // both sides of that; and line buffering, where a newline byte (in the
    // section header, in timestamps) flushes, also when the host turns it on
    // after the stream's first write has set up its buffer.
    const Buffering bufferings[] = {
        {"unbuffered", _IONBF, 0},
        {"the C library's buffer", _IOFBF, 0},
        {"a 1-byte buffer", _IOFBF, 1},
        {"a 16-byte buffer", _IOFBF, 16},
        {"a 127-byte buffer", _IOFBF, 127},
        {"a 128-byte buffer", _IOFBF, 128},
        {"a 200-byte buffer", _IOFBF, 200},
        {"a 4096-byte buffer", _IOFBF, 4096},
        {"line buffered, 64 bytes", _IOLBF, 64},
        {"line buffered, 130 bytes", _IOLBF, 130},
        {"line buffered, 200 bytes", _IOLBF, 200},
        {"line buffered, 4096 bytes", _IOLBF, 4096},
        {"line buffering turned on after the first call", _IOLBF, 0, true},
        {"unbuffered after the first call", _IONBF, 0, true},
    };
    for (const Buffering &buffering : bufferings) {
        for (std::size_t budget = 0; budget <= total; ++budget) {
            const Outcome library = run(budget, buffering, issue);
            std::size_t index = 0;
            const Outcome reference =
                run(budget, buffering, [&](pcapng_file_handle *handle, const Call &call) {
                    return issue_item_by_item(handle, call, blocks[index++].data());
                });
            SCOPED_TRACE(testing::Message()
                         << buffering.name << ", a device taking " << budget << " of " << total << " bytes");
            ASSERT_EQ(library.results, reference.results)
                << "success, size, errno, bytes received after each call";
            ASSERT_EQ(to_hex(library.received), to_hex(reference.received));
        }
    }
}

} // namespace
