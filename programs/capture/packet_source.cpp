// SPDX-License-Identifier: BSD-2-Clause
#include "packet_source.h"

#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if_arp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

#include "memory.h"

// Packet times from the socket (SCM_TIMESTAMP) and the clock count past
// 2038 only with a 64-bit time_t: on 32-bit glibc, _TIME_BITS=64 (2.34 and
// later), which the build sets.
static_assert(sizeof(std::time_t) == 8, "a 64-bit time_t");

namespace {

// The smallest ring block; a larger one when a frame of the snap length
// needs it. Blocks of this size keep wakeups few (one per some 1700 small
// packets) while the ring still has enough of them that the one being read
// holds back little of it from the kernel.
constexpr std::uint32_t kMinBlockBytes = 256u << 10;
constexpr std::uint32_t kMinBlocks = 4;
// What a frame of a full-sized packet needs in a block besides its data:
// the block's own header, the frame header with its sockaddr_ll, alignment.
constexpr std::uint32_t kFrameOverhead = 256;
// A nominal frame size for tpacket_req3, which V3 does not use beyond its
// own checks: frames are packed in the block at their real lengths.
constexpr std::uint32_t kNominalFrameBytes = 2048;
// A VLAN tag the kernel has taken out of a frame (802.1Q: TPID and TCI).
constexpr std::uint32_t kVlanTagBytes = 4;
// The batch of one recvmmsg call without the ring: at most this many
// packets, and at most kRecvBatchBytes of buffers.
constexpr unsigned kRecvBatch = 64;
constexpr std::size_t kRecvBatchBytes = 1u << 20;
// Where a ring frame's sockaddr_ll starts (TPACKET_ALIGN, without its
// signed arithmetic), and where its room for the packet can start at the
// earliest.
constexpr std::size_t kFrameAddressOffset = (sizeof(tpacket3_hdr) + TPACKET_ALIGNMENT - 1) & ~std::size_t{TPACKET_ALIGNMENT - 1};
constexpr std::size_t kFrameHeaderBytes = kFrameAddressOffset + sizeof(sockaddr_ll);

// Older kernels mark a valid VLAN tag only by a nonzero TCI.
#ifndef TP_STATUS_VLAN_VALID
#define TP_STATUS_VLAN_VALID (1 << 4)
#endif
#ifndef TP_STATUS_VLAN_TPID_VALID
#define TP_STATUS_VLAN_TPID_VALID (1 << 6)
#endif

struct receive_slot {
    sockaddr_ll from;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timeval)) + CMSG_SPACE(sizeof(tpacket_auxdata))];
};

} // namespace

struct packet_source {
    int fd = -1;
    source_interface bound{};
    std::uint32_t snap_length = 0;
    bool promiscuous = false;
    bool detached = false;
    bool down = false;
    bool gone = false;
    std::uint64_t received = 0;
    std::uint64_t dropped = 0;

    // The ring: block_count blocks of block_size bytes, read in order.
    std::uint8_t *ring = nullptr;
    std::size_t ring_bytes = 0;
    std::uint32_t block_size = 0;
    std::uint32_t block_count = 0;
    std::uint32_t block_index = 0;    // the next block to read, or the one being read
    std::uint32_t frames_left = 0;    // in the block being read
    std::uint8_t *next_frame = nullptr; // null: no block being read

    // Without the ring: buffers for one recvmmsg batch, each with
    // kVlanTagBytes of room in front for a tag put back.
    int deferred_error = 0;
    unsigned batch = 0;
    std::uint32_t slot_bytes = 0;
    malloc_ptr<std::uint8_t[]> buffers;
    malloc_ptr<receive_slot[]> slots;
    malloc_ptr<mmsghdr[]> messages;
    malloc_ptr<iovec[]> iovecs;
};

