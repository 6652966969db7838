// SPDX-License-Identifier: BSD-2-Clause
// tinypcapng-capture: records the traffic of one network interface into pcapng files.
//
//   tinypcapng-capture -i INTERFACE -w PREFIX [-C BYTES] [-c COUNT] [-s SNAPLEN] [-L]
//
//   -i  the interface to record (lo, eth0, ...)
//   -w  files are PREFIX-000.pcapng, PREFIX-001.pcapng, ...
//   -C  start the next file once a file has reached BYTES (a suffix k or M
//       means KiB or MiB; default 64M, at most 2000000000)
//   -c  stop after COUNT packets (default: until SIGINT or SIGTERM)
//   -s  keep at most SNAPLEN bytes of each packet (default and at most 262144)
//   -L  on a loopback interface, record both copies of every packet
//
// Each file starts with its own section header and interface block, so every
// file reads on its own. A file is checked with pcapng_file_size_exceeds_limit
// before each packet: once it has reached the limit, the packet goes to the
// next file, so a file passes the limit by less than one packet block and no
// empty file is left behind.
//
// The packet socket (AF_PACKET) sees both directions; the direction written
// comes from the kernel's packet type: PACKET_OUTGOING is outbound, packets
// for this host, broadcast, multicast and (in promiscuous mode, which this
// program does not enable) for other hosts are inbound. On a loopback
// interface the kernel shows every packet twice, once leaving and once
// arriving; like tcpdump, capture keeps only the arriving (inbound) copy,
// unless -L asks for both.
//
// SIGINT or SIGTERM stops it cleanly: the socket is detached from the
// interface, the packets the kernel had already queued are written, and the
// file is flushed and closed. The file is also flushed whenever the socket's
// queue runs dry, so an idle capture has its packets on disk.
//
// Needs CAP_NET_RAW (root, or `setcap cap_net_raw+ep tinypcapng-capture`).
// Exit status: 0 when stopped by a signal or -c; 64 for a usage error, 66 for
// an unknown interface, 69 for a link type it does not record, 71 for a
// socket error, 73 when a file cannot be created, 74 when a write fails,
// 77 without CAP_NET_RAW.
#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sysexits.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "tinypcapng.hpp"

namespace {

constexpr std::uint32_t kMaxSnapLength = 262144;
// Below INT32_MAX by more than the longest packet block, so the size check
// always starts a new file before the library would refuse a block.
constexpr long long kMaxFileLimit = 2000000000;
constexpr int kLinkTypeEthernet = 1;
constexpr int kLinkTypeRaw = 101; // bare IPv4/IPv6, as tun devices deliver
constexpr int kLinkTypeRadiotap = 127;

volatile sig_atomic_t stop_requested = 0;
extern "C" void request_stop(int) {
    stop_requested = 1;
}

struct Options {
    const char *interface = nullptr;
    const char *prefix = nullptr;
    std::int32_t file_limit = 64 << 20;
    unsigned long long count = 0; // 0: no limit
    std::uint32_t snap_length = kMaxSnapLength;
    bool both_loopback_copies = false;
};

int usage() {
    std::fprintf(stderr, "usage: tinypcapng-capture -i INTERFACE -w PREFIX [-C BYTES] [-c COUNT] [-s SNAPLEN] [-L]\n");
    return EX_USAGE;
}

// A whole decimal number in [low, high], with an optional k or M suffix.
bool parse_number(const char *text, long long low, long long high, bool suffixes, long long *out) {
    char *end = nullptr;
    errno = 0;
    long long value = std::strtoll(text, &end, 10);
    if (end == text || errno != 0) return false;
    long long scale = 1;
    if (suffixes && (*end == 'k' || *end == 'K')) {
        scale = 1024;
        ++end;
    } else if (suffixes && (*end == 'm' || *end == 'M')) {
        scale = 1024 * 1024;
        ++end;
    }
    if (*end != '\0' || value < low || value > high / scale) return false;
    *out = value * scale;
    return true;
}

bool parse_options(int argc, char **argv, Options *options) {
    int opt;
    long long value;
    while ((opt = getopt(argc, argv, "i:w:C:c:s:L")) != -1) {
        switch (opt) {
        case 'i':
            options->interface = optarg;
            break;
        case 'w':
            options->prefix = optarg;
            break;
        case 'C':
            if (!parse_number(optarg, 1, kMaxFileLimit, true, &value)) return false;
            options->file_limit = static_cast<std::int32_t>(value);
            break;
        case 'c':
            if (!parse_number(optarg, 1, LLONG_MAX, false, &value)) return false;
            options->count = static_cast<unsigned long long>(value);
            break;
        case 's':
            if (!parse_number(optarg, 1, kMaxSnapLength, false, &value)) return false;
            options->snap_length = static_cast<std::uint32_t>(value);
            break;
        case 'L':
            options->both_loopback_copies = true;
            break;
        default:
            return false;
        }
    }
    return optind == argc && options->interface != nullptr && options->prefix != nullptr;
}

tinypcapng::direction direction_of(unsigned char packet_type) {
    switch (packet_type) {
    case PACKET_OUTGOING:
        return tinypcapng::direction::outbound;
    case PACKET_HOST:
    case PACKET_BROADCAST:
    case PACKET_MULTICAST:
    case PACKET_OTHERHOST:
        return tinypcapng::direction::inbound;
    default:
        return tinypcapng::direction::unknown;
    }
}

// The pcapng link type of what a SOCK_RAW packet socket delivers for an
// ARPHRD_* hardware type; -1 for those this program does not handle.
int link_type_of(unsigned short hardware_type) {
    switch (hardware_type) {
    case ARPHRD_ETHER:
    case ARPHRD_LOOPBACK:
        return kLinkTypeEthernet; // loopback frames carry a zeroed Ethernet header
    case ARPHRD_NONE:
        return kLinkTypeRaw;
    case ARPHRD_IEEE80211_RADIOTAP:
        return kLinkTypeRadiotap;
    default:
        return -1;
    }
}

// The capture files: the open one, and how to start the next.
class Recorder {
  public:
    Recorder(const Options &options, int link_type) : options_(options), link_type_(link_type) {}

