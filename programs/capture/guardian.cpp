// SPDX-License-Identifier: BSD-2-Clause
#include "guardian.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <limits.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "privileges.h"

// Written by the recorder alone and read by the guardian once the recorder
// is gone. The mark is stored twice, one copy after the other, and counts
// only when both agree: a 32-bit host stores a 64-bit number in two halves,
// and a kill between them would leave one copy torn.
struct guardian_shared {
    volatile std::uint32_t file; // which file the mark is for: how many descriptors had been sent
    volatile long long whole_up_to[2];
    volatile std::uint32_t released; // the recorder has let the guardian go: it leaves everything as it is
};

namespace {

// Block lengths as the recorder writes them: little-endian, as the file.
std::uint32_t load_le32(const unsigned char *p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Walks the file's blocks from `from` (a block end) and cuts off the block
// the file ends inside, if it ends inside one. A file without one whole
// block (killed before its header was out) is removed, when name in dir
// still names it.
void cut_back(int fd, long long from, int dir, const char *name) {
    struct stat status;
    if (fstat(fd, &status) != 0 || from < 0 || from > status.st_size) return;
    long long at = from;
    while (status.st_size - at >= 12) {
        unsigned char head[8];
        if (pread(fd, head, sizeof head, at) != static_cast<ssize_t>(sizeof head)) return;
        const std::uint32_t length = load_le32(head + 4);
        if (length < 12 || length % 4 != 0 || length > status.st_size - at) break;
        at += length;
    }
    // Nobody is left to tell of a failure: the file then stays as it is.
    struct stat named;
    if (at == 0 && fstatat(dir, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == status.st_dev &&
        named.st_ino == status.st_ino)
        unlinkat(dir, name, 0);
    else if (at < status.st_size && ftruncate(fd, at) != 0)
        return;
}

// A file the recorder was about to create (or empty) as name in dir, and
// killed before it handed over its descriptor: removed when name names what
// that leaves, an empty regular file of this user's with no other name.
// Anything else there is not the recorder's to touch (it would not have
// emptied it).
void remove_if_left_empty(int dir, const char *name) {
    struct stat named;
    if (fstatat(dir, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(named.st_mode) && named.st_nlink == 1 &&
        named.st_uid == geteuid() && named.st_size == 0)
        unlinkat(dir, name, 0);
}

// The descriptors a message carries: the directory last, the file before it.
std::size_t descriptors_in(const cmsghdr *c, int *out, std::size_t most) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS || c->cmsg_len < CMSG_LEN(0)) return 0;
    std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    std::memcpy(out, CMSG_DATA(c), (count < most ? count : most) * sizeof(int));
    for (std::size_t i = most; i < count; ++i) { // more than the recorder sends: not kept
        int extra;
        std::memcpy(&extra, CMSG_DATA(c) + i * sizeof(int), sizeof extra);
        close(extra);
    }
    return count < most ? count : most;
}

// The guardian's life: the names and descriptors as they come, then, once
// the recorder is gone without letting it go, the cut.
[[noreturn]] void guard(int channel, guardian_shared *shared, const char *user) {
    // Stop signals go to the recorder, which stops cleanly: the guardian
    // stays until it has.
    const int ignored[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGPIPE, SIGALRM};
    for (int s : ignored)
        signal(s, SIG_IGN);
    prctl(PR_SET_NAME, "capture-guard", 0, 0, 0);
    if (!drop_privileges(user)) _exit(0);
    int fd = -1, dir = -1;               // the file watched, and its directory
    int announced_dir = -1;
    unsigned long long received = 0;
    static char path[PATH_MAX + 1];      // fd's name in dir
    static char announced[PATH_MAX + 1]; // a file's to come, when not empty, in announced_dir
    for (;;) {
        char name[PATH_MAX + 1];
        iovec data = {name, PATH_MAX};
        alignas(cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))];
        msghdr message{};
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t n = recvmsg(channel, &message, MSG_CMSG_CLOEXEC);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break; // the recorder is gone
        const cmsghdr *c = CMSG_FIRSTHDR(&message);
        int descriptors[2];
        const std::size_t count = c != nullptr ? descriptors_in(c, descriptors, 2) : 0;
        if (count == 1) { // a name and its directory: the next file's, before it is created
            if (announced_dir >= 0) close(announced_dir);
            announced_dir = descriptors[0];
            std::memcpy(announced, name, static_cast<std::size_t>(n));
            announced[n] = '\0';
            continue;
        }
        if (count != 2) continue;
        if (fd >= 0) close(fd);
        if (dir >= 0) close(dir);
        fd = descriptors[0];
        dir = descriptors[1];
        std::memcpy(path, name, static_cast<std::size_t>(n));
        path[n] = '\0';
        announced[0] = '\0';
        ++received;
    }
    if (shared->released) _exit(0);
    if (fd >= 0) {
        const long long mark = shared->whole_up_to[0];
        const bool marked = shared->file == static_cast<std::uint32_t>(received) && shared->whole_up_to[1] == mark;
        cut_back(fd, marked ? mark : 0, dir, path); // without a mark, from the file's start
    }
    if (announced[0] != '\0' && announced_dir >= 0) remove_if_left_empty(announced_dir, announced);
    _exit(0);
}

} // namespace

