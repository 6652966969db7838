/* SPDX-License-Identifier: BSD-2-Clause */
/* send_raw: sends exactly COUNT Ethernet frames, each an IPv4 UDP datagram
 * of SIZE payload bytes, out of INTERFACE from THREADS threads, each on its
 * own AF_PACKET socket that bypasses the queueing discipline
 * (PACKET_QDISC_BYPASS) and hands the kernel batches with sendmmsg. RATE
 * packets per second in all (0: as fast as the threads can); it stops by
 * itself after COUNT frames or after SECONDS, whichever comes first.
 *
 *   send_raw INTERFACE DST_MAC SRC_IP DST_IP PORT SIZE COUNT SECONDS THREADS RATE RUN
 *
 * Each payload starts with a tag: "TPBN", RUN (32 bits) and the frame's
 * sequence number (64 bits, 0 .. COUNT-1), all big-endian, so that a reader
 * of a recorded file counts which frames are missing (count_tagged.c). The
 * rest of the payload is 0x5a. SIZE is at least 16 (the tag) and at most
 * 1472 (one Ethernet frame of 1500 bytes).
 *
 * Prints "sent N in S seconds" on standard output; exits 0 when all COUNT
 * were sent, 1 when the time ran out first, 2 on bad arguments or a socket
 * error. For the recorder benchmark: only ever run it inside a network
 * namespace the caller created, on a veth link to another such namespace. */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

enum {
    kBatch = 64,
    kMaxThreads = 64,
    kTagBytes = 16,
    kMaxPayload = 1472,
    kHeaderBytes = 14 + 20 + 8,
};

struct job {
    int ifindex;
    const unsigned char *frame; /* the template, its tag's sequence number still zero */
    size_t frame_length;
    unsigned long long first, end; /* the sequence numbers this thread sends: [first, end) */
    double rate;                   /* packets per second for this thread; 0: flat out */
    double seconds;
    const struct timespec *start;
    unsigned long long sent;
    int failed;
};

static double seconds_since(const struct timespec *start) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)(now.tv_sec - start->tv_sec) + (double)(now.tv_nsec - start->tv_nsec) / 1e9;
}

static int parse(const char *text, unsigned long long low, unsigned long long high, unsigned long long *out) {
    char *end = NULL;
    errno = 0;
    unsigned long long value = strtoull(text, &end, 10);
    if (end == text || *end != '\0' || errno != 0 || value < low || value > high || text[0] == '-') return 0;
    *out = value;
    return 1;
}

static void put_be16(unsigned char *p, unsigned v) {
    p[0] = (unsigned char)(v >> 8);
    p[1] = (unsigned char)v;
}

static void put_be64(unsigned char *p, unsigned long long v) {
    for (int i = 7; i >= 0; --i, v >>= 8)
        p[i] = (unsigned char)v;
}

static unsigned ip_checksum(const unsigned char *header, size_t length) {
    unsigned long sum = 0;
    for (size_t i = 0; i + 1 < length; i += 2)
        sum += (unsigned long)header[i] << 8 | header[i + 1];
    while (sum >> 16)
        sum = (sum & 0xffff) + (sum >> 16);
    return (unsigned)~sum & 0xffff;
}

/* Waits until the absolute time start + offset seconds. */
static void sleep_until(const struct timespec *start, double offset) {
    struct timespec when = *start;
    const long long ns = (long long)(offset * 1e9);
    when.tv_sec += (time_t)(ns / 1000000000);
    when.tv_nsec += (long)(ns % 1000000000);
    if (when.tv_nsec >= 1000000000) {
        when.tv_nsec -= 1000000000;
        ++when.tv_sec;
    }
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &when, NULL) == EINTR) {
    }
}

static void *send_frames(void *argument) {
    struct job *job = argument;
    const int sock = socket(AF_PACKET, SOCK_RAW, 0); /* protocol 0: it receives nothing */
    const int on = 1;
    struct sockaddr_ll address;
    memset(&address, 0, sizeof address);
    address.sll_family = AF_PACKET;
    address.sll_ifindex = job->ifindex;
    address.sll_protocol = htons(ETH_P_IP);
    if (sock < 0 || setsockopt(sock, SOL_PACKET, PACKET_QDISC_BYPASS, &on, sizeof on) != 0 ||
        bind(sock, (const struct sockaddr *)&address, sizeof address) != 0) {
        perror("send_raw: socket");
        job->failed = 1;
        if (sock >= 0) close(sock);
        return NULL;
    }
    static __thread unsigned char frames[kBatch][kHeaderBytes + kMaxPayload];
    struct iovec iov[kBatch];
    struct mmsghdr messages[kBatch];
    memset(messages, 0, sizeof messages);
    for (int i = 0; i < kBatch; ++i) {
        memcpy(frames[i], job->frame, job->frame_length);
        iov[i].iov_base = frames[i];
        iov[i].iov_len = job->frame_length;
        messages[i].msg_hdr.msg_iov = &iov[i];
        messages[i].msg_hdr.msg_iovlen = 1;
    }
    /* Paced, a batch covers about a millisecond, so the rate holds over any
     * stretch longer than that. */
    unsigned batch_size = kBatch;
    if (job->rate > 0) {
        const double per_ms = job->rate / 1000;
        batch_size = per_ms < 1 ? 1 : per_ms > kBatch ? kBatch : (unsigned)per_ms;
    }
    unsigned long long next = job->first;
    for (unsigned long calls = 0; next < job->end; ++calls) {
        if (calls % 64 == 0 && seconds_since(job->start) > job->seconds) break;
        if (job->rate > 0) sleep_until(job->start, (double)(next - job->first) / job->rate);
        const unsigned batch = job->end - next < batch_size ? (unsigned)(job->end - next) : batch_size;
        for (unsigned i = 0; i < batch; ++i)
            put_be64(frames[i] + kHeaderBytes + 8, next + i);
        const int n = sendmmsg(sock, messages, batch, 0);
        if (n < 0) {
            /* A full device queue: try again (the time limit still bounds the run). */
            if (errno == ENOBUFS || errno == EAGAIN || errno == EINTR) continue;
            perror("send_raw: sendmmsg");
            job->failed = 1;
            break;
        }
        next += (unsigned)n;
    }
    job->sent = next - job->first;
    close(sock);
    return NULL;
}

