// SPDX-License-Identifier: BSD-2-Clause
#include "recorder.h"

#include <fcntl.h>
#include <linux/if_packet.h>
#include <net/if_arp.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "messages.h"

namespace {

// What a block may take in the stream's buffer at most: a section header
// is 28 bytes, an interface block some 40 plus its name (at most
// IF_NAMESIZE), a packet block 32 plus its data and an option of 8.
constexpr std::size_t kSectionBlockBound = 64;
constexpr std::size_t kInterfaceBlockBound = 128;
constexpr std::size_t kPacketBlockBound = 64; // plus the captured length
// The room the buffer has for blocks: musl keeps 8 bytes of a buffer given
// to setvbuf for itself, so a little less than the buffer.
constexpr std::size_t kStreamRoom = kStreamBuffer - 64;
static_assert(kPacketBlockBound + kMaxSnapLength <= kStreamRoom, "the largest packet block fits the buffer");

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

// Why an existing file is not ours to empty, or null when it is: a regular
// file of this user's, with no other name.
const char *not_ours(const struct stat &status) {
    if (!S_ISREG(status.st_mode)) return "it exists and is not a regular file";
    if (status.st_uid != geteuid()) return "it exists and belongs to another user";
    if (status.st_nlink != 1) return "it exists under other names too (hard links)";
    return nullptr;
}

// An existing file at path, opened with flags and emptied when it is ours;
// -1 with errno, or with *refusal saying why it is not ours.
int open_existing(const char *path, int flags, const char **refusal) {
    // Looked at before it is opened (opening a device can do something of
    // its own), and again once open, which is what counts.
    struct stat status;
    if (lstat(path, &status) != 0) return -1;
    if (S_ISLNK(status.st_mode)) {
        errno = ELOOP;
        return -1;
    }
    if ((*refusal = not_ours(status)) != nullptr) return -1;
    const int fd = open(path, flags);
    if (fd < 0) return -1;
    if (fstat(fd, &status) != 0 || (*refusal = not_ours(status)) != nullptr || ftruncate(fd, 0) != 0) {
        const int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

} // namespace

void rotated_file_name(const char *stem, std::size_t stem_length, unsigned long long number, char *out) {
    char digits[24];
    const int count = std::snprintf(digits, sizeof digits, "%llu", number);
    std::memcpy(out, stem, stem_length);
    char *p = out + stem_length;
    *p++ = '-';
    if (count <= 6) {
        p += std::snprintf(p, 7, "%06llu", number);
    } else {
        *p++ = static_cast<char>('a' + (count - 7));
        std::memcpy(p, digits, static_cast<std::size_t>(count));
        p += count;
    }
    std::memcpy(p, ".pcapng", sizeof ".pcapng");
}

int open_recording_file(const char *path) {
    // O_NONBLOCK: opening a FIFO found at path neither waits for a reader
    // nor succeeds; O_NOFOLLOW: a symbolic link at path fails with ELOOP.
    // Read too, for the guardian, which walks the file after a kill.
    constexpr int kFlags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd = open(path, kFlags | O_CREAT | O_EXCL, 0600);
    const char *refusal = nullptr;
    if (fd < 0 && errno == EEXIST) fd = open_existing(path, kFlags, &refusal);
    if (fd >= 0) {
        // 0600 also under a umask that takes more, and for a file emptied.
        const int flags = fcntl(fd, F_GETFL);
        if (fchmod(fd, 0600) == 0 && flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0) return fd;
        const int error = errno;
        close(fd);
        errno = error;
    }
    if (refusal != nullptr)
        say("cannot create %s: %s; it is left as it is", path, refusal);
    else if (errno == ELOOP)
        say("cannot create %s: it is a symbolic link, which the recorder does not follow", path);
    else if (errno == EISDIR)
        say("cannot create %s: it is a directory", path);
    else if (errno == ENXIO)
        say("cannot create %s: it exists and is not a regular file; it is left as it is", path);
    else
        say("cannot create %s: %s", path, std::strerror(errno));
    return -1;
}

Recorder::Recorder(const Options &options, const NamedInterfaces &named, InterfaceLookup lookup,
                   void *lookup_context)
    : options_(options), named_(named), lookup_(lookup), lookup_context_(lookup_context),
      to_stdout_(std::strcmp(options.output, "-") == 0), one_stream_(to_stdout_ || !options.rotating()) {
    stem_length_ = rotated_stem_length(options.output); // NAME.pcapng: the number goes before the ending
}

bool Recorder::start(long long now_ms, StandardOutput standard_output) {
    now_ms_ = now_ms;
    if (to_stdout_) {
        standard_output_ = standard_output;
        fd_ = standard_output.fd; // closed with the output
        if (fd_ < 0 && standard_output.write == nullptr) return end(Ending::failed, EX_CANTCREAT);
    }
    const std::size_t length = std::strlen(options_.output);
    const std::size_t path_size = (one_stream_ ? length : stem_length_ + kLongestFileNumber) + 1;
    buffer_.reset(allocate_zeroed<char>(kStreamBuffer));
    path_.reset(allocate_zeroed<char>(path_size));
    first_path_.reset(allocate_zeroed<char>(path_size));
    if (options_.ring_files != 0)
        ring_packets_.reset(
            allocate_zeroed<unsigned long long>(static_cast<std::size_t>(options_.ring_files) + 1));
    // Room for the block ends of a buffer of small packets; more only while
    // a buffer holds more blocks than that.
    if (!buffer_ || !path_ || !first_path_ || (options_.ring_files != 0 && !ring_packets_) ||
        !block_ends_.reserve(kBlockEndsKept)) {
        close_output();
        return out_of_memory();
    }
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
    if (discard_) return false; // the output has failed or been let go
    if (accepted() != written_) {
        std::fflush(handle_->stream);
        std::clearerr(handle_->stream);
        // What the writes did, not what fflush says: a C library may call a
        // write that took only part a success.
        if (write_error_ != 0) return write_failed(write_error_);
        if (given_up_) return to_stdout_ ? standard_output_stopped(0) : write_failed(EINTR);
        if (accepted() != written_) return write_failed(EIO);
    }
    // Everything is out: the next cut back is to here at the earliest.
    block_ends_.clear();
    if (!block_ends_.append({written_, file_packets_})) return out_of_memory();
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
    if (interface_id < 0 || !room_for(kPacketBlockBound + p.captured_length)) return;
    // The seconds' low 32 bits, which the library takes as unsigned (1970 to
    // 2106, the kernel's own range: tpacket3_hdr.tp_sec is a u32); the
    // header's field is int32_t only for the ABI.
    const pcapng_packet_header header = {static_cast<std::int32_t>(static_cast<std::uint32_t>(p.ts_sec)),
                                         static_cast<std::int32_t>(p.ts_usec), p.captured_length, p.original_length};
    if (pcapng_write_enhanced_packet_block(handle_, p.data, &header, direction_of(p.packet_type),
                                           static_cast<std::uint32_t>(interface_id)) != 0) {
        write_failed(EIO); // a block the library refuses: the buffer has room for every one
        return;
    }
    ++file_packets_;
    ++packets_;
    ++recorded_;
    if (dirty_since_ms_ < 0) dirty_since_ms_ = now_ms_;
    if (!block_written()) return;
    if (options_.count != 0 && recorded_ == options_.count) end(Ending::done, EX_OK);
}

bool Recorder::rotation_due() const {
    if (one_stream_) return pcapng_file_size_exceeds_limit(handle_, static_cast<std::int32_t>(kMaxFileLimit));
    return pcapng_file_size_exceeds_limit(handle_, static_cast<std::int32_t>(options_.file_limit)) ||
           (options_.rotate_seconds != 0 && now_ms_ - opened_ms_ >= options_.rotate_seconds * 1000);
}

// Writes the buffer out first when a block of at most `bound` bytes might
// not fit in the room it has left, so that the C library never writes on
// its own, which it would do in the middle of the block.
bool Recorder::room_for(std::size_t bound) {
    if (static_cast<unsigned long long>(accepted() - written_) + bound <= kStreamRoom) return true;
    return flush();
}

// The interface's number in the current section, writing its interface
// block first when it has none yet; -1 when the recording ended.
int Recorder::interface_id_of(int ifindex, int link_type) {
    for (std::size_t i = 0; i < section_.size(); ++i)
        if (section_[i].ifindex == ifindex) return static_cast<int>(i);
    if (section_.size() == PCAPNG_MAX_INTERFACES_PER_SECTION) {
        // tshark 4.0 names the interfaces of a later section after those
        // of the first, so with rotation a file is followed by a new file,
        // not by a new section; one stream has only sections.
        if (!next_output() || !running()) return -1;
    }
    source_interface found{};
    if (lookup_ == nullptr || lookup_(lookup_context_, ifindex, &found) != 0)
        std::snprintf(found.name, sizeof found.name, "if%d", ifindex); // already gone: its number
    if (!add_interface(ifindex, found.name, link_type)) return -1;
    return static_cast<int>(section_.size() - 1);
}

bool Recorder::add_interface(int ifindex, const char *name, int link_type) {
    if (!room_for(kInterfaceBlockBound)) return false;
    if (pcapng_write_interface_block(handle_, name, link_type, options_.snap_length) != 0) return write_failed(EIO);
    section_.push_back({ifindex}); // interface_id_of and new_section keep it within its bound
    return block_written();
}

// A section header, then the interface blocks of every -i (with -i any,
// they come with the packets).
bool Recorder::new_section() {
    section_.clear();
    if (!room_for(kSectionBlockBound)) return false;
    if (pcapng_write_section_block(handle_) != 1) return write_failed(EIO);
    if (!block_written()) return false;
    for (const NamedInterface &n : named_)
        if (!add_interface(n.interface.ifindex, n.interface.name, n.link_type)) return false;
    return true;
}

void Recorder::file_name(unsigned long long number, char *out) const {
    if (one_stream_)
        std::memcpy(out, options_.output, std::strlen(options_.output) + 1);
    else
        rotated_file_name(options_.output, stem_length_, number, out);
}

// The stream the library writes the blocks to, around fd_: its buffer is the
// recorder's, and it writes out through write_out.
bool Recorder::open_stream() {
    static const cookie_io_functions_t kFunctions = {nullptr, &Recorder::stream_write, nullptr, nullptr};
    std::FILE *stream = fopencookie(this, "w", kFunctions);
    // Freed by pcapng_file_close, as a handle of pcapng_file_open's is.
    handle_ = static_cast<pcapng_file_handle *>(std::malloc(sizeof(pcapng_file_handle)));
    if (stream == nullptr || handle_ == nullptr) {
        if (stream != nullptr) std::fclose(stream);
        std::free(handle_);
        handle_ = nullptr;
        return out_of_memory();
    }
    // Before the first write.
    setvbuf(stream, buffer_.get(), _IOFBF, kStreamBuffer);
    handle_->stream = stream;
    handle_->size = 0; // the file is new or emptied
    section_start_ = 0;
    written_ = 0;
    write_error_ = 0;
    given_up_ = false;
    discard_ = false;
    return true;
}

// The next file (or with -w -, the stream), with its first section.
bool Recorder::open_output() {
    if (!to_stdout_) {
        file_name(files_, path_.get());
        // Told first: a kill once the file exists, empty, and before the
        // guardian has it would leave the file to nobody.
        guardian_creating(guardian_, path_.get());
        fd_ = open_recording_file(path_.get());
        if (fd_ < 0) return end(Ending::failed, EX_CANTCREAT);
        guardian_file(guardian_, fd_, path_.get());
        if (files_ == 0) std::memcpy(first_path_.get(), path_.get(), std::strlen(path_.get()) + 1);
    }
    if (!open_stream()) return false;
    ++files_;
    file_packets_ = 0;
    opened_ms_ = now_ms_;
    block_ends_.clear();
    if (!block_ends_.append({0, 0})) return out_of_memory();
    // The header blocks go out at once: a file left behind by a kill is
    // never empty, and reads as a capture, if one without packets.
    if (!new_section() || !flush()) return false;
    remove_oldest();
    return true;
}

void Recorder::close_output() {
    if (handle_ != nullptr) {
        pcapng_file_close(handle_); // fclose: nothing is left in the buffer, or it is discarded
        handle_ = nullptr;
    }
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}

// The next file once this one has reached its size or its time, or has ten
// interfaces; in one stream the next section, whose size counts from 0 (the
// library's count nears its limit).
bool Recorder::next_output() {
    if (one_stream_) {
        section_start_ += handle_->size;
        handle_->size = 0;
        return new_section();
    }
    if (options_.stop_files != 0 && files_ >= static_cast<unsigned long long>(options_.stop_files))
        return end(Ending::done, EX_OK);
    if (!flush()) return false;
    if (ring_packets_) ring_packets_[(files_ - 1) % (static_cast<unsigned long long>(options_.ring_files) + 1)] = file_packets_;
    close_output();
    return open_output();
}

// With -W, once file N has begun: removes file N - W, and counts its packets
// apart.
void Recorder::remove_oldest() {
    if (!ring_packets_) return;
    const unsigned long long kept = static_cast<unsigned long long>(options_.ring_files);
    ring_packets_[(files_ - 1) % (kept + 1)] = 0;
    if (files_ <= kept) return;
    const unsigned long long oldest = files_ - 1 - kept;
    char name[PATH_MAX]; // the option's check keeps every name shorter
    file_name(oldest, name);
    if (unlink(name) != 0 && errno != ENOENT) {
        say("cannot remove %s: %s", name, std::strerror(errno));
        return;
    }
    const unsigned long long in_it = ring_packets_[oldest % (kept + 1)];
    ++removed_files_;
    removed_packets_ += in_it;
    packets_ -= in_it;
}

// Remembers where the block just written ends; false when the recording
// has ended for want of memory to do so.
bool Recorder::block_written() {
    if (!block_ends_.append({accepted(), file_packets_})) return out_of_memory();
    return true;
}

bool Recorder::out_of_memory() {
    say("out of memory");
    return end(Ending::failed, EX_OSERR);
}

ssize_t Recorder::stream_write(void *cookie, const char *data, std::size_t size) {
    return static_cast<Recorder *>(cookie)->write_out(data, size);
}

ssize_t Recorder::write_some(const char *data, std::size_t size) {
    if (standard_output_.write != nullptr) return standard_output_.write(standard_output_.context, data, size);
    return write(fd_, data, size);
}

// The stream's buffer, written out: the stream calls this only at a flush
// (room_for sees to it), with whole blocks. A write that is interrupted or
// takes only part goes on with the rest unless the waits let it go; a
// descriptor left non-blocking by whoever started the program is waited for.
ssize_t Recorder::write_out(const char *data, std::size_t size) {
    if (size == 0) return 0;
    if (discard_) return static_cast<ssize_t>(size); // failed or let go: the bytes go nowhere
    if (!to_stdout_) guardian_writing(guardian_, written_); // a block end: writes before ended whole
    if (waits_ != nullptr) waits_->begin(waits_->context);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = write_some(data + done, size - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            written_ += n;
            if (done == size) break;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd ready = {fd_, POLLOUT, 0};
            poll(&ready, 1, 100);
        } else if (n == 0 || errno != EINTR) {
            write_error_ = n == 0 ? EIO : errno;
            break;
        }
        if (waits_ != nullptr && !waits_->go_on(waits_->context)) {
            given_up_ = true;
            break;
        }
    }
    if (waits_ != nullptr) waits_->end(waits_->context);
    if (done == size) return static_cast<ssize_t>(size);
    discard_ = true;
    errno = write_error_ != 0 ? write_error_ : EINTR;
    return done > 0 ? static_cast<ssize_t>(done) : -1;
}

// The last whole block among the bytes that write() took.
Recorder::BlockEnd Recorder::last_whole_block_written() const {
    BlockEnd cut = block_ends_.front();
    for (const BlockEnd &b : block_ends_)
        if (b.end <= written_) cut = b;
    return cut;
}

// After a failed or given-up write: nothing more is written, and the
// packets after the last whole block that write() took are no longer
// counted (*lost of them). @return that block's end.
Recorder::BlockEnd Recorder::stop_at_last_whole_block(unsigned long long *lost) {
    discard_ = true;
    dirty_since_ms_ = -1;
    const BlockEnd cut = last_whole_block_written();
    *lost = file_packets_ - cut.packets;
    packets_ -= *lost;
    file_packets_ = cut.packets;
    return cut;
}

// A write failed: ends the recording. The file is cut back to the last whole
// block that reached it, and the packet count becomes what the file holds.
bool Recorder::write_failed(int error) {
    if (to_stdout_) return standard_output_stopped(error);
    unsigned long long lost = 0;
    const BlockEnd cut = stop_at_last_whole_block(&lost);
    const char *path = path_.get();
    if (cut.end == 0) {
        // Not even its section header reached the disk: no file is left.
        say("writing %s failed: %s; it is removed, having no whole block", path, std::strerror(error));
        if (unlink(path) == 0) --files_;
    } else if (written_ > cut.end && ftruncate(fd_, cut.end) != 0) {
        say("writing %s failed (%s), and cutting it back to its last whole block failed: %s", path,
            std::strerror(error), std::strerror(errno));
    } else {
        say("writing %s failed: %s; it is cut back to its last whole block, %llu packet%s", path,
            std::strerror(error), cut.packets, cut.packets == 1 ? "" : "s");
    }
    return end(Ending::failed, EX_IOERR);
}

// Standard output takes no more: its reader quit (EPIPE, or ECONNRESET over
// a socket), which ends the recording normally, a write failed, or one was
// let go (error 0: the reader took nothing in time at a stop). The packets
// it did not take whole are counted apart.
bool Recorder::standard_output_stopped(int error) {
    unsigned long long lost = 0;
    stop_at_last_whole_block(&lost);
    not_written_ += lost;
    if (error == EPIPE || error == ECONNRESET) {
        say("the reader of standard output has quit");
        return end(Ending::done, EX_OK);
    }
    if (error == 0) {
        say("the reader of standard output took nothing more in time: %llu packet%s not written", lost,
            lost == 1 ? "" : "s");
        return end(Ending::done, EX_OK);
    }
    say("writing to standard output failed: %s", std::strerror(error));
    return end(Ending::failed, EX_IOERR);
}
