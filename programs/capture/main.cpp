// SPDX-License-Identifier: BSD-2-Clause
// tinypcapng-capture: records network interfaces into pcapng files, as
// `tcpdump -w` or `dumpcap -w` do.
//
//   tinypcapng-capture -i INTERFACE [-i INTERFACE ...] -w FILE [OPTION ...]
//
// The options are listed by --help and described in docs/recorder.md and the
// manual page tinypcapng-capture(1). In short:
//
// Files. -w NAME writes NAME-000000.pcapng, NAME-000001.pcapng, ... (a
// .pcapng ending of NAME goes after the number): six digits, so the names
// sort in recording order up to a million files. Each file starts with its
// own section header and interface blocks and reads on its own. A file is
// rotated (-C size, -G seconds) only once it holds a packet, so no file is
// left without one. "-w -" writes one stream to standard output instead.
//
// Interfaces. Each -i gets its own interface block, in the order given, and
// its packets carry that interface's number and their direction. With -i any
// an interface block is added the first time an interface shows a packet,
// with that interface's name and link type. The library's reader (and so
// tinypcapng-print) takes at most ten interfaces per section: an eleventh
// starts the next file, whose interface blocks are again added as packets
// show up. On standard output it starts a new section instead (tshark 4.0
// shows the interfaces of a later section under the names of the first's).
//
// Flushing. The stream has a buffer of kStreamBuffer bytes, so a busy
// recorder makes one write() per buffer. It is flushed when it has held
// packets for the flush interval (--flush-interval, default 1000 ms; 0
// flushes after every batch read from the kernel), when no packet has come
// for kIdleFlushMs (or the interval, if shorter), at each rotation and at
// the end. A kill or power cut therefore loses at most about one interval
// of packets (a power cut also loses what the kernel had not yet written).
//
// Faults. An interface that goes down keeps being recorded when it comes
// back up. An interface that disappears ends the recording (status 66). A
// write that fails (a full disk) ends it too: the file is cut back with
// pcapng_file_truncate to its last whole block on disk, so it stays
// readable, and the summary counts the packets in it. When the reader of
// standard output quits (EPIPE; SIGPIPE is ignored), the recording ends
// normally.
//
// Privileges. Recording needs CAP_NET_RAW. Once the sockets are open and
// before the first file is created, the program switches to the -Z user
// (when run as root) and gives up every capability for good.
//
// Exit status: 0 when stopped by SIGINT, SIGTERM, -c, -a or the reader of
// standard output quitting; 64 for a usage error; 66 for an interface that
// does not exist or disappears; 69 for a link type it does not record; 71
// for a socket or system error; 73 when a file cannot be created; 74 when a
// write fails; 77 without CAP_NET_RAW, or when the privileges cannot be
// given up.
#include <fcntl.h>
#include <getopt.h>
#include <grp.h>
#include <linux/capability.h>
#include <linux/if_packet.h>
#include <net/if_arp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sysexits.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bpf_program.h"
#include "memory.h"
#include "packet_source.h"
#include "tinypcapng.h"

#ifndef TINYPCAPNG_VERSION
#define TINYPCAPNG_VERSION "unknown"
#endif