    // Starts the next numbered file with its section and interface blocks.
    int open_next() {
        if (out_ && !out_.flush()) return write_failed();
        std::snprintf(path_, sizeof path_, "%s-%03u.pcapng", options_.prefix, files_);
        tinypcapng::writer next(path_);
        if (!next) {
            std::fprintf(stderr, "tinypcapng-capture: cannot create %s: %s\n", path_, std::strerror(errno));
            return EX_CANTCREAT;
        }
        out_ = std::move(next); // closes the previous file
        ++files_;
        if (!out_.write_section() ||
            !out_.write_interface(options_.interface, link_type_, options_.snap_length))
            return write_failed();
        return EX_OK;
    }

    int record(const unsigned char *data, const pcapng_packet_header &header, tinypcapng::direction dir) {
        if (out_.size_exceeds(options_.file_limit)) {
            if (int status = open_next(); status != EX_OK) return status;
        }
        if (!out_.write_packet(data, header, dir)) return write_failed();
        ++packets_;
        return EX_OK;
    }

    int flush() { return out_.flush() ? EX_OK : write_failed(); }
    unsigned long long packets() const { return packets_; }
    unsigned files() const { return files_; }
    const char *path() const { return path_; }

  private:
    int write_failed() {
        std::fprintf(stderr, "tinypcapng-capture: writing %s failed: %s\n", path_, std::strerror(errno));
        return EX_IOERR;
    }

    const Options &options_;
    const int link_type_;
    tinypcapng::writer out_;
    unsigned files_ = 0;
    unsigned long long packets_ = 0;
    char path_[PATH_MAX] = "";
};

// Reads every packet already queued on the socket, without waiting, and
// records those wanted. Stops early when the packet count is reached.
int drain(int sock, const Options &options, bool loopback, unsigned char *buffer, Recorder *recorder) {
    for (;;) {
        sockaddr_ll from{};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timeval))];
        iovec iov = {buffer, options.snap_length};
        msghdr message{};
        message.msg_name = &from;
        message.msg_namelen = sizeof from;
        message.msg_iov = &iov;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        // MSG_TRUNC: the length on the wire even when the buffer kept less.
        const ssize_t length = recvmsg(sock, &message, MSG_DONTWAIT | MSG_TRUNC);
        if (length < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) return EX_OK;
            if (errno == EINTR) continue;
            std::fprintf(stderr, "tinypcapng-capture: reading the packet socket: %s\n", std::strerror(errno));
            return EX_OSERR;
        }
        if (loopback && from.sll_pkttype == PACKET_OUTGOING && !options.both_loopback_copies) continue;

        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        pcapng_packet_header header = {static_cast<std::int32_t>(now.tv_sec),
                                       static_cast<std::int32_t>(now.tv_nsec / 1000), 0,
                                       static_cast<std::uint32_t>(length)};
        for (cmsghdr *c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMP) {
                timeval stamp;
                std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
                header.ts_sec = static_cast<std::int32_t>(stamp.tv_sec);
                header.ts_usec = static_cast<std::int32_t>(stamp.tv_usec);
            }
        }
        header.captured_length =
            header.original_length < options.snap_length ? header.original_length : options.snap_length;
        if (int status = recorder->record(buffer, header, direction_of(from.sll_pkttype)); status != EX_OK)
            return status;
        if (options.count != 0 && recorder->packets() == options.count) return EX_OK;
    }
}

// Closes the socket on every way out.
struct Socket {
    const int fd;
    ~Socket() {
        if (fd >= 0) close(fd);
    }
};

