// SPDX-License-Identifier: BSD-2-Clause
// The recorder's receive path: one packet socket (AF_PACKET, SOCK_RAW) on an
// interface, or on all of them ("any"), read through the kernel's
// memory-mapped ring (TPACKET_V3), or with recvmmsg where the ring cannot be
// set up (kernels before 3.2, or too little memory for it).
//
//   source_options options;
//   options.interface = "eth0";
//   packet_source *source;
//   if (int error = source_open(options, &source)) ...  // EPERM without CAP_NET_RAW, ENODEV, ...
//   pollfd ready = {source_fd(source), POLLIN, 0};
//   while (poll(&ready, 1, 1000) >= 0) {             // wakes with the timeout too
//       long n = source_dispatch(source, deliver, &recorder, 0);
//       if (n == -ENODEV) break;                      // the interface is gone
//       if (n == -ENETDOWN) continue;                 // down: keep waiting, it may come back
//       ...
//   }
//   source_finish(source, deliver, &recorder, 0);      // on a stop: what is already queued
//   source_stats(source, &received, &dropped);
//   source_close(source);
//
// The ring is made of blocks that the kernel fills one after the other and
// hands over whole: when one is full, or when it has held packets for the
// retire timeout (kRetireTimeoutMs), so a packet is ready at most that long
// after it arrived, and a busy recorder wakes once per block, not per packet.
//
// One thread at a time per source; a source_packet's data is valid only
// during the deliver call (it points into the ring).
#ifndef TINYPCAPNG_PROGRAMS_PACKET_SOURCE_H
#define TINYPCAPNG_PROGRAMS_PACKET_SOURCE_H

#include <linux/filter.h>
#include <net/if.h>

#include <cstddef>
#include <cstdint>

// How long a ring block with packets in it waits for more before the kernel
// hands it over: bounds the delay from a packet's arrival to its delivery.
constexpr unsigned kRetireTimeoutMs = 100;
// The largest snap length, and the default: tcpdump's and dumpcap's.
constexpr std::uint32_t kMaxSnapLength = 262144;
// The kernel buffer when source_options::buffer_bytes is 0.
constexpr std::uint32_t kDefaultBufferBytes = 4u << 20;

struct source_options {
    const char *interface = nullptr;  // a name, or "any" for every interface
    bool promiscuous = true;          // not for "any", which stays out of promiscuous mode
    std::uint32_t snap_length = kMaxSnapLength; // 1 .. kMaxSnapLength: bytes kept of each packet
    std::uint32_t buffer_bytes = 0;   // the ring's size (-B), or SO_RCVBUF without the ring; 0: the default
    const sock_fprog *filter = nullptr; // classic BPF, attached before any packet is received; may be null
    bool use_ring = true;             // false: recvmmsg on a plain socket, as when the ring is missing
};

struct source_packet {
    const std::uint8_t *data;
    std::uint32_t captured_length;   // at most the snap length
    std::uint32_t original_length;   // on the wire
    std::int64_t ts_sec;             // seconds since 1970 (the ring's tp_sec is a u32: to 2106)
    std::uint32_t ts_usec;
    int ifindex;                     // the interface it was seen on (for "any", each its own)
    std::uint8_t packet_type;        // PACKET_HOST, PACKET_OUTGOING, ... (linux/if_packet.h)
    std::uint16_t hardware_type;     // ARPHRD_* of that interface (net/if_arp.h)
};

// An interface as the kernel names it.
struct source_interface {
    int ifindex;                 // 0 for "any"
    char name[IF_NAMESIZE];
    std::uint16_t hardware_type; // ARPHRD_*; ARPHRD_VOID for "any"
    bool loopback;               // IFF_LOOPBACK: the kernel shows each packet twice (leaving, arriving)
};

struct packet_source;

using source_deliver = void (*)(void *ctx, const source_packet &packet);

// Opens a source on options.interface: the socket is bound, the filter
// attached and the interface in promiscuous mode when this returns 0.
// @return 0, or an errno value: EPERM or EACCES without CAP_NET_RAW, ENODEV
//         for an interface that does not exist, EINVAL for a snap length out
//         of range or a filter program the kernel refuses, ENOMEM, or what
//         the socket calls failed with. *out is set only on success.
int source_open(const source_options &options, packet_source **out);

// A filter that takes no packet: to open a source with when its filter
// depends on the interface (its link type), which source_bound_interface
// tells once it is open; source_set_filter then puts the real one in place,
// and no packet has been received before it.
const sock_fprog *source_take_nothing();

// Replaces the source's filter; the kernel swaps it whole, so each packet
// meets either the one before or this one. Not after source_finish.
// @return 0, or the errno the kernel refused it with (EINVAL).
int source_set_filter(packet_source *source, const sock_fprog *filter);

// The socket to poll() for POLLIN (several sources can be polled at once).
int source_fd(const packet_source *source);

// Delivers the packets ready now, without waiting: at most max_packets
// (0: no limit), at most one ring's worth per call, so that a caller under
// load keeps getting back to its timers and signals.
// @return how many were delivered, or -errno: -ENETDOWN once when the
//         interface has gone down (keep recording: the kernel resumes
//         delivering when it comes up again), -ENODEV when it no longer
//         exists (end the recording); other values are socket failures.
//         While the interface is down the kernel signals nothing more when
//         it is then removed, so call this on the poll timeouts too (about
//         once a second): it checks the socket then.
long source_dispatch(packet_source *source, source_deliver deliver, void *ctx, std::size_t max_packets);

// For a stop: detaches the socket from the interface (nothing more arrives)
// and delivers what was received before, as source_dispatch does; waits at
// most about twice kRetireTimeoutMs for the ring's last block. Call it until
// it returns 0 (fewer than max_packets does not mean nothing is left), or stop
// when the caller has enough.
long source_finish(packet_source *source, source_deliver deliver, void *ctx, std::size_t max_packets);

// Cumulative kernel counts since the open: packets that passed the filter
// (those dropped included, as tcpdump's "received by filter") and packets
// dropped for want of room in the ring or buffer. False when the kernel
// does not say (the counts then stay as they were).
bool source_stats(packet_source *source, std::uint64_t *received, std::uint64_t *dropped);

// The interface the source is bound to: for "any", ifindex 0, the name "any"
// and ARPHRD_VOID (each packet carries its own interface).
const source_interface &source_bound_interface(const packet_source *source);

// Looks up an interface by index, for the interface block of a packet seen
// on "any". @return 0, or ENODEV when no interface has that index now.
int source_lookup_interface(const packet_source *source, int ifindex, source_interface *out);

// True when the source reads the memory-mapped ring, false with recvmmsg.
bool source_uses_ring(const packet_source *source);

// True when the source put its interface in promiscuous mode. False when
// not asked to, for "any", and under an emulator that does not pass the
// request on (qemu-user), where the source opens without it.
bool source_promiscuous(const packet_source *source);

// Closes the socket, unmaps the ring, leaves promiscuous mode. Null is ignored.
void source_close(packet_source *source);

#endif // TINYPCAPNG_PROGRAMS_PACKET_SOURCE_H