namespace {

constexpr const char *kProgram = "tinypcapng-capture";
constexpr std::uint32_t kMaxSnapLength = 262144;
// Below INT32_MAX by more than the longest packet block, so the size check
// always starts a new file before the library would refuse a block.
constexpr long long kMaxFileLimit = 2000000000;
// The reader takes at most this many interfaces in one section.
constexpr std::size_t kMaxInterfacesPerSection = 10;
constexpr std::size_t kStreamBuffer = 256 * 1024;
constexpr long long kIdleFlushMs = 250;
// Packets delivered per source_dispatch call, so signals and timers are seen
// between batches.
constexpr std::size_t kBatch = 4096;
// Block ends remembered for cutting a file back before the older ones are
// checked against what the stream has written.
constexpr std::size_t kBlockEndsKept = 8192;
constexpr int kLinkTypeEthernet = 1;
constexpr int kLinkTypeRaw = 101; // bare IPv4/IPv6, as tun devices deliver
constexpr int kLinkTypeIeee80211 = 105;
constexpr int kLinkTypeRadiotap = 127;

volatile sig_atomic_t stop_requested = 0;
extern "C" void request_stop(int) {
    stop_requested = 1;
}

void say(const char *format, ...) __attribute__((format(printf, 1, 2)));
void say(const char *format, ...) {
    va_list args;
    va_start(args, format);
    std::fprintf(stderr, "%s: ", kProgram);
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
    va_end(args);
}

struct Options {
    fixed_array<const char *, kMaxInterfacesPerSection> interfaces;
    const char *output = nullptr;
    long long file_limit = kMaxFileLimit;
    long long rotate_seconds = 0; // 0: no rotation by time
    long long ring_files = 0;     // 0: keep every file
    unsigned long long count = 0; // 0: no limit
    long long stop_seconds = 0;
    long long stop_files = 0;
    std::uint32_t snap_length = kMaxSnapLength;
    bool promiscuous = true;
    std::uint32_t buffer_bytes = 0;
    const char *filter_text = nullptr;
    const char *filter_file = nullptr;
    bool both_loopback_copies = false;
    const char *user = nullptr;
    long long flush_ms = 1000;
    bool size_given = false;
};

void print_help() {
    std::printf(
        "usage: %s -i INTERFACE [-i INTERFACE ...] -w FILE [OPTION ...]\n"
        "Records network interfaces into pcapng files.\n"
        "\n"
        "  -i INTERFACE   an interface to record (up to %zu), or \"any\" for every interface\n"
        "  -w FILE        write FILE-000000.pcapng, FILE-000001.pcapng, ...; \"-\": standard output\n"
        "  -C SIZE        a new file once one holds SIZE bytes (suffix k, M or G; default and\n"
        "                 at most %lld)\n"
        "  -G SECONDS     a new file every SECONDS\n"
        "  -W COUNT       keep only the last COUNT files (with -C or -G)\n"
        "  -c COUNT       stop after COUNT packets\n"
        "  -a duration:SECONDS, -a files:COUNT, -a packets:COUNT\n"
        "                 stop after that long, that many files or packets\n"
        "  -s SNAPLEN     keep at most SNAPLEN bytes of each packet (0 and default: %u)\n"
        "  -p             do not put the interfaces into promiscuous mode\n"
        "  -B KIB         the kernel buffer of each interface, in KiB (default %u)\n"
        "  -f PROGRAM     capture filter: `tcpdump -ddd EXPRESSION` output, commas for line breaks\n"
        "  -F FILE        capture filter read from FILE, in the same form\n"
        "  -L             on a loopback interface, record both copies of every packet\n"
        "  -Z USER        run as USER once the interfaces are open (when started as root)\n"
        "  --flush-interval MS\n"
        "                 write buffered packets out at least every MS milliseconds\n"
        "                 (default 1000; 0: after every batch)\n"
        "  -h, --help     this help;  --version  the version\n"
        "\n"
        "SIGINT or SIGTERM ends the recording cleanly. Needs CAP_NET_RAW.\n",
        kProgram, kMaxInterfacesPerSection, kMaxFileLimit, kMaxSnapLength, kDefaultBufferBytes / 1024);
}

int usage_error(const char *format, ...) __attribute__((format(printf, 1, 2)));
int usage_error(const char *format, ...) {
    va_list args;
    va_start(args, format);
    std::fprintf(stderr, "%s: ", kProgram);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fprintf(stderr, "\nTry '%s --help'.\n", kProgram);
    return EX_USAGE;
}

// A whole decimal number in [low, high], with a k, M or G suffix (powers of
// 1024) where suffixes is set.
bool parse_number(const char *text, long long low, long long high, bool suffixes, long long *out) {
    if (*text < '0' || *text > '9') return false; // no sign, no blank
    char *end = nullptr;
    errno = 0;
    const long long value = std::strtoll(text, &end, 10);
    if (errno != 0) return false;
    long long scale = 1;
    if (suffixes && *end != '\0' && end[1] == '\0') {
        switch (*end) {
        case 'k': case 'K': scale = 1LL << 10; ++end; break;
        case 'm': case 'M': scale = 1LL << 20; ++end; break;
        case 'g': case 'G': scale = 1LL << 30; ++end; break;
        default: break;
        }
    }
    if (*end != '\0' || value < low || value > high / scale) return false;
    *out = value * scale;
    return true;
}

enum { kFlushIntervalOption = 1000, kVersionOption };

// 0 to go on, or the exit status (-h and --version exit with 0).
int parse_options(int argc, char **argv, Options *o) {
    static const option long_options[] = {
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, kVersionOption},
        {"flush-interval", required_argument, nullptr, kFlushIntervalOption},
        {nullptr, 0, nullptr, 0},
    };
    opterr = 0;
    int opt;
    long long value;
    while ((opt = getopt_long(argc, argv, ":hi:w:C:G:W:c:a:s:pB:f:F:LZ:", long_options, nullptr)) != -1) {
        switch (opt) {
        case 'h':
            print_help();
            return -1;
        case kVersionOption:
            std::printf("%s %s\n", kProgram, TINYPCAPNG_VERSION);
            return -1;
        case 'i':
            if (o->interfaces.full())
                return usage_error("at most %zu interfaces can be named with -i", kMaxInterfacesPerSection);
            o->interfaces.push_back(optarg);
            break;
        case 'w':
            o->output = optarg;
            break;
        case 'C':
            if (!parse_number(optarg, 1, kMaxFileLimit, true, &value))
                return usage_error("-C %s: the file size is a number of bytes from 1 to %lld, with an optional "
                                   "k, M or G suffix",
                                   optarg, kMaxFileLimit);
            o->file_limit = value;
            o->size_given = true;
            break;
        case 'G':
            if (!parse_number(optarg, 1, 100LL * 365 * 86400, false, &value))
                return usage_error("-G %s: the rotation time is a whole number of seconds, at least 1", optarg);
            o->rotate_seconds = value;
            break;
        case 'W':
            if (!parse_number(optarg, 1, 1000000, false, &value))
                return usage_error("-W %s: the number of files kept is from 1 to 1000000", optarg);
            o->ring_files = value;
            break;
        case 'c':
            if (!parse_number(optarg, 1, LLONG_MAX, false, &value))
                return usage_error("-c %s: the packet count is a whole number, at least 1", optarg);
            o->count = static_cast<unsigned long long>(value);
            break;
        case 'a': {
            const char *colon = std::strchr(optarg, ':');
            const std::size_t key = colon ? static_cast<std::size_t>(colon - optarg) : 0;
            const bool ok = colon && parse_number(colon + 1, 1, LLONG_MAX, false, &value);
            if (ok && key == 8 && std::strncmp(optarg, "duration", 8) == 0 && value <= 100LL * 365 * 86400)
                o->stop_seconds = value;
            else if (ok && key == 5 && std::strncmp(optarg, "files", 5) == 0)
                o->stop_files = value;
            else if (ok && key == 7 && std::strncmp(optarg, "packets", 7) == 0)
                o->count = static_cast<unsigned long long>(value);
            else
                return usage_error("-a %s: the stop condition is duration:SECONDS, files:COUNT or packets:COUNT, "
                                   "each a whole number, at least 1",
                                   optarg);
            break;
        }
        case 's':
            if (!parse_number(optarg, 0, kMaxSnapLength, false, &value))
                return usage_error("-s %s: the snap length is from 0 (the largest, %u) to %u bytes", optarg,
                                   kMaxSnapLength, kMaxSnapLength);
            o->snap_length = value == 0 ? kMaxSnapLength : static_cast<std::uint32_t>(value);
            break;
        case 'p':
            o->promiscuous = false;
            break;
        case 'B':
            if (!parse_number(optarg, 1, UINT32_MAX / 1024, false, &value))
                return usage_error("-B %s: the buffer size is a number of KiB from 1 to %u", optarg,
                                   UINT32_MAX / 1024);
            o->buffer_bytes = static_cast<std::uint32_t>(value * 1024);
            break;
        case 'f':
            o->filter_text = optarg;
            break;
        case 'F':
            o->filter_file = optarg;
            break;
        case 'L':
            o->both_loopback_copies = true;
            break;
        case 'Z':
            o->user = optarg;
            break;
        case kFlushIntervalOption:
            if (!parse_number(optarg, 0, 86400000, false, &value))
                return usage_error("--flush-interval %s: the interval is a whole number of milliseconds "
                                   "from 0 to 86400000",
                                   optarg);
            o->flush_ms = value;
            break;
        case ':':
            return usage_error("%s needs a value", argv[optind - 1]);
        default:
            if (optopt != 0 && optopt < 256) return usage_error("-%c is not an option", optopt);
            return usage_error("%s is not an option", argv[optind - 1]);
        }
    }
    if (optind != argc) return usage_error("unexpected argument %s", argv[optind]);
    if (o->interfaces.empty()) return usage_error("name an interface to record with -i (or -i any)");
    if (o->output == nullptr) return usage_error("name the output with -w FILE (or -w - for standard output)");
    for (std::size_t i = 0; i < o->interfaces.size(); ++i) {
        if (std::strcmp(o->interfaces[i], "any") == 0 && o->interfaces.size() > 1)
            return usage_error("-i any records every interface: name no other with it");
        for (std::size_t j = 0; j < i; ++j)
            if (std::strcmp(o->interfaces[i], o->interfaces[j]) == 0)
                return usage_error("-i %s is given twice", o->interfaces[i]);
    }
    if (o->filter_text && o->filter_file) return usage_error("give the capture filter with -f or with -F, not both");
    const bool to_stdout = std::strcmp(o->output, "-") == 0;
    if (to_stdout && (o->size_given || o->rotate_seconds || o->ring_files || o->stop_files))
        return usage_error("-w - writes one stream: -C, -G, -W and -a files do not apply to it");
    if (o->ring_files && !o->size_given && !o->rotate_seconds)
        return usage_error("-W keeps the last files of a rotation: give -C or -G with it");
    if (o->output[0] == '\0') return usage_error("-w needs a file name");
    if (o->user && geteuid() != 0) return usage_error("-Z %s: switching user needs to be started as root", o->user);
    return 0;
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

// The pcapng link type of what a SOCK_RAW packet socket delivers for an
// ARPHRD_* hardware type; -1 for those this program does not record.
int link_type_of(std::uint16_t hardware_type) {
    switch (hardware_type) {
    case ARPHRD_ETHER:
    case ARPHRD_LOOPBACK:
        return kLinkTypeEthernet; // loopback frames carry a zeroed Ethernet header
    case ARPHRD_NONE:
        return kLinkTypeRaw;
    case ARPHRD_IEEE80211:
        return kLinkTypeIeee80211;
    case ARPHRD_IEEE80211_RADIOTAP:
        return kLinkTypeRadiotap;
    default:
        return -1;
    }
}

long long monotonic_ms() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// ---- Privileges ----------------------------------------------------------

// Switches to user (when given: supplementary groups, group, then user, each
// checked), then gives up every capability: the bounding set (where this
// process may change it), the ambient, permitted, effective and inheritable
// sets, and no execve can bring any back (no_new_privs).
bool drop_privileges(const char *user) {
    // Clearing the bounding set needs CAP_SETPCAP, which a root process has
    // only before it switches user; without it (file capabilities alone) the
    // set stays as it is and the empty permitted set is what counts.
    for (unsigned long cap = 0; prctl(PR_CAPBSET_READ, cap, 0, 0, 0) >= 0; ++cap) {
        if (prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0 && errno != EPERM) {
            say("cannot give up capability %lu: %s", cap, std::strerror(errno));
            return false;
        }
    }
    if (user != nullptr) {
        errno = 0;
        const passwd *entry = getpwnam(user);
        if (entry == nullptr) {
            say("-Z %s: %s", user, errno != 0 ? std::strerror(errno) : "no such user");
            return false;
        }
        const uid_t uid = entry->pw_uid;
        const gid_t gid = entry->pw_gid;
        if (initgroups(user, gid) != 0 || setgid(gid) != 0 || setuid(uid) != 0) {
            say("-Z %s: cannot switch to the user: %s", user, std::strerror(errno));
            return false;
        }
        uid_t ruid, euid, suid;
        gid_t rgid, egid, sgid;
        if (getresuid(&ruid, &euid, &suid) != 0 || getresgid(&rgid, &egid, &sgid) != 0 || ruid != uid ||
            euid != uid || suid != uid || rgid != gid || egid != gid || sgid != gid ||
            (uid != 0 && setuid(0) == 0)) {
            say("-Z %s: the switch to the user did not hold", user);
            return false;
        }
    }
    if (prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0 && errno != EINVAL) {
        say("cannot clear the ambient capabilities: %s", std::strerror(errno));
        return false;
    }
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capset, &header, none) != 0) {
        say("cannot give up the capabilities: %s", std::strerror(errno));
        return false;
    }
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        say("cannot forbid new privileges: %s", std::strerror(errno));
        return false;
    }
    return true;
}