namespace {

// A source lives in memory from malloc, as everything in the program does
// (it has no operator new or delete).
packet_source *new_source() {
    void *memory = std::malloc(sizeof(packet_source));
    return memory != nullptr ? ::new (memory) packet_source : nullptr;
}

// Frees the memory of a source; its socket and ring are source_close's.
struct source_memory {
    void operator()(packet_source *source) const {
        source->~packet_source();
        std::free(source);
    }
};

std::uint32_t load_status(const volatile std::uint32_t *status) {
    return __atomic_load_n(const_cast<const std::uint32_t *>(status), __ATOMIC_ACQUIRE);
}
void store_status(volatile std::uint32_t *status, std::uint32_t value) {
    __atomic_store_n(const_cast<std::uint32_t *>(status), value, __ATOMIC_RELEASE);
}

std::uint32_t round_up_power_of_two(std::uint32_t value) {
    std::uint32_t power = 1;
    while (power < value)
        power <<= 1;
    return power;
}

void copy_name(char (&to)[IF_NAMESIZE], const char *from) {
    std::snprintf(to, sizeof to, "%s", from);
}

// Fills in hardware type and loopback flag of the interface named in *out.
int describe_interface(int fd, source_interface *out) {
    ifreq request{};
    copy_name(request.ifr_name, out->name);
    if (ioctl(fd, SIOCGIFHWADDR, &request) != 0) return errno == ENXIO ? ENODEV : errno;
    out->hardware_type = request.ifr_hwaddr.sa_family;
    if (ioctl(fd, SIOCGIFFLAGS, &request) != 0) return errno == ENXIO ? ENODEV : errno;
    out->loopback = (request.ifr_flags & IFF_LOOPBACK) != 0;
    return 0;
}

int bind_to(int fd, int ifindex, std::uint16_t protocol) {
    sockaddr_ll address{};
    address.sll_family = AF_PACKET;
    address.sll_protocol = htons(protocol);
    address.sll_ifindex = ifindex;
    return bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0 ? 0 : errno;
}

// Sets up the ring of about buffer_bytes. 0, or the errno of the step that
// failed (the caller then reads without it).
int set_up_ring(packet_source *source, std::uint32_t buffer_bytes) {
    const int version = TPACKET_V3;
    if (setsockopt(source->fd, SOL_PACKET, PACKET_VERSION, &version, sizeof version) != 0) return errno;
    const long page = sysconf(_SC_PAGESIZE);
    std::uint32_t block_size = round_up_power_of_two(source->snap_length + kFrameOverhead);
    if (block_size < kMinBlockBytes) block_size = kMinBlockBytes;
    if (page > 0 && block_size < static_cast<std::uint32_t>(page)) block_size = static_cast<std::uint32_t>(page);
    std::uint32_t block_count = buffer_bytes / block_size;
    if (block_count < kMinBlocks) block_count = kMinBlocks;
    // Less memory than asked may be all there is: halve the ring down to
    // its smallest before giving up on it.
    int error = 0;
    for (;;) {
        tpacket_req3 request{};
        request.tp_block_size = block_size;
        request.tp_block_nr = block_count;
        request.tp_frame_size = kNominalFrameBytes;
        request.tp_frame_nr = block_size / kNominalFrameBytes * block_count;
        request.tp_retire_blk_tov = kRetireTimeoutMs;
        if (setsockopt(source->fd, SOL_PACKET, PACKET_RX_RING, &request, sizeof request) == 0) {
            const std::size_t bytes = static_cast<std::size_t>(block_size) * block_count;
            void *ring = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, source->fd, 0);
            if (ring != MAP_FAILED) {
                source->ring = static_cast<std::uint8_t *>(ring);
                source->ring_bytes = bytes;
                source->block_size = block_size;
                source->block_count = block_count;
                return 0;
            }
            error = errno;
            tpacket_req3 none{};
            setsockopt(source->fd, SOL_PACKET, PACKET_RX_RING, &none, sizeof none);
        } else {
            error = errno;
        }
        if (error != ENOMEM || block_count <= 2) return error;
        block_count /= 2;
    }
}

