// SPDX-License-Identifier: BSD-2-Clause
#include "recorder.h"

#include <fcntl.h>
#include <linux/if_packet.h>
#include <net/if_arp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "messages.h"

namespace {

std::uint32_t direction_of(std::uint8_t packet_type) {
    switch (packet_type) {
    case PACKET_OUTGOING:
        return PCAPNG_DIRECTION_OUTBOUND;
    case PACKET_HOST:
    case PACKET_BROADCAST:
    case PACKET_MULTICAST:
    case PACKET_OTHERHOST:
        return PCAPNG_DIRECTION_INBOUND;
    default:
        return PCAPNG_DIRECTION_UNKNOWN;
    }
}

} // namespace

std::FILE *open_standard_output() {
    if (isatty(STDOUT_FILENO)) {
        say("standard output is a terminal: redirect it to a file or a pipe");
        return nullptr;
    }
    const int fd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    std::FILE *stream = fd >= 0 ? fdopen(fd, "w") : nullptr;
    if (stream == nullptr) {
        say("cannot write to standard output: %s", std::strerror(errno));
        if (fd >= 0) close(fd);
    }
    return stream;
}

Recorder::Recorder(const Options &options, const NamedInterfaces &named, InterfaceLookup lookup,
                   void *lookup_context)
    : options_(options), named_(named), lookup_(lookup), lookup_context_(lookup_context),
      to_stdout_(std::strcmp(options.output, "-") == 0) {
    // NAME.pcapng: the number goes before the ending.
    const std::size_t length = std::strlen(options.output);
    stem_length_ = length > 7 && std::strcmp(options.output + length - 7, ".pcapng") == 0 ? length - 7 : length;
}

bool Recorder::start(long long now_ms, std::FILE *standard_output) {
    now_ms_ = now_ms;
    if (to_stdout_) {
        if (standard_output == nullptr) return end(Ending::failed, EX_CANTCREAT);
        // The handle counts from 0 as pcapng_file_open's would, and
        // close_output frees it the same way.
        handle_ = static_cast<pcapng_file_handle *>(std::malloc(sizeof(pcapng_file_handle)));
        if (handle_ == nullptr) {
            say("cannot write to standard output: %s", std::strerror(errno));
            std::fclose(standard_output);
            return end(Ending::failed, EX_CANTCREAT);
        }
        handle_->stream = standard_output;
        handle_->size = 0;
    }
    buffer_.reset(allocate_zeroed<char>(kStreamBuffer));
    // Room for the block ends that are kept; more only while a stream
    // buffer holds more blocks than that.
    if (!buffer_ || !block_ends_.reserve(kBlockEndsKept)) return out_of_memory();
    // Before the first write: a larger buffer than st_blksize, so a busy
    // recorder makes few write() calls.
    if (to_stdout_) setvbuf(handle_->stream, buffer_.get(), _IOFBF, kStreamBuffer);
    return open_output();
}

bool Recorder::end(Ending ending, int status) {
    if (ending_ == Ending::running || (ending_ == Ending::done && ending == Ending::failed)) {
        ending_ = ending;
        status_ = status;
    }
    return false;
}

bool Recorder::flush() {
    if (handle_ == nullptr) return true;
    dirty_since_ms_ = -1;
    if (std::fflush(handle_->stream) != 0) return write_failed();
    return true;
}

bool Recorder::finish() {
    const bool flushed = flush();
    close_output();
    return flushed;
}

void Recorder::record(const source_packet &p) {
    if (ending_ != Ending::running) return;
    if (!options_.both_loopback_copies && p.hardware_type == ARPHRD_LOOPBACK && p.packet_type == PACKET_OUTGOING)
        return; // the leaving copy; the arriving one follows
    const int link_type = link_type_of(p.hardware_type);
    if (link_type < 0) {
        ++unrecorded_;
        return;
    }
    if (file_packets_ > 0 && rotation_due() && !next_output()) return;
    const int interface_id = interface_id_of(p.ifindex, link_type);
    if (interface_id < 0) return;
    const pcapng_packet_header header = {static_cast<std::int32_t>(p.ts_sec), static_cast<std::int32_t>(p.ts_usec),
                                         p.captured_length, p.original_length};
    if (pcapng_write_enhanced_packet_block(handle_, p.data, &header, direction_of(p.packet_type),
                                           static_cast<std::uint32_t>(interface_id)) != 0) {
        write_failed();
        return;
    }
    ++file_packets_;
    ++packets_;
    if (dirty_since_ms_ < 0) dirty_since_ms_ = now_ms_;
    if (!block_written()) return;
    if (options_.count != 0 && packets_ == options_.count) end(Ending::done, EX_OK);
}

bool Recorder::rotation_due() const {
    if (to_stdout_) return pcapng_file_size_exceeds_limit(handle_, static_cast<std::int32_t>(kMaxFileLimit));
    return pcapng_file_size_exceeds_limit(handle_, static_cast<std::int32_t>(options_.file_limit)) ||
           (options_.rotate_seconds != 0 && now_ms_ - opened_ms_ >= options_.rotate_seconds * 1000);
}

// The interface's number in the current section, writing its interface
// block first when it has none yet; -1 when the recording ended.
int Recorder::interface_id_of(int ifindex, int link_type) {
    for (std::size_t i = 0; i < section_.size(); ++i)
        if (section_[i].ifindex == ifindex) return static_cast<int>(i);
    if (section_.size() == PCAPNG_MAX_INTERFACES_PER_SECTION) {
        // tshark 4.0 names the interfaces of a later section after
        // those of the first, so a file is followed by a new file, not
        // by a new section; standard output has only sections.
        if (!(to_stdout_ ? new_section() : next_output())) return -1;
        if (!running()) return -1;
    }
    source_interface found{};
    if (lookup_ == nullptr || lookup_(lookup_context_, ifindex, &found) != 0)
        std::snprintf(found.name, sizeof found.name, "if%d", ifindex); // already gone: its number
    if (!add_interface(ifindex, found.name, link_type)) return -1;
    return static_cast<int>(section_.size() - 1);
}