// ---- Output --------------------------------------------------------------

// The end of a whole block in the open file, and how many of the file's
// packets it holds up to there.
struct BlockEnd {
    std::int32_t end;
    unsigned long long packets;
};

// An interface that has its interface block in the current section.
struct SectionInterface {
    int ifindex;
};

// The interface named by one -i, and the source reading it.
struct NamedInterface {
    packet_source *source;
    source_interface interface;
    int link_type;
};
// One per -i but -i any.
using NamedInterfaces = fixed_array<NamedInterface, kMaxInterfacesPerSection>;

enum class Ending { running, done, failed };

class Recorder {
  public:
    Recorder(const Options &options, const NamedInterfaces &named, packet_source *any)
        : options_(options), named_(named), any_(any), to_stdout_(std::strcmp(options.output, "-") == 0) {
        // NAME.pcapng: the number goes before the ending.
        const std::size_t length = std::strlen(options.output);
        stem_length_ = length > 7 && std::strcmp(options.output + length - 7, ".pcapng") == 0 ? length - 7 : length;
    }
    Recorder(const Recorder &) = delete;
    Recorder &operator=(const Recorder &) = delete;
    ~Recorder() { close_output(); }

    // Opens the first file (or standard output) with its section.
    bool start(long long now_ms) {
        now_ms_ = now_ms;
        buffer_.reset(allocate_zeroed<char>(kStreamBuffer));
        // Room for the block ends that are kept; more only while a stream
        // buffer holds more blocks than that.
        if (!buffer_ || !block_ends_.reserve(kBlockEndsKept)) return out_of_memory();
        return open_output();
    }