int set_up_receive_buffers(packet_source *source, std::uint32_t buffer_bytes) {
    // Beyond net.core.rmem_max only with CAP_NET_ADMIN.
    const int size = static_cast<int>(buffer_bytes > 0x7fffffffu ? 0x7fffffffu : buffer_bytes);
    if (setsockopt(source->fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0 &&
        setsockopt(source->fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size) != 0)
        return errno;
    const int on = 1;
    if (setsockopt(source->fd, SOL_SOCKET, SO_TIMESTAMP, &on, sizeof on) != 0) return errno;
    // Where the kernel (or an emulator) cannot tell a VLAN tag it took out,
    // frames are recorded without it.
    setsockopt(source->fd, SOL_PACKET, PACKET_AUXDATA, &on, sizeof on);
    source->slot_bytes = (source->snap_length + kVlanTagBytes + 7) & ~7u;
    std::size_t batch = kRecvBatchBytes / source->slot_bytes;
    if (batch > kRecvBatch) batch = kRecvBatch;
    if (batch == 0) batch = 1;
    source->batch = static_cast<unsigned>(batch);
    source->buffers.reset(allocate_zeroed<std::uint8_t>(batch * source->slot_bytes));
    source->slots.reset(allocate_zeroed<receive_slot>(batch));
    source->messages.reset(allocate_zeroed<mmsghdr>(batch));
    source->iovecs.reset(allocate_zeroed<iovec>(batch));
    if (!source->buffers || !source->slots || !source->messages || !source->iovecs) return ENOMEM;
    return 0;
}

// Puts a VLAN tag the kernel took out of an Ethernet frame back in after
// the two addresses, as it was on the wire: the addresses move kVlanTagBytes
// towards the front, into room the caller guarantees is there.
void put_back_vlan_tag(source_packet *packet, std::uint8_t *frame, std::uint16_t tpid, std::uint16_t tci,
                       std::uint32_t snap_length) {
    constexpr std::uint32_t kAddressBytes = 12;
    if (packet->captured_length < kAddressBytes) return;
    std::uint8_t *moved = frame - kVlanTagBytes;
    std::memmove(moved, frame, kAddressBytes);
    moved[12] = static_cast<std::uint8_t>(tpid >> 8);
    moved[13] = static_cast<std::uint8_t>(tpid);
    moved[14] = static_cast<std::uint8_t>(tci >> 8);
    moved[15] = static_cast<std::uint8_t>(tci);
    packet->data = moved;
    packet->captured_length += kVlanTagBytes;
    if (packet->captured_length > snap_length) packet->captured_length = snap_length;
    packet->original_length += kVlanTagBytes;
}

// What an error of the socket means: the kernel reports ENETDOWN both when
// the interface goes down and when it is removed, and tells them apart by
// the socket's binding, which it sets to index -1 for an interface gone.
long classify_error(packet_source *source, int error) {
    if (source->gone) return -ENODEV;
    if (error != 0 && error != ENETDOWN && error != ENODEV && error != ENXIO) return -error;
    if (error == 0 && !source->down) return 0;
    sockaddr_ll address{};
    socklen_t address_length = sizeof address;
    if (getsockname(source->fd, reinterpret_cast<sockaddr *>(&address), &address_length) != 0) return -errno;
    if (address.sll_ifindex != source->bound.ifindex) {
        source->gone = true;
        return -ENODEV;
    }
    if (error == 0) return 0; // still down, or up again: nothing new to tell
    source->down = true;
    return -ENETDOWN;
}

// The socket's pending error, read (and so cleared), as classify_error.
long pending_error(packet_source *source) {
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(source->fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return -errno;
    return classify_error(source, error);
}

long dispatch_ring(packet_source *source, source_deliver deliver, void *ctx, std::size_t max_packets) {
    std::size_t count = 0;
    std::uint32_t blocks_read = 0;
    while (max_packets == 0 || count < max_packets) {
        auto *block = reinterpret_cast<tpacket_block_desc *>(source->ring + static_cast<std::size_t>(source->block_index) *
                                                                                 source->block_size);
        if (source->next_frame == nullptr) {
            if (blocks_read == source->block_count) break;
            if ((load_status(&block->hdr.bh1.block_status) & TP_STATUS_USER) == 0) break;
            source->frames_left = block->hdr.bh1.num_pkts;
            source->next_frame = reinterpret_cast<std::uint8_t *>(block) + block->hdr.bh1.offset_to_first_pkt;
            ++blocks_read;
        }
        while (source->frames_left > 0 && (max_packets == 0 || count < max_packets)) {
            auto *header = reinterpret_cast<tpacket3_hdr *>(source->next_frame);
            const auto *from = reinterpret_cast<const sockaddr_ll *>(source->next_frame + kFrameAddressOffset);
            std::uint8_t *frame = source->next_frame + header->tp_mac;
            source_packet packet;
            packet.data = frame;
            packet.captured_length = header->tp_snaplen < source->snap_length ? header->tp_snaplen : source->snap_length;
            packet.original_length = header->tp_len;
            packet.ts_sec = header->tp_sec;
            packet.ts_usec = header->tp_nsec / 1000;
            packet.ifindex = from->sll_ifindex;
            packet.packet_type = from->sll_pkttype;
            packet.hardware_type = from->sll_hatype;
            const std::uint32_t status = header->tp_status;
            if (packet.hardware_type == ARPHRD_ETHER &&
                ((status & TP_STATUS_VLAN_VALID) != 0 || header->hv1.tp_vlan_tci != 0) &&
                header->tp_mac >= kFrameHeaderBytes + kVlanTagBytes) {
                const std::uint16_t tpid = (status & TP_STATUS_VLAN_TPID_VALID) != 0
                                               ? static_cast<std::uint16_t>(header->hv1.tp_vlan_tpid)
                                               : static_cast<std::uint16_t>(ETH_P_8021Q);
                put_back_vlan_tag(&packet, frame, tpid, static_cast<std::uint16_t>(header->hv1.tp_vlan_tci),
                                  source->snap_length);
            }
            source->next_frame += header->tp_next_offset;
            --source->frames_left;
            ++count;
            deliver(ctx, packet);
        }
        if (source->frames_left == 0) {
            store_status(&block->hdr.bh1.block_status, TP_STATUS_KERNEL);
            source->next_frame = nullptr;
            source->block_index = (source->block_index + 1) % source->block_count;
        }
    }
    return static_cast<long>(count);
}

long dispatch_recv(packet_source *source, source_deliver deliver, void *ctx, std::size_t max_packets) {
    if (int error = source->deferred_error) {
        source->deferred_error = 0;
        return classify_error(source, error);
    }
    std::size_t count = 0;
    for (unsigned rounds = 0; rounds < 64 && (max_packets == 0 || count < max_packets); ++rounds) {
        unsigned batch = source->batch;
        if (max_packets != 0 && max_packets - count < batch) batch = static_cast<unsigned>(max_packets - count);
        for (unsigned i = 0; i < batch; ++i) {
            source->iovecs[i] = {source->buffers.get() + static_cast<std::size_t>(i) * source->slot_bytes + kVlanTagBytes,
                                 source->snap_length};
            msghdr &message = source->messages[i].msg_hdr;
            message = msghdr{};
            message.msg_name = &source->slots[i].from;
            message.msg_namelen = sizeof source->slots[i].from;
            message.msg_iov = &source->iovecs[i];
            message.msg_iovlen = 1;
            message.msg_control = source->slots[i].control;
            message.msg_controllen = sizeof source->slots[i].control;
        }
        // MSG_TRUNC: each message's length is the one on the wire, even when
        // the buffer kept less.
        const int received = recvmmsg(source->fd, source->messages.get(), batch, MSG_DONTWAIT | MSG_TRUNC, nullptr);
        if (received < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) break;
            if (count > 0) { // reading it cleared it: report it on the next call
                source->deferred_error = errno;
                break;
            }
            return classify_error(source, errno);
        }
        for (unsigned i = 0; i < static_cast<unsigned>(received); ++i) {
            const msghdr &message = source->messages[i].msg_hdr;
            const sockaddr_ll &from = source->slots[i].from;
            std::uint8_t *frame = static_cast<std::uint8_t *>(source->iovecs[i].iov_base);
            source_packet packet;
            packet.data = frame;
            packet.original_length = source->messages[i].msg_len;
            packet.captured_length = packet.original_length < source->snap_length ? packet.original_length
                                                                                    : source->snap_length;
            packet.ts_sec = 0;
            packet.ts_usec = 0;
            packet.ifindex = from.sll_ifindex;
            packet.packet_type = from.sll_pkttype;
            packet.hardware_type = from.sll_hatype;
            bool stamped = false;
            const tpacket_auxdata *aux = nullptr;
            tpacket_auxdata aux_copy;
            for (cmsghdr *c = CMSG_FIRSTHDR(&message); c != nullptr;
                 c = CMSG_NXTHDR(const_cast<msghdr *>(&message), c)) {
                if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMP) {
                    timeval stamp;
                    std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
                    packet.ts_sec = stamp.tv_sec;
                    packet.ts_usec = static_cast<std::uint32_t>(stamp.tv_usec);
                    stamped = true;
                } else if (c->cmsg_level == SOL_PACKET && c->cmsg_type == PACKET_AUXDATA) {
                    std::memcpy(&aux_copy, CMSG_DATA(c), sizeof aux_copy);
                    aux = &aux_copy;
                }
            }
            if (!stamped) {
                timespec now{};
                clock_gettime(CLOCK_REALTIME, &now);
                packet.ts_sec = now.tv_sec;
                packet.ts_usec = static_cast<std::uint32_t>(now.tv_nsec / 1000);
            }
            if (aux != nullptr && packet.hardware_type == ARPHRD_ETHER &&
                ((aux->tp_status & TP_STATUS_VLAN_VALID) != 0 || aux->tp_vlan_tci != 0)) {
                const std::uint16_t tpid = (aux->tp_status & TP_STATUS_VLAN_TPID_VALID) != 0
                                               ? aux->tp_vlan_tpid
                                               : static_cast<std::uint16_t>(ETH_P_8021Q);
                put_back_vlan_tag(&packet, frame, tpid, aux->tp_vlan_tci, source->snap_length);
            }
            ++count;
            deliver(ctx, packet);
        }
        if (static_cast<unsigned>(received) < batch) break;
    }
    return static_cast<long>(count);
}

} // namespace

