// SPDX-License-Identifier: BSD-2-Clause
// The limits: what the stream and the file system cost by themselves.
// Writing: the same pcapng bytes, encoded beforehand, written with one fwrite
// per block (the fewest stdio calls a block writer could make) and with one
// large write. Reading: the file through a large buffer, walking the blocks
// and touching each packet's captured length.

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench.h"

namespace bench {

namespace {

std::uint32_t load_le32(const std::uint8_t *p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

constexpr std::uint32_t kPacketBlockType = 6;
constexpr std::size_t kCapturedLengthOffset = 20; // in the block, after type, length, id, timestamp
constexpr std::size_t kReadBufferSize = 1 << 20;

} // namespace

bool write_limit_per_block(const Case &c, const std::string &path) {
    std::FILE *stream = std::fopen(path.c_str(), "w");
    if (stream == nullptr) return false;
    const std::uint8_t *block = c.encoded.data();
    bool ok = true;
    for (std::uint32_t length : c.block_lengths) {
        ok = ok && std::fwrite(block, 1, length, stream) == length;
        block += length;
    }
    return std::fclose(stream) == 0 && ok;
}

bool write_limit_one_write(const Case &c, const std::string &path) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    const std::uint8_t *bytes = c.encoded.data();
    std::size_t left = c.encoded.size();
    while (left > 0) {
        const ssize_t written = write(fd, bytes, left);
        if (written <= 0) break;
        bytes += written;
        left -= static_cast<std::size_t>(written);
    }
    return close(fd) == 0 && left == 0;
}

namespace {

// Tallies the whole blocks at the start of bytes and returns the length they
// take; kBadLength when a block's length cannot be right.
constexpr std::size_t kBadLength = SIZE_MAX;
std::size_t tally_whole_blocks(const std::uint8_t *bytes, std::size_t held, ReadTally &tally) {
    std::size_t at = 0;
    while (held - at >= 8) {
        const std::uint8_t *block = bytes + at;
        const std::uint32_t length = load_le32(block + 4);
        if (length < 12 || length > kReadBufferSize) return kBadLength;
        if (held - at < length) break;
        if (load_le32(block) == kPacketBlockType) {
            ++tally.packets;
            tally.bytes += load_le32(block + kCapturedLengthOffset);
        }
        at += length;
    }
    return at;
}

} // namespace

bool read_limit(const std::string &path, ReadTally &tally) {
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return false;
    std::vector<std::uint8_t> buffer(kReadBufferSize);
    std::size_t held = 0; // bytes of blocks not yet tallied, at the buffer's start
    bool ok = true;
    for (;;) {
        const ssize_t got = read(fd, buffer.data() + held, buffer.size() - held);
        if (got <= 0) {
            ok = got == 0 && held == 0;
            break;
        }
        held += static_cast<std::size_t>(got);
        const std::size_t used = tally_whole_blocks(buffer.data(), held, tally);
        if (used == kBadLength) {
            ok = false;
            break;
        }
        std::memmove(buffer.data(), buffer.data() + used, held - used);
        held -= used;
    }
    return close(fd) == 0 && ok;
}

} // namespace bench
