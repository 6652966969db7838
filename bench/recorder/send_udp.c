/* SPDX-License-Identifier: BSD-2-Clause */
/* send_udp: sends exactly COUNT UDP datagrams of SIZE payload bytes to
 * ADDRESS:PORT as fast as one thread can (sendmmsg batches), and stops by
 * itself: after COUNT datagrams, or after SECONDS, whichever comes first.
 *
 *   send_udp ADDRESS PORT SIZE COUNT SECONDS
 *
 * Prints "sent N in S seconds" on standard output; exits 0 when all COUNT
 * were sent, 1 when the time ran out first, 2 on bad arguments or a socket
 * error. For the recorder benchmark: only ever point it at an address
 * inside network namespaces the caller created. */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

enum { kBatch = 256, kMaxSize = 65507 };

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

int main(int argc, char **argv) {
    unsigned long long port, size, count, seconds;
    struct sockaddr_in to;
    memset(&to, 0, sizeof to);
    to.sin_family = AF_INET;
    if (argc != 6 || inet_pton(AF_INET, argv[1], &to.sin_addr) != 1 || !parse(argv[2], 1, 65535, &port) ||
        !parse(argv[3], 0, kMaxSize, &size) || !parse(argv[4], 1, 1000000000ULL, &count) ||
        !parse(argv[5], 1, 3600, &seconds)) {
        fprintf(stderr, "usage: send_udp ADDRESS PORT SIZE COUNT SECONDS\n");
        return 2;
    }
    to.sin_port = htons((unsigned short)port);
    const int sock = socket(AF_INET, SOCK_DGRAM, 0);
    if (sock < 0 || connect(sock, (const struct sockaddr *)&to, sizeof to) != 0) {
        perror("send_udp: socket");
        return 2;
    }
    static unsigned char payload[kMaxSize];
    memset(payload, 0x5a, sizeof payload);
    static struct iovec iov[kBatch];
    static struct mmsghdr messages[kBatch];
    for (int i = 0; i < kBatch; ++i) {
        iov[i].iov_base = payload;
        iov[i].iov_len = (size_t)size;
        messages[i].msg_hdr.msg_iov = &iov[i];
        messages[i].msg_hdr.msg_iovlen = 1;
    }
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    unsigned long long sent = 0;
    int timed_out = 0;
    for (unsigned long calls = 0; sent < count; ++calls) {
        if (calls % 64 == 0 && seconds_since(&start) > (double)seconds) {
            timed_out = 1;
            break;
        }
        unsigned batch = count - sent < kBatch ? (unsigned)(count - sent) : kBatch;
        const int n = sendmmsg(sock, messages, batch, 0);
        if (n < 0) {
            /* A full queue somewhere on the way: try again (the time
             * limit still bounds the run). */
            if (errno == ENOBUFS || errno == EAGAIN || errno == EINTR || errno == ECONNREFUSED) continue;
            perror("send_udp: sendmmsg");
            return 2;
        }
        sent += (unsigned)n;
    }
    printf("sent %llu in %.3f seconds\n", sent, seconds_since(&start));
    close(sock);
    return timed_out ? 1 : 0;
}