bool Recorder::add_interface(int ifindex, const char *name, int link_type) {
    if (pcapng_write_interface_block(handle_, name, link_type, options_.snap_length) != 0) return write_failed();
    section_.push_back({ifindex}); // interface_id_of and new_section keep it within its bound
    return block_written();
}

// A section header, then the interface blocks of every -i (with -i any,
// they come with the packets).
bool Recorder::new_section() {
    section_.clear();
    if (pcapng_write_section_block(handle_) != 1) return write_failed();
    if (!block_written()) return false;
    for (const NamedInterface &n : named_)
        if (!add_interface(n.interface.ifindex, n.interface.name, n.link_type)) return false;
    return true;
}

void Recorder::file_name(unsigned number, char *out, std::size_t size) const {
    std::snprintf(out, size, "%.*s-%06u.pcapng", static_cast<int>(stem_length_), options_.output, number);
}

// The next file, with its section; on standard output, a section on the
// same stream, its size counted from 0 again.
bool Recorder::open_output() {
    if (to_stdout_) {
        handle_->size = 0;
    } else {
        file_name(files_, path_, sizeof path_);
        pcapng_file_handle *handle = pcapng_file_open(path_, 0);
        if (handle == nullptr) {
            say("cannot create %s: %s", path_, std::strerror(errno));
            return end(Ending::failed, EX_CANTCREAT);
        }
        // Before the first write: a larger buffer than st_blksize, so a busy
        // recorder makes few write() calls.
        setvbuf(handle->stream, buffer_.get(), _IOFBF, kStreamBuffer);
        handle_ = handle;
    }
    ++files_;
    file_packets_ = 0;
    opened_ms_ = now_ms_;
    block_ends_.clear();
    if (!block_ends_.append({0, 0})) return out_of_memory();
    if (!new_section()) return false;
    if (!to_stdout_ && options_.ring_files != 0 && files_ > options_.ring_files) {
        char oldest[PATH_MAX];
        file_name(files_ - 1 - static_cast<unsigned>(options_.ring_files), oldest, sizeof oldest);
        if (unlink(oldest) != 0 && errno != ENOENT) say("cannot remove %s: %s", oldest, std::strerror(errno));
    }
    return true;
}

void Recorder::close_output() {
    if (handle_ == nullptr) return;
    if (to_stdout_) {
        std::fclose(handle_->stream);
        std::free(handle_);
    } else {
        pcapng_file_close(handle_);
    }
    handle_ = nullptr;
}

// The next file once this one has reached its size or its time, or has ten
// interfaces; on standard output the next section (its size count nears the
// library's limit).
bool Recorder::next_output() {
    if (options_.stop_files != 0 && files_ >= options_.stop_files) return end(Ending::done, EX_OK);
    if (!flush()) return false;
    if (!to_stdout_) close_output();
    return open_output();
}

// Remembers where the block just written ends; false when the recording
// has ended for want of memory to do so.
bool Recorder::block_written() {
    if (!block_ends_.append({handle_->size, file_packets_})) return out_of_memory();
    if (block_ends_.size() >= kBlockEndsKept) prune_block_ends();
    return true;
}

bool Recorder::out_of_memory() {
    say("out of memory");
    return end(Ending::failed, EX_OSERR);
}

// Forgets the block ends that are certainly in the file (before the
// descriptor's offset: the stream has written them), so the list stays
// about one stream buffer long.
void Recorder::prune_block_ends() {
    const off_t written = to_stdout_ ? -1 : lseek(fileno(handle_->stream), 0, SEEK_CUR);
    std::size_t keep = block_ends_.size() - 1; // the last end at least
    if (written >= 0)
        while (keep > 0 && block_ends_[keep].end > written)
            --keep;
    block_ends_.remove_front(keep);
}

// A write or flush failed: ends the recording. A file is cut back to the
// last whole block that reached it (a failed flush drops the stream's
// buffered bytes, so the file may end before `size`), and the packet
// count becomes what the file holds.
bool Recorder::write_failed() {
    const int error = errno;
    if (to_stdout_) {
        if (error == EPIPE) {
            say("the reader of standard output has quit");
            return end(Ending::done, EX_OK);
        }
        say("writing to standard output failed: %s", std::strerror(error));
        return end(Ending::failed, EX_IOERR);
    }
    std::fflush(handle_->stream);
    struct stat status;
    const off_t on_disk = fstat(fileno(handle_->stream), &status) == 0 ? status.st_size : 0;
    BlockEnd cut = block_ends_.front();
    for (const BlockEnd &b : block_ends_)
        if (b.end <= on_disk) cut = b;
    packets_ -= file_packets_ - cut.packets;
    file_packets_ = cut.packets;
    if (cut.end == 0) {
        // Not even its section header reached the disk: no file is left.
        say("writing %s failed: %s; it is removed, having no whole block", path_, std::strerror(error));
        if (unlink(path_) == 0) --files_;
    } else if (pcapng_file_truncate(handle_, cut.end) != 0) {
        say("writing %s failed (%s), and cutting it back to its last whole block failed: %s", path_,
            std::strerror(error), std::strerror(errno));
    } else {
        say("writing %s failed: %s; it is cut back to its last whole block, %llu packet%s", path_,
            std::strerror(error), cut.packets, cut.packets == 1 ? "" : "s");
    }
    dirty_since_ms_ = -1;
    return end(Ending::failed, EX_IOERR);
}