    static void deliver(void *ctx, const source_packet &packet) { static_cast<Recorder *>(ctx)->record(packet); }

    void set_now(long long now_ms) { now_ms_ = now_ms; }
    bool running() const { return ending_ == Ending::running; }
    int status() const { return status_; }
    const char *path() const { return to_stdout_ ? "standard output" : path_; }
    // How many more packets -c allows (0: no limit).
    std::size_t allowance() const {
        if (options_.count == 0) return kBatch;
        const unsigned long long left = options_.count - packets_;
        return left < kBatch ? static_cast<std::size_t>(left) : kBatch;
    }
    bool dirty() const { return dirty_since_ms_ >= 0; }
    long long dirty_since_ms() const { return dirty_since_ms_; }

    // Ends the recording normally (a signal, -a duration) or otherwise.
    // A failure after a normal ending (the last flush meeting a full disk)
    // still makes the status a failure.
    bool end(Ending ending, int status) {
        if (ending_ == Ending::running || (ending_ == Ending::done && ending == Ending::failed)) {
            ending_ = ending;
            status_ = status;
        }
        return false;
    }

    // Writes the buffered bytes out.
    bool flush() {
        if (handle_ == nullptr) return true;
        dirty_since_ms_ = -1;
        if (std::fflush(handle_->stream) != 0) return write_failed();
        return true;
    }

