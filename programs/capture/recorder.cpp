// SPDX-License-Identifier: BSD-2-Clause
#include "recorder.h"

#include <fcntl.h>
#include <linux/if_packet.h>
#include <net/if_arp.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "file_blocks.h"
#include "messages.h"
#include "tinypcapng.hpp"

#ifndef TINYPCAPNG_VERSION
#define TINYPCAPNG_VERSION "unknown"
#endif

namespace {

// What a packet block may take in the stream's buffer at most: 32 bytes
// plus its data and an option of 8. The blocks the recorder lays out itself
// are built first, and take what they measure.
constexpr std::size_t kPacketBlockBound = 64; // plus the captured length
// Where those are built: room for each but the filter an interface block
// carries, which is added to it.
constexpr std::size_t kBlockRoomBesideFilter = 512;
// The section header's texts: uname's machine, its system and release, and
// the program's name and version.
constexpr std::size_t kSystemText = 3 * sizeof(utsname{}.release) + 64;
// The room the buffer has for blocks: musl keeps 8 bytes of a buffer given
// to setvbuf for itself, so a little less than the buffer.
constexpr std::size_t kStreamRoom = kStreamBuffer - 64;
static_assert(kPacketBlockBound + kMaxSnapLength <= kStreamRoom, "the largest packet block fits the buffer");

unsigned long long wall_clock_us() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<unsigned long long>(now.tv_sec) * 1000000ull + static_cast<unsigned long long>(now.tv_nsec) / 1000;
}

bool blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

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