int capture(const Options &options) {
    // Protocol 0: the socket receives nothing until it is bound to the
    // interface, so no other interface's packets slip in before that.
    const Socket socket_owner{socket(AF_PACKET, SOCK_RAW, 0)};
    const int sock = socket_owner.fd;
    if (sock < 0) {
        const int error = errno;
        std::fprintf(stderr, "tinypcapng-capture: cannot open a packet socket: %s\n", std::strerror(error));
        if (error == EPERM || error == EACCES) {
            std::fprintf(stderr, "tinypcapng-capture: recording needs CAP_NET_RAW: run it as root, or grant it once "
                                 "with `setcap cap_net_raw+ep tinypcapng-capture`\n");
            return EX_NOPERM;
        }
        return EX_OSERR;
    }
    const unsigned index = if_nametoindex(options.interface); // 0 also for a name too long to exist
    if (index == 0) {
        std::fprintf(stderr, "tinypcapng-capture: no interface named %s\n", options.interface);
        return EX_NOINPUT;
    }
    ifreq request{};
    std::snprintf(request.ifr_name, sizeof request.ifr_name, "%s", options.interface);
    if (ioctl(sock, SIOCGIFFLAGS, &request) != 0) {
        std::fprintf(stderr, "tinypcapng-capture: %s: %s\n", options.interface, std::strerror(errno));
        return EX_OSERR;
    }
    const bool loopback = (request.ifr_flags & IFF_LOOPBACK) != 0;
    if (ioctl(sock, SIOCGIFHWADDR, &request) != 0) {
        std::fprintf(stderr, "tinypcapng-capture: %s: %s\n", options.interface, std::strerror(errno));
        return EX_OSERR;
    }
    const int link_type = link_type_of(request.ifr_hwaddr.sa_family);
    if (link_type < 0) {
        std::fprintf(stderr, "tinypcapng-capture: %s has hardware type %u, which this program does not record\n",
                     options.interface, static_cast<unsigned>(request.ifr_hwaddr.sa_family));
        return EX_UNAVAILABLE;
    }
    const int on = 1;
    sockaddr_ll address{};
    address.sll_family = AF_PACKET;
    address.sll_protocol = htons(ETH_P_ALL);
    address.sll_ifindex = static_cast<int>(index);
    if (setsockopt(sock, SOL_SOCKET, SO_TIMESTAMP, &on, sizeof on) != 0 ||
        bind(sock, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        std::fprintf(stderr, "tinypcapng-capture: binding to %s: %s\n", options.interface, std::strerror(errno));
        return EX_OSERR;
    }

    std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[options.snap_length]);
    if (!buffer) {
        std::fprintf(stderr, "tinypcapng-capture: out of memory\n");
        return EX_OSERR;
    }
    // SIGINT and SIGTERM stay blocked except while waiting in ppoll, so a stop
    // is never missed between the check and the wait. They are caught before
    // the first file is announced: from then on a stop is always clean.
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

    Recorder recorder(options, link_type);
    if (int status = recorder.open_next(); status != EX_OK) return status;
    std::fprintf(stderr, "tinypcapng-capture: recording %s into %s\n", options.interface, recorder.path());

    int status = EX_OK;
    while (status == EX_OK && !stop_requested && (options.count == 0 || recorder.packets() < options.count)) {
        pollfd ready = {sock, POLLIN, 0};
        if (ppoll(&ready, 1, nullptr, &while_waiting) < 0) {
            if (errno == EINTR) continue;
            std::fprintf(stderr, "tinypcapng-capture: waiting for packets: %s\n", std::strerror(errno));
            status = EX_OSERR;
            break;
        }
        status = drain(sock, options, loopback, buffer.get(), &recorder);
        if (status == EX_OK) status = recorder.flush();
    }
    if (status == EX_OK && stop_requested) {
        // Binding to protocol 0 detaches the socket from the interface: nothing
        // more arrives, and what the kernel had queued is still read.
        address.sll_protocol = 0;
        if (bind(sock, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
            std::fprintf(stderr, "tinypcapng-capture: detaching from %s: %s\n", options.interface, std::strerror(errno));
            status = EX_OSERR;
        } else {
            status = drain(sock, options, loopback, buffer.get(), &recorder);
        }
    }
    if (status == EX_OK) status = recorder.flush();

    tpacket_stats stats{};
    socklen_t stats_length = sizeof stats;
    if (getsockopt(sock, SOL_PACKET, PACKET_STATISTICS, &stats, &stats_length) != 0) stats = {};
    std::fprintf(stderr, "tinypcapng-capture: %llu packets in %u file%s, %u dropped by the kernel\n", recorder.packets(),
                 recorder.files(), recorder.files() == 1 ? "" : "s", stats.tp_drops);
    return status;
}

} // namespace

int main(int argc, char **argv) {
    Options options;
    if (!parse_options(argc, argv, &options)) return usage();
    return capture(options);
}