int source_open(const source_options &options, packet_source **out) {
    if (options.interface == nullptr || options.snap_length == 0 || options.snap_length > kMaxSnapLength)
        return EINVAL;
    std::unique_ptr<packet_source, source_memory> source(new_source());
    if (!source) return ENOMEM;
    source->snap_length = options.snap_length;
    const bool any = std::strcmp(options.interface, "any") == 0;
    if (any) {
        copy_name(source->bound.name, "any");
        source->bound.hardware_type = ARPHRD_VOID;
    } else {
        // 0 also for a name too long to exist.
        const unsigned index = if_nametoindex(options.interface);
        if (index == 0) return ENODEV;
        source->bound.ifindex = static_cast<int>(index);
        copy_name(source->bound.name, options.interface);
    }

    // Protocol 0: the socket receives nothing until it is bound below, so
    // no packet arrives before the filter is in place, nor from another
    // interface than the one asked for.
    source->fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0);
    if (source->fd < 0) return errno;
    auto fail = [&source](int error) {
        source_close(source.release());
        return error;
    };
    if (!any) {
        if (int error = describe_interface(source->fd, &source->bound)) return fail(error);
    }
    if (options.filter != nullptr &&
        setsockopt(source->fd, SOL_SOCKET, SO_ATTACH_FILTER, options.filter, sizeof *options.filter) != 0)
        return fail(errno);
    const std::uint32_t buffer_bytes = options.buffer_bytes != 0 ? options.buffer_bytes : kDefaultBufferBytes;
    if (!options.use_ring || set_up_ring(source.get(), buffer_bytes) != 0) {
        // A socket that refused the ring may keep TPACKET_V3 (whose
        // statistics differ): start again on a plain one.
        if (source->ring == nullptr && options.use_ring) {
            close(source->fd);
            source->fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0);
            if (source->fd < 0) return fail(errno);
            if (options.filter != nullptr &&
                setsockopt(source->fd, SOL_SOCKET, SO_ATTACH_FILTER, options.filter, sizeof *options.filter) != 0)
                return fail(errno);
        }
        if (int error = set_up_receive_buffers(source.get(), buffer_bytes)) return fail(error);
    }
    if (int error = bind_to(source->fd, source->bound.ifindex, ETH_P_ALL)) return fail(error);
    if (options.promiscuous && !any) {
        packet_mreq membership{};
        membership.mr_ifindex = source->bound.ifindex;
        membership.mr_type = PACKET_MR_PROMISC;
        if (setsockopt(source->fd, SOL_PACKET, PACKET_ADD_MEMBERSHIP, &membership, sizeof membership) == 0)
            source->promiscuous = true;
        else if (errno != ENOPROTOOPT) // what qemu-user answers: it does not pass the option on
            return fail(errno);
    }
    *out = source.release();
    return 0;
}