// An existing file `name` in directory dir, opened with flags and emptied
// when it is ours; -1 with errno, or with *refusal saying why it is not ours.
int open_existing(int dir, const char *name, int flags, const char **refusal) {
    // Looked at before it is opened (opening a device can do something of
    // its own), and again once open, which is what counts.
    struct stat status;
    if (fstatat(dir, name, &status, AT_SYMLINK_NOFOLLOW) != 0) return -1;
    if (S_ISLNK(status.st_mode)) {
        errno = ELOOP;
        return -1;
    }
    if ((*refusal = not_ours(status)) != nullptr) return -1;
    const int fd = openat(dir, name, flags);
    if (fd < 0) return -1;
    if (fstat(fd, &status) != 0 || (*refusal = not_ours(status)) != nullptr || ftruncate(fd, 0) != 0) {
        const int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// Whether only root and this user can change what a directory holds: one of
// theirs, writable by no group or other user unless sticky (where each name
// stays its owner's to change).
bool only_ours_to_change(const struct stat &status) {
    if (status.st_uid != 0 && status.st_uid != geteuid()) return false;
    return (status.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (status.st_mode & S_ISVTX) != 0;
}

// The most symbolic links followed on the way, as the kernel's limit.
constexpr int kMaxLinksFollowed = 40;

} // namespace

bool expand_dated_name(const char *format, long long t, char *out) {
    const time_t when = static_cast<time_t>(t);
    tm local{};
    if (localtime_r(&when, &local) == nullptr) return false;
    // 0: too long for out (or nothing at all, which names no file either).
    return std::strftime(out, kLongestDatedName + 1, format, &local) != 0;
}

int open_output_directory(const char *output, std::size_t dir_length) {
    constexpr int kDirectory = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    // The path still to walk: what -w names, then what each link followed
    // puts in front of the rest.
    char rest[2 * PATH_MAX + 2];
    if (dir_length >= PATH_MAX) {
        say("cannot create %s: %s", output, std::strerror(ENAMETOOLONG));
        return -1;
    }
    std::memcpy(rest, output, dir_length);
    rest[dir_length] = '\0';
    // At the root the components are opened by their absolute names: the
    // same directories, and the names an emulator such as qemu-user maps
    // as it maps every absolute name (it would map a descriptor of "/"
    // itself to its sysroot).
    bool at_root = rest[0] == '/';
    int dir = at_root ? AT_FDCWD : open(".", kDirectory);
    if (dir == -1) {
        say("cannot create %s: %s", output, std::strerror(errno));
        return -1;
    }
    const auto let_go = [&dir]() {
        if (dir >= 0) close(dir);
    };
    int links = 0;
    std::size_t at = 0;
    // A component refused (why: what it is) or failing (an errno's text).
    const auto refuse = [&](const char *why, const char *component, int length) {
        say("cannot create %s: \"%.*s\" %s", output, length, component, why);
        let_go();
        return -1;
    };
    const auto fail = [&](int error, const char *component, int length) {
        say("cannot create %s: %.*s: %s", output, length, component, std::strerror(error));
        let_go();
        return -1;
    };
    const auto only_ours = [&]() {
        struct stat status;
        return (at_root ? stat("/", &status) : fstat(dir, &status)) == 0 && only_ours_to_change(status);
    };
    for (;;) {
        while (rest[at] == '/')
            ++at;
        if (rest[at] == '\0') {
            if (!at_root) return dir;
            dir = open("/", kDirectory); // -w /NAME
            if (dir < 0) say("cannot create %s: %s", output, std::strerror(errno));
            return dir;
        }
        char component[NAME_MAX + 2]; // at the root, '/' and the name
        const std::size_t length = std::strcspn(rest + at, "/");
        if (length > NAME_MAX) return fail(ENAMETOOLONG, rest + at, static_cast<int>(length));
        const char *const shown = rest + at;
        const int shown_length = static_cast<int>(length);
        component[0] = '/';
        std::memcpy(component + (at_root ? 1 : 0), rest + at, length);
        component[length + (at_root ? 1 : 0)] = '\0';
        const char *const name = component + (at_root ? 1 : 0);
        at += length;
        if (std::strcmp(name, ".") == 0 || (at_root && std::strcmp(name, "..") == 0)) continue;
        // Out of a directory that another user can move, ".." could lead
        // anywhere that user can write to.
        if (std::strcmp(name, "..") == 0 && !only_ours())
            return refuse("leads out of a directory that another user can change; it is not followed", shown,
                          shown_length);
        const int next = openat(dir, component, kDirectory);
        if (next >= 0) {
            let_go();
            dir = next;
            at_root = false;
            continue;
        }
        const int error = errno;
        struct stat link;
        if (error != ENOTDIR || fstatat(dir, component, &link, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(link.st_mode))
            return fail(error, shown, shown_length);
        // A symbolic link is followed only where no other user can have put
        // it or can change it: a link of root's or this user's, in a
        // directory that only they can change.
        if (!only_ours() || (link.st_uid != 0 && link.st_uid != geteuid()))
            return refuse("is a symbolic link that another user can change; the recorder does not follow it", shown,
                          shown_length);
        char target[PATH_MAX + 1];
        const ssize_t n = readlinkat(dir, component, target, PATH_MAX);
        if (++links > kMaxLinksFollowed || n <= 0) return fail(n <= 0 ? errno : ELOOP, shown, shown_length);
        // The link's target, then what was left after the link.
        const std::size_t left = std::strlen(rest + at);
        if (static_cast<std::size_t>(n) + 1 + left >= sizeof rest) return fail(ENAMETOOLONG, shown, shown_length);
        std::memmove(rest + n + 1, rest + at, left + 1);
        std::memcpy(rest, target, static_cast<std::size_t>(n));
        rest[n] = '/';
        at = 0;
        if (rest[0] == '/') {
            let_go();
            dir = AT_FDCWD;
            at_root = true;
        }
    }
}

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

int open_recording_file(int dir, const char *name, const char *path) {
    // O_NONBLOCK: opening a FIFO found at name neither waits for a reader
    // nor succeeds; O_NOFOLLOW: a symbolic link at name fails with ELOOP.
    // Read too, for the guardian, which walks the file after a kill.
    constexpr int kFlags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd = openat(dir, name, kFlags | O_CREAT | O_EXCL, 0600);
    const char *refusal = nullptr;
    if (fd < 0 && errno == EEXIST) fd = open_existing(dir, name, kFlags, &refusal);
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

recorder::recorder(const options &options, const named_interfaces &named, interface_lookup lookup,
                   void *lookup_context)
    : options_(options), named_(named), lookup_(lookup), lookup_context_(lookup_context),
      to_stdout_(std::strcmp(options.output, "-") == 0), one_stream_(to_stdout_ || !options.rotating()) {
    stem_length_ = rotated_stem_length(options.output); // NAME.pcapng: the number goes before the ending
    // As tcpdump: only -G expands the name, and a name without % stays as it is.
    dated_names_ = !one_stream_ && options.rotate_seconds != 0 && std::strchr(options.output, '%') != nullptr;
}

bool recorder::start(long long now_ms, standard_output_sink standard_output) {
    now_ms_ = now_ms;
    if (to_stdout_) {
        standard_output_ = standard_output;
        fd_ = standard_output.fd; // closed with the output
        if (fd_ < 0 && standard_output.write == nullptr) return end(ending::failed, EX_CANTCREAT);
    } else {
        // Every file is created, emptied and removed in this directory,
        // whatever its path names later.
        const char *slash = std::strrchr(options_.output, '/');
        leaf_offset_ = slash != nullptr ? static_cast<std::size_t>(slash - options_.output) + 1 : 0;
        dir_fd_ = open_output_directory(options_.output, leaf_offset_);
        if (dir_fd_ < 0) return end(ending::failed, EX_CANTCREAT);
    }
    started_ms_ = now_ms;
    if (wall_start_ms_ < 0) {
        timespec wall{};
        clock_gettime(CLOCK_REALTIME, &wall);
        wall_start_ms_ = static_cast<long long>(wall.tv_sec) * 1000 + wall.tv_nsec / 1000000;
    }
    if (filter_text_ != nullptr) {
        const char *first = filter_text_;
        while (blank(*first))
            ++first;
        std::size_t length = std::strlen(first);
        while (length > 0 && blank(first[length - 1]))
            --length;
        filter_text_ = first;
        filter_length_ = length;
    }
    // One too long for an option is left out of the interface blocks.
    if (filter_length_ >= file_blocks::kMaxOptionValue) filter_length_ = 0;
    block_room_ = kBlockRoomBesideFilter + filter_length_;
    const std::size_t length = std::strlen(options_.output);
    const std::size_t path_size =
        dated_names_ ? PATH_MAX : (one_stream_ ? length : stem_length_ + kLongestFileNumber) + 1;
    if (dated_names_) {
        name_slots_ = options_.ring_files != 0 ? static_cast<std::size_t>(options_.ring_files) + 1 : 1;
        name_periods_.reset(allocate_zeroed<long long>(name_slots_));
        name_numbers_.reset(allocate_zeroed<unsigned long long>(name_slots_));
        if (!name_periods_ || !name_numbers_) return out_of_memory();
    }
    buffer_.reset(allocate_zeroed<char>(kStreamBuffer));
    block_.reset(allocate_zeroed<std::uint8_t>(block_room_));
    system_.reset(allocate_zeroed<char>(kSystemText));
    path_.reset(allocate_zeroed<char>(path_size));
    first_path_.reset(allocate_zeroed<char>(path_size));
    if (options_.ring_files != 0)
        ring_packets_.reset(
            allocate_zeroed<unsigned long long>(static_cast<std::size_t>(options_.ring_files) + 1));
    // Room for the block ends of a buffer of small packets; more only while
    // a buffer holds more blocks than that.
    if (!buffer_ || !block_ || !system_ || !path_ || !first_path_ || (options_.ring_files != 0 && !ring_packets_) ||
        !block_ends_.reserve(kBlockEndsKept)) {
        close_output();
        return out_of_memory();
    }
    // What the section header says of the system and the program, as
    // dumpcap's does: "x86_64", "Linux 6.1.0-18-amd64", "tinypcapng-capture 0.2.0".
    utsname system{};
    char *text = system_.get();
    if (uname(&system) == 0) {
        hardware_ = text;
        text += std::snprintf(text, kSystemText, "%s", system.machine) + 1;
        os_ = text;
        text += std::snprintf(text, kSystemText - static_cast<std::size_t>(text - system_.get()), "%s %s",
                              system.sysname, system.release) + 1;
    }
    application_ = text;
    std::snprintf(text, kSystemText - static_cast<std::size_t>(text - system_.get()), "%s %s", kProgram,
                  TINYPCAPNG_VERSION);
    started_us_ = wall_clock_now();
    return open_output();
}

bool recorder::end(ending ending, int status) {
    if (ending_ == ending::running || (ending_ == ending::done && ending == ending::failed)) {
        ending_ = ending;
        status_ = status;
    }
    return false;
}

bool recorder::flush() {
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

bool recorder::finish() {
    // The file's statistics, unless its output has failed or been let go.
    if (handle_ != nullptr && !discard_) write_statistics();
    const bool flushed = flush();
    close_output();
    return flushed;
}

void recorder::record(const source_packet &p) {
    if (ending_ != ending::running) return;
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
    if (static_cast<std::size_t>(interface_id) < named_.size()) ++delivered_[interface_id];
    if (dirty_since_ms_ < 0) dirty_since_ms_ = now_ms_;
    if (!block_written()) return;
    if (options_.count != 0 && recorded_ == options_.count) end(ending::done, EX_OK);
}

bool recorder::rotation_due() const {
    if (one_stream_) return pcapng_file_size_exceeds_limit(handle_, static_cast<std::int32_t>(kMaxFileLimit));
    return pcapng_file_size_exceeds_limit(handle_, static_cast<std::int32_t>(options_.file_limit)) ||
           (options_.rotate_seconds != 0 && now_ms_ >= started_ms_ + (period_ + 1) * options_.rotate_seconds * 1000);
}

// Writes the buffer out first when a block of at most `bound` bytes might
// not fit in the room it has left, so that the C library never writes on
// its own, which it would do in the middle of the block.
bool recorder::room_for(std::size_t bound) {
    if (static_cast<unsigned long long>(accepted() - written_) + bound <= kStreamRoom) return true;
    return flush();
}

// The interface's number in the current section, writing its interface
// block first when it has none yet; -1 when the recording ended.
int recorder::interface_id_of(int ifindex, int link_type) {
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

bool recorder::add_interface(int ifindex, const char *name, int link_type) {
    const std::size_t length = file_blocks::interface_block(block_.get(), block_room_, name, link_type,
                                                            options_.snap_length, filter_text_, filter_length_);
    if (!write_block(length)) return false;
    section_.push_back({ifindex}); // interface_id_of and new_section keep it within its bound
    return true;
}

unsigned long long recorder::wall_clock_now() const {
    return wall_clock_ != nullptr ? wall_clock_() : wall_clock_us();
}

// One block built in block_, written whole into the stream.
bool recorder::write_block(std::size_t length) {
    if (length == 0) return write_failed(EIO); // built too long: block_room_ holds every one
    if (!room_for(length)) return false;
    if (!tinypcapng::write_block(handle_, block_.get(), length)) return write_failed(EIO);
    return block_written();
}

// A statistics block for every interface of the section, at the end of a
// file: the recording's start and this moment, and the counts since the
// start where they are known (the kernel's for the socket of a named
// interface, the recorder's own of its packets; neither for those of -i any,
// whose socket reads them all).
bool recorder::write_statistics() {
    const unsigned long long now_us = wall_clock_now();
    for (std::size_t i = 0; i < section_.size(); ++i) {
        file_blocks::interface_counters counters;
        if (i < named_.size()) {
            counters.kernel_known = statistics_ != nullptr &&
                                    statistics_(statistics_context_, i, &counters.received, &counters.dropped);
            counters.delivered_known = true;
            counters.delivered = delivered_[i];
        }
        const std::size_t length = file_blocks::statistics_block(block_.get(), block_room_,
                                                                 static_cast<std::uint32_t>(i), started_us_,
                                                                 now_us, counters);
        if (!write_block(length)) return false;
    }
    return true;
}

// A section header, then the interface blocks of every -i (with -i any,
// they come with the packets).
bool recorder::new_section() {
    section_.clear();
    if (!write_block(file_blocks::section_block(block_.get(), block_room_, hardware_, os_, application_)))
        return false;
    for (const named_interface &n : named_)
        if (!add_interface(n.interface.ifindex, n.interface.name, n.link_type)) return false;
    return true;
}

bool recorder::file_name(unsigned long long number, char *out) const {
    if (one_stream_) {
        std::memcpy(out, options_.output, std::strlen(options_.output) + 1);
    } else if (!dated_names_) {
        rotated_file_name(options_.output, stem_length_, number, out);
    } else {
        const std::size_t slot = static_cast<std::size_t>(number % name_slots_);
        char expanded[kLongestDatedName + 1];
        return dated_file_name(name_periods_[slot], name_numbers_[slot], expanded, out);
    }
    return true;
}

// The name of the file of that period and number: -w expanded for the
// period's start, and "-NNNNNN" before a .pcapng ending as a rotated file's
// when -C is given (every file is numbered in its period) or the number is
// past 0 (a name made again).
bool recorder::dated_file_name(long long period, unsigned long long number, char *expanded, char *out) const {
    const long long start_ms = wall_start_ms_ + period * options_.rotate_seconds * 1000;
    const long long start = start_ms >= 0 ? start_ms / 1000 : -((-start_ms + 999) / 1000);
    if (!expand_dated_name(options_.output, start, expanded)) return false;
    const std::size_t length = std::strlen(expanded);
    if (options_.size_given || number > 0)
        rotated_file_name(expanded, rotated_stem_length(expanded), number, out);
    else
        std::memcpy(out, expanded, length + 1);
    return true;
}

// The next file's period, its number in it and its name in path_. A file
// named as the one before it (a period too short for the -w's conversions:
// %H with -G 60) is numbered after it, so that no file of the recording is
// written over. False when the name cannot be made.
bool recorder::name_next_file() {
    if (options_.rotate_seconds != 0) period_ = (now_ms_ - started_ms_) / (options_.rotate_seconds * 1000);
    if (!dated_names_) return file_name(files_, path_.get());
    unsigned long long number = 0;
    char expanded[kLongestDatedName + 1];
    char name[PATH_MAX];
    if (!dated_file_name(period_, 0, expanded, name)) return false;
    if (files_ > 0) {
        const std::size_t before = static_cast<std::size_t>((files_ - 1) % name_slots_);
        char expanded_before[kLongestDatedName + 1];
        if (name_periods_[before] == period_ ||
            (dated_file_name(name_periods_[before], 0, expanded_before, name) &&
             std::strcmp(expanded_before, expanded) == 0))
            number = name_numbers_[before] + 1;
    }
    const std::size_t slot = static_cast<std::size_t>(files_ % name_slots_);
    name_periods_[slot] = period_;
    name_numbers_[slot] = number;
    return file_name(files_, path_.get());
}

// The stream the library writes the blocks to, around fd_: its buffer is the
// recorder's, and it writes out through write_out.
bool recorder::open_stream() {
    static const cookie_io_functions_t kFunctions = {nullptr, &recorder::stream_write, nullptr, nullptr};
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
bool recorder::open_output() {
    if (!to_stdout_) {
        if (!name_next_file()) {
            say("-w %s: the name made for a file of -G is longer than a path may be, or empty", options_.output);
            return end(ending::failed, EX_CANTCREAT);
        }
        // Told first: a kill once the file exists, empty, and before the
        // guardian has it would leave the file to nobody.
        const char *name = path_.get() + leaf_offset_;
        if (guardian_ != nullptr) guardian_->creating(dir_fd_, name);
        fd_ = open_recording_file(dir_fd_, name, path_.get());
        if (fd_ < 0) return end(ending::failed, EX_CANTCREAT);
        if (guardian_ != nullptr) guardian_->file(dir_fd_, fd_, name);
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

void recorder::close_output() {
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
bool recorder::next_output() {
    if (one_stream_) {
        section_start_ += handle_->size;
        handle_->size = 0;
        return new_section();
    }
    if (options_.stop_files != 0 && files_ >= static_cast<unsigned long long>(options_.stop_files))
        return end(ending::done, EX_OK);
    if (!write_statistics() || !flush()) return false;
    if (ring_packets_) ring_packets_[(files_ - 1) % (static_cast<unsigned long long>(options_.ring_files) + 1)] = file_packets_;
    close_output();
    return open_output();
}

// With -W, once file N has begun: removes file N - W, and counts its packets
// apart.
void recorder::remove_oldest() {
    if (!ring_packets_) return;
    const unsigned long long kept = static_cast<unsigned long long>(options_.ring_files);
    ring_packets_[(files_ - 1) % (kept + 1)] = 0;
    if (files_ <= kept) return;
    const unsigned long long oldest = files_ - 1 - kept;
    char name[PATH_MAX]; // the option's check, or dated_file_name's, keeps every name shorter
    if (!file_name(oldest, name)) return;
    if (unlinkat(dir_fd_, name + leaf_offset_, 0) != 0 && errno != ENOENT) {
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
bool recorder::block_written() {
    if (!block_ends_.append({accepted(), file_packets_})) return out_of_memory();
    return true;
}

bool recorder::out_of_memory() {
    say("out of memory");
    return end(ending::failed, EX_OSERR);
}

ssize_t recorder::stream_write(void *cookie, const char *data, std::size_t size) {
    return static_cast<recorder *>(cookie)->write_out(data, size);
}

ssize_t recorder::write_some(const char *data, std::size_t size) {
    if (standard_output_.write != nullptr) return standard_output_.write(standard_output_.context, data, size);
    return write(fd_, data, size);
}

// The stream's buffer, written out: the stream calls this only at a flush
// (room_for sees to it), with whole blocks. A write that is interrupted or
// takes only part goes on with the rest unless the waits let it go; a
// descriptor left non-blocking by whoever started the program is waited for.
ssize_t recorder::write_out(const char *data, std::size_t size) {
    if (size == 0) return 0;
    if (discard_) return static_cast<ssize_t>(size); // failed or let go: the bytes go nowhere
    if (!to_stdout_ && guardian_ != nullptr) guardian_->writing(written_); // a block end: writes before ended whole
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
recorder::block_end recorder::last_whole_block_written() const {
    block_end cut = block_ends_.front();
    for (const block_end &b : block_ends_)
        if (b.end <= written_) cut = b;
    return cut;
}

// After a failed or given-up write: nothing more is written, and the
// packets after the last whole block that write() took are no longer
// counted (*lost of them). @return that block's end.
recorder::block_end recorder::stop_at_last_whole_block(unsigned long long *lost) {
    discard_ = true;
    dirty_since_ms_ = -1;
    const block_end cut = last_whole_block_written();
    *lost = file_packets_ - cut.packets;
    packets_ -= *lost;
    file_packets_ = cut.packets;
    return cut;
}

// A write failed: ends the recording. The file is cut back to the last whole
// block that reached it, and the packet count becomes what the file holds.
bool recorder::write_failed(int error) {
    if (to_stdout_) return standard_output_stopped(error);
    unsigned long long lost = 0;
    const block_end cut = stop_at_last_whole_block(&lost);
    const char *path = path_.get();
    if (cut.end == 0) {
        // Not even its section header reached the disk: no file is left.
        say("writing %s failed: %s; it is removed, having no whole block", path, std::strerror(error));
        if (unlinkat(dir_fd_, path + leaf_offset_, 0) == 0) --files_;
    } else if (written_ > cut.end && ftruncate(fd_, cut.end) != 0) {
        say("writing %s failed (%s), and cutting it back to its last whole block failed: %s", path,
            std::strerror(error), std::strerror(errno));
    } else {
        say("writing %s failed: %s; it is cut back to its last whole block, %llu packet%s", path,
            std::strerror(error), cut.packets, cut.packets == 1 ? "" : "s");
    }
    return end(ending::failed, EX_IOERR);
}

// Standard output takes no more: its reader quit (EPIPE, or ECONNRESET over
// a socket), which ends the recording normally, a write failed, or one was
// let go (error 0: the reader took nothing in time at a stop). The packets
// it did not take whole are counted apart.
bool recorder::standard_output_stopped(int error) {
    unsigned long long lost = 0;
    stop_at_last_whole_block(&lost);
    not_written_ += lost;
    if (error == EPIPE || error == ECONNRESET) {
        say("the reader of standard output has quit");
        return end(ending::done, EX_OK);
    }
    if (error == 0) {
        say("the reader of standard output took nothing more in time: %llu packet%s not written", lost,
            lost == 1 ? "" : "s");
        return end(ending::done, EX_OK);
    }
    say("writing to standard output failed: %s", std::strerror(error));
    return end(ending::failed, EX_IOERR);
}