bool guardian::start(const char *user) {
    void *memory = mmap(nullptr, sizeof(guardian_shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return false;
    auto *shared = static_cast<guardian_shared *>(memory);
    shared->file = 0;
    shared->whole_up_to[0] = shared->whole_up_to[1] = 0;
    shared->released = 0;
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
        munmap(memory, sizeof(guardian_shared));
        return false;
    }
    // A guardian that takes nothing (stopped, with SIGSTOP) fills the socket
    // after some hundred files; then the recorder waits this long at most
    // and goes on without it.
    const timeval patience = {0, 200000};
    setsockopt(ends[0], SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
    const pid_t pid = fork();
    if (pid == 0) {
        close(ends[0]);
        guard(ends[1], shared, user);
    }
    close(ends[1]);
    if (pid < 0) {
        close(ends[0]);
        munmap(memory, sizeof(guardian_shared));
        return false;
    }
    channel_ = ends[0];
    pid_ = pid;
    shared_ = shared;
    return true;
}

// Sends name with dir, and with fd before it when fd is not -1; false when
// the guardian does not take it (gone, or not reading), which it is then
// let go for.
bool guardian::tell(int dir, const char *name, int fd) {
    const std::size_t length = std::strlen(name);
    iovec data = {const_cast<char *>(name), length};
    const int descriptors[2] = {fd, dir};
    const std::size_t count = fd >= 0 ? 2 : 1;
    alignas(cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = CMSG_SPACE(count * sizeof(int));
    cmsghdr *c = CMSG_FIRSTHDR(&message);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(count * sizeof(int));
    std::memcpy(CMSG_DATA(c), descriptors + (2 - count), count * sizeof(int));
    ssize_t sent = -1;
    if (length != 0 && length <= PATH_MAX) {
        do
            sent = sendmsg(channel_, &message, MSG_NOSIGNAL);
        while (sent < 0 && errno == EINTR);
    }
    if (sent == static_cast<ssize_t>(length)) return true;
    release(); // the recording goes on unguarded
    return false;
}

void guardian::creating(int dir, const char *name) {
    if (!active()) return;
    tell(dir, name, -1);
}

void guardian::file(int dir, int fd, const char *name) {
    if (!active() || !tell(dir, name, fd)) return;
    ++files_;
    writing(0);
    shared_->file = static_cast<std::uint32_t>(files_);
}

void guardian::writing(long long whole_up_to) {
    if (!active()) return;
    shared_->whole_up_to[0] = whole_up_to;
    shared_->whole_up_to[1] = whole_up_to;
}

void guardian::release() {
    if (!active()) return;
    // Before the channel closes: the guardian reads this once it has.
    shared_->released = 1;
    close(channel_);
    channel_ = -1;
}