int main(int argc, char **argv) {
    unsigned long long port, size, count, seconds, threads, rate, run;
    struct in_addr source, destination;
    unsigned mac[6];
    char tail;
    if (argc != 12 ||
        sscanf(argv[2], "%x:%x:%x:%x:%x:%x%c", &mac[0], &mac[1], &mac[2], &mac[3], &mac[4], &mac[5], &tail) != 6 ||
        inet_pton(AF_INET, argv[3], &source) != 1 || inet_pton(AF_INET, argv[4], &destination) != 1 ||
        !parse(argv[5], 1, 65535, &port) || !parse(argv[6], kTagBytes, kMaxPayload, &size) ||
        !parse(argv[7], 1, 1000000000ULL, &count) || !parse(argv[8], 1, 3600, &seconds) ||
        !parse(argv[9], 1, kMaxThreads, &threads) || !parse(argv[10], 0, 100000000ULL, &rate) ||
        !parse(argv[11], 0, 0xffffffffULL, &run)) {
        fprintf(stderr, "usage: send_raw INTERFACE DST_MAC SRC_IP DST_IP PORT SIZE COUNT SECONDS THREADS RATE RUN\n");
        return 2;
    }
    const int ifindex = (int)if_nametoindex(argv[1]);
    const int probe = socket(AF_INET, SOCK_DGRAM, 0);
    struct ifreq request;
    memset(&request, 0, sizeof request);
    snprintf(request.ifr_name, sizeof request.ifr_name, "%s", argv[1]);
    if (ifindex == 0 || probe < 0 || ioctl(probe, SIOCGIFHWADDR, &request) != 0) {
        fprintf(stderr, "send_raw: %s: no such interface\n", argv[1]);
        return 2;
    }
    close(probe);

    static unsigned char frame[kHeaderBytes + kMaxPayload];
    for (int i = 0; i < 6; ++i)
        frame[i] = (unsigned char)mac[i];
    memcpy(frame + 6, request.ifr_hwaddr.sa_data, 6);
    put_be16(frame + 12, ETH_P_IP);
    unsigned char *ip = frame + 14;
    ip[0] = 0x45;
    put_be16(ip + 2, (unsigned)(20 + 8 + size));
    put_be16(ip + 6, 0x4000); /* don't fragment; the identification may stay 0 */
    ip[8] = 64;
    ip[9] = IPPROTO_UDP;
    memcpy(ip + 12, &source, 4);
    memcpy(ip + 16, &destination, 4);
    put_be16(ip + 10, ip_checksum(ip, 20));
    unsigned char *udp = ip + 20;
    put_be16(udp, 40000);
    put_be16(udp + 2, (unsigned)port);
    put_be16(udp + 4, (unsigned)(8 + size)); /* checksum 0: none, as IPv4 allows */
    unsigned char *payload = udp + 8;
    memset(payload, 0x5a, (size_t)size);
    memcpy(payload, "TPBN", 4);
    payload[4] = (unsigned char)(run >> 24);
    payload[5] = (unsigned char)(run >> 16);
    payload[6] = (unsigned char)(run >> 8);
    payload[7] = (unsigned char)run;

    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    struct job jobs[kMaxThreads];
    pthread_t ids[kMaxThreads];
    unsigned started = 0;
    for (unsigned t = 0; t < threads; ++t) {
        jobs[t] = (struct job){ifindex, frame, (size_t)(kHeaderBytes + size), count * t / threads,
                               count * (t + 1) / threads, (double)rate / (double)threads, (double)seconds, &start,
                               0, 0};
        if (pthread_create(&ids[t], NULL, send_frames, &jobs[t]) != 0) break;
        ++started;
    }
    unsigned long long sent = 0;
    int failed = started != threads;
    for (unsigned t = 0; t < started; ++t) {
        pthread_join(ids[t], NULL);
        sent += jobs[t].sent;
        failed |= jobs[t].failed;
    }
    printf("sent %llu in %.3f seconds\n", sent, seconds_since(&start));
    if (failed) return 2;
    return sent == count ? 0 : 1;
}