const sock_fprog *source_take_nothing() {
    static sock_filter take_nothing = BPF_STMT(BPF_RET | BPF_K, 0);
    static const sock_fprog program = {1, &take_nothing};
    return &program;
}

int source_set_filter(packet_source *source, const sock_fprog *filter) {
    if (source->detached || filter == nullptr) return EINVAL;
    return setsockopt(source->fd, SOL_SOCKET, SO_ATTACH_FILTER, filter, sizeof *filter) == 0 ? 0 : errno;
}

int source_fd(const packet_source *source) {
    return source->fd;
}

long source_dispatch(packet_source *source, source_deliver deliver, void *ctx, std::size_t max_packets) {
    const long count = source->ring != nullptr ? dispatch_ring(source, deliver, ctx, max_packets)
                                               : dispatch_recv(source, deliver, ctx, max_packets);
    // Packets after an ENETDOWN do not show the interface up again: they may
    // have waited in the ring since before it went down. So a source once
    // down keeps checking its binding when idle, which is how a removal that
    // follows shows (the kernel reports no second error for it).
    if (count != 0) return count;
    return pending_error(source);
}

long source_finish(packet_source *source, source_deliver deliver, void *ctx, std::size_t max_packets) {
    if (!source->detached) {
        // A filter that takes nothing: the socket keeps what it has and
        // receives no more. (Binding to protocol 0 would not do: the kernel
        // reads it as "the protocol bound before".)
        if (setsockopt(source->fd, SOL_SOCKET, SO_ATTACH_FILTER, source_take_nothing(), sizeof(sock_fprog)) != 0)
            return -errno;
        source->detached = true;
    }
    if (source->ring == nullptr) {
        const long count = dispatch_recv(source, deliver, ctx, max_packets);
        return count < 0 && (count == -ENETDOWN || count == -ENODEV) ? 0 : count;
    }
    // The block the kernel was filling is handed over by its retire timer,
    // which may need two periods to find it idle.
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        const long count = dispatch_ring(source, deliver, ctx, max_packets);
        if (count != 0) return count;
        const auto *block = reinterpret_cast<const tpacket_block_desc *>(
            source->ring + static_cast<std::size_t>(source->block_index) * source->block_size);
        // The block after the last one read is the kernel's current one:
        // with no packet in it there is nothing left.
        if ((load_status(&block->hdr.bh1.block_status) & TP_STATUS_USER) == 0 && block->hdr.bh1.num_pkts == 0)
            return 0;
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const long long waited_ms = (now.tv_sec - start.tv_sec) * 1000LL + (now.tv_nsec - start.tv_nsec) / 1000000;
        if (waited_ms > 2 * static_cast<long long>(kRetireTimeoutMs) + 50) return 0;
        pollfd ready = {source->fd, POLLIN, 0};
        poll(&ready, 1, 10);
    }
}