    // Flushes and closes the output; true when everything reached it.
    bool finish() {
        const bool flushed = flush();
        close_output();
        return flushed;
    }

    void summary(std::uint64_t dropped, bool counts_known) {
        if (to_stdout_)
            std::fprintf(stderr, "%s: %llu packet%s to standard output, ", kProgram, packets_,
                         packets_ == 1 ? "" : "s");
        else
            std::fprintf(stderr, "%s: %llu packet%s in %u file%s, ", kProgram, packets_, packets_ == 1 ? "" : "s",
                         files_, files_ == 1 ? "" : "s");
        if (counts_known)
            std::fprintf(stderr, "%llu dropped by the kernel", static_cast<unsigned long long>(dropped));
        else
            std::fprintf(stderr, "drops unknown");
        if (unrecorded_ != 0)
            std::fprintf(stderr, ", %llu not recorded (link types this program does not record)", unrecorded_);
        std::fputc('\n', stderr);
    }

  private:
    void record(const source_packet &p) {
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
        const pcapng_packet_header header = {static_cast<std::int32_t>(p.ts_sec),
                                             static_cast<std::int32_t>(p.ts_usec), p.captured_length,
                                             p.original_length};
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

    bool rotation_due() const {
        if (to_stdout_) return pcapng_file_size_exceeds_limit(handle_, static_cast<std::int32_t>(kMaxFileLimit));
        return pcapng_file_size_exceeds_limit(handle_, static_cast<std::int32_t>(options_.file_limit)) ||
               (options_.rotate_seconds != 0 && now_ms_ - opened_ms_ >= options_.rotate_seconds * 1000);
    }

    // The interface's number in the current section, writing its interface
    // block first when it has none yet; -1 when the recording ended.
    int interface_id_of(int ifindex, int link_type) {
        for (std::size_t i = 0; i < section_.size(); ++i)
            if (section_[i].ifindex == ifindex) return static_cast<int>(i);
        if (section_.size() == kMaxInterfacesPerSection) {
            // tshark 4.0 names the interfaces of a later section after
            // those of the first, so a file is followed by a new file, not
            // by a new section; standard output has only sections.
            if (!(to_stdout_ ? new_section() : next_output())) return -1;
            if (!running()) return -1;
        }
        source_interface found{};
        if (any_ == nullptr || source_lookup_interface(any_, ifindex, &found) != 0)
            std::snprintf(found.name, sizeof found.name, "if%d", ifindex); // already gone: its number
        if (!add_interface(ifindex, found.name, link_type)) return -1;
        return static_cast<int>(section_.size() - 1);
    }

    bool add_interface(int ifindex, const char *name, int link_type) {
        if (pcapng_write_interface_block(handle_, name, link_type, options_.snap_length) != 0) return write_failed();
        section_.push_back({ifindex}); // interface_id_of and new_section keep it within its bound
        return block_written();
    }

    // A section header, then the interface blocks of every -i (with -i any,
    // they come with the packets).
    bool new_section() {
        section_.clear();
        if (pcapng_write_section_block(handle_) != 1) return write_failed();
        if (!block_written()) return false;
        for (const NamedInterface &n : named_)
            if (!add_interface(n.interface.ifindex, n.interface.name, n.link_type)) return false;
        return true;
    }

    void file_name(unsigned number, char *out, std::size_t size) const {
        std::snprintf(out, size, "%.*s-%06u.pcapng", static_cast<int>(stem_length_), options_.output, number);
    }

    bool open_output() {
        pcapng_file_handle *handle;
        if (to_stdout_) {
            handle = open_stdout();
            if (handle == nullptr) return end(Ending::failed, EX_CANTCREAT);
        } else {
            file_name(files_, path_, sizeof path_);
            handle = pcapng_file_open(path_, 0);
            if (handle == nullptr) {
                say("cannot create %s: %s", path_, std::strerror(errno));
                return end(Ending::failed, EX_CANTCREAT);
            }
        }
        // Before the first write: a larger buffer than st_blksize, so a busy
        // recorder makes few write() calls.
        setvbuf(handle->stream, buffer_.get(), _IOFBF, kStreamBuffer);
        handle_ = handle;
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

    // Standard output may be a pipe or a socket (ssh), which cannot be opened
    // by name, so the handle wraps a stream on a copy of its descriptor; it
    // counts from 0 as pcapng_file_open's would, and close_output frees it
    // the same way.
    pcapng_file_handle *open_stdout() {
        if (isatty(STDOUT_FILENO)) {
            say("standard output is a terminal: redirect it to a file or a pipe");
            return nullptr;
        }
        auto *handle = static_cast<pcapng_file_handle *>(std::malloc(sizeof(pcapng_file_handle)));
        const int fd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
        FILE *stream = fd >= 0 ? fdopen(fd, "w") : nullptr;
        if (handle == nullptr || stream == nullptr) {
            say("cannot write to standard output: %s", std::strerror(errno));
            if (stream != nullptr) std::fclose(stream);
            else if (fd >= 0) close(fd);
            std::free(handle);
            return nullptr;
        }
        handle->stream = stream;
        handle->size = 0;
        return handle;
    }

    void close_output() {
        if (handle_ == nullptr) return;
        if (to_stdout_) {
            std::fclose(handle_->stream);
            std::free(handle_);
        } else {
            pcapng_file_close(handle_);
        }
        handle_ = nullptr;
    }

    // The next file, or on standard output the next section (its size count
    // nears the library's limit).
    bool next_output() {
        if (options_.stop_files != 0 && files_ >= options_.stop_files) return end(Ending::done, EX_OK);
        if (!flush()) return false;
        close_output();
        return open_output();
    }

    // Remembers where the block just written ends; false when the recording
    // has ended for want of memory to do so.
    bool block_written() {
        if (!block_ends_.append({handle_->size, file_packets_})) return out_of_memory();
        if (block_ends_.size() >= kBlockEndsKept) prune_block_ends();
        return true;
    }

    bool out_of_memory() {
        say("out of memory");
        return end(Ending::failed, EX_OSERR);
    }

    // Forgets the block ends that are certainly in the file (before the
    // descriptor's offset: the stream has written them), so the list stays
    // about one stream buffer long.
    void prune_block_ends() {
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
    bool write_failed() {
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

    const Options &options_;
    const NamedInterfaces &named_;
    packet_source *const any_;
    const bool to_stdout_;
    std::size_t stem_length_ = 0;
    malloc_ptr<char[]> buffer_;
    pcapng_file_handle *handle_ = nullptr;
    char path_[PATH_MAX] = "";
    unsigned files_ = 0;
    unsigned long long packets_ = 0;
    unsigned long long file_packets_ = 0;
    unsigned long long unrecorded_ = 0;
    fixed_array<SectionInterface, kMaxInterfacesPerSection> section_;
    growable_array<BlockEnd> block_ends_;
    long long now_ms_ = 0;
    long long opened_ms_ = 0;
    long long dirty_since_ms_ = -1;
    Ending ending_ = Ending::running;
    int status_ = EX_OK;
};

// ---- Recording -----------------------------------------------------------

int open_error(const char *interface, int error) {
    if (error == EPERM || error == EACCES) {
        say("recording needs CAP_NET_RAW: run it as root, or grant it once with "
            "`setcap cap_net_raw+ep %s`",
            kProgram);
        return EX_NOPERM;
    }
    if (error == ENODEV) {
        say("no interface named %s", interface);
        return EX_NOINPUT;
    }
    say("cannot record %s: %s", interface, std::strerror(error));
    return EX_OSERR;
}

struct Sources {
    NamedInterfaces named;
    packet_source *any = nullptr;
    ~Sources() {
        for (NamedInterface &n : named)
            source_close(n.source);
        source_close(any);
    }
    // Every source, for polling and dispatching.
    // -i any is named alone, so there are no more sources than -i options.
    using List = fixed_array<packet_source *, kMaxInterfacesPerSection>;
    List all() const {
        List list;
        for (const NamedInterface &n : named)
            list.push_back(n.source);
        if (any != nullptr) list.push_back(any);
        return list;
    }
};

int open_sources(const Options &options, const sock_fprog *filter, Sources *sources) {
    source_options so;
    so.promiscuous = options.promiscuous;
    so.snap_length = options.snap_length;
    so.buffer_bytes = options.buffer_bytes;
    so.filter = filter;
    for (const char *name : options.interfaces) {
        so.interface = name;
        packet_source *source = nullptr;
        if (int error = source_open(so, &source); error != 0) return open_error(name, error);
        if (std::strcmp(name, "any") == 0) {
            sources->any = source;
            continue;
        }
        const source_interface &bound = source_bound_interface(source);
        sources->named.push_back({source, bound, link_type_of(bound.hardware_type)});
        if (sources->named.back().link_type < 0) {
            say("%s has hardware type %u, which this program does not record", name,
                static_cast<unsigned>(bound.hardware_type));
            return EX_UNAVAILABLE;
        }
    }
    return EX_OK;
}

// The name of the interface a source reads, for messages.
const char *name_of(const Sources &sources, packet_source *source) {
    for (const NamedInterface &n : sources.named)
        if (n.source == source) return n.interface.name;
    return "any";
}

int capture(const Options &options) {
    bpf_program filter;
    char reason[256];
    if (options.filter_text && !bpf_program_parse(options.filter_text, std::strlen(options.filter_text), &filter,
                                                  reason, sizeof reason))
        return usage_error("-f: %s", reason);
    if (options.filter_file && !bpf_program_read_file(options.filter_file, &filter, reason, sizeof reason))
        return usage_error("-F: %s", reason);

    Sources sources;
    if (int status = open_sources(options, filter.fprog(), &sources); status != EX_OK) return status;
    // The sockets are open: nothing from here on needs a privilege, and the
    // files are created by the user the program runs as.
    if (!drop_privileges(options.user)) return EX_NOPERM;

    // SIGINT and SIGTERM stay blocked except while waiting in ppoll, so a stop
    // is never missed between the check and the wait. A reader of standard
    // output that quits shows as EPIPE, not as a signal.
    sigset_t stop_signals, while_waiting;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    sigprocmask(SIG_BLOCK, &stop_signals, &while_waiting);
    sigdelset(&while_waiting, SIGINT);
    sigdelset(&while_waiting, SIGTERM);
    struct sigaction action {};
    action.sa_handler = request_stop;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);

    const long long started_ms = monotonic_ms();
    Recorder recorder(options, sources.named, sources.any);
    if (!recorder.start(started_ms)) return recorder.status();
    {
        char names[160] = "";
        for (const char *name : options.interfaces)
            std::snprintf(names + std::strlen(names), sizeof names - std::strlen(names), "%s%s",
                          names[0] ? ", " : "", name);
        say("recording %s into %s", names, recorder.path());
    }

    const Sources::List all = sources.all();
    pollfd ready[kMaxInterfacesPerSection];
    const long long flush_ms = options.flush_ms;
    const long long idle_ms = flush_ms < kIdleFlushMs ? flush_ms : kIdleFlushMs;
    while (recorder.running()) {
        long long now = monotonic_ms();
        recorder.set_now(now);
        if (stop_requested) break;
        if (options.stop_seconds != 0 && now - started_ms >= options.stop_seconds * 1000) break;
        long delivered = 0;
        for (packet_source *source : all) {
            const long n = source_dispatch(source, &Recorder::deliver, &recorder, recorder.allowance());
            if (n >= 0) {
                delivered += n;
            } else if (n == -ENETDOWN) {
                say("%s is down; recording goes on when it comes up again", name_of(sources, source));
            } else if (n == -ENODEV) {
                say("%s has disappeared; the recording ends", name_of(sources, source));
                recorder.end(Ending::failed, EX_NOINPUT);
            } else {
                say("reading %s: %s", name_of(sources, source), std::strerror(static_cast<int>(-n)));
                recorder.end(Ending::failed, EX_OSERR);
            }
            if (!recorder.running()) break;
        }
        if (!recorder.running()) break;
        if (recorder.dirty() && (flush_ms == 0 || now - recorder.dirty_since_ms() >= flush_ms)) {
            if (!recorder.flush()) break;
        }
        if (delivered != 0) continue;

        // Nothing is ready: wait, at most until the flush is due or until an
        // idle while has passed, and at most a second (a source checks for a
        // removed interface on its timeouts).
        long long timeout = 1000;
        if (recorder.dirty()) {
            const long long due = recorder.dirty_since_ms() + flush_ms - now;
            timeout = due < idle_ms ? due : idle_ms;
        }
        if (options.stop_seconds != 0) {
            const long long left = started_ms + options.stop_seconds * 1000 - now;
            if (left < timeout) timeout = left;
        }
        if (timeout < 0) timeout = 0;
        for (std::size_t i = 0; i < all.size(); ++i)
            ready[i] = {source_fd(all[i]), POLLIN, 0};
        const timespec wait = {static_cast<time_t>(timeout / 1000), static_cast<long>(timeout % 1000) * 1000000};
        const int n = ppoll(ready, all.size(), &wait, &while_waiting);
        if (n < 0 && errno != EINTR) {
            say("waiting for packets: %s", std::strerror(errno));
            recorder.end(Ending::failed, EX_OSERR);
            break;
        }
        if (n == 0 && recorder.dirty() && !recorder.flush()) break; // idle
    }

    // A stop: what the kernel has already received is still recorded.
    if (recorder.running()) {
        recorder.set_now(monotonic_ms());
        for (packet_source *source : all) {
            while (recorder.running()) {
                const std::size_t allowance = recorder.allowance();
                const long n = source_finish(source, &Recorder::deliver, &recorder, allowance);
                // Fewer than the allowance does not mean the source is empty
                // (the ring's last block may come only with the next call, and
                // recvmmsg reads a bounded number of rounds): only 0 does.
                if (n <= 0) break;
            }
        }
        recorder.end(Ending::done, EX_OK);
    }
    recorder.finish();

    std::uint64_t dropped_total = 0;
    bool counts_known = true;
    for (packet_source *source : all) {
        std::uint64_t received = 0, dropped = 0;
        if (source_stats(source, &received, &dropped)) {
            dropped_total += dropped;
        } else {
            counts_known = false;
        }
    }
    recorder.summary(dropped_total, counts_known);
    return recorder.status();
}

} // namespace

int main(int argc, char **argv) {
    Options options;
    if (int status = parse_options(argc, argv, &options); status != 0) return status < 0 ? EX_OK : status;
    return capture(options);
}