bool source_stats(packet_source *source, std::uint64_t *received, std::uint64_t *dropped) {
    // Both layouts start with the same two counts; the kernel fills the one
    // of the socket's version and resets its counts with each read.
    tpacket_stats_v3 stats{};
    socklen_t length = sizeof stats;
    const bool ok = getsockopt(source->fd, SOL_PACKET, PACKET_STATISTICS, &stats, &length) == 0;
    if (ok) {
        source->received += stats.tp_packets;
        source->dropped += stats.tp_drops;
    }
    *received = source->received;
    *dropped = source->dropped;
    return ok;
}

const source_interface &source_bound_interface(const packet_source *source) {
    return source->bound;
}

int source_lookup_interface(const packet_source *source, int ifindex, source_interface *out) {
    source_interface found{};
    found.ifindex = ifindex;
    ifreq request{};
    request.ifr_ifindex = ifindex;
    if (ioctl(source->fd, SIOCGIFNAME, &request) != 0) return errno == ENXIO ? ENODEV : errno;
    copy_name(found.name, request.ifr_name);
    if (int error = describe_interface(source->fd, &found)) return error;
    *out = found;
    return 0;
}

bool source_uses_ring(const packet_source *source) {
    return source->ring != nullptr;
}

bool source_promiscuous(const packet_source *source) {
    return source->promiscuous;
}

void source_close(packet_source *source) {
    if (source == nullptr) return;
    if (source->promiscuous) {
        // Closing the socket also ends its membership; said here so that an
        // open interface leaves promiscuous mode even if the close is late.
        packet_mreq membership{};
        membership.mr_ifindex = source->bound.ifindex;
        membership.mr_type = PACKET_MR_PROMISC;
        setsockopt(source->fd, SOL_PACKET, PACKET_DROP_MEMBERSHIP, &membership, sizeof membership);
    }
    if (source->ring != nullptr) munmap(source->ring, source->ring_bytes);
    if (source->fd >= 0) close(source->fd);
    source_memory()(source);
}
