// SPDX-License-Identifier: BSD-2-Clause
#include "standard_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "messages.h"

// Gives each closed descriptor from 0 to 2 a valid target, and later copies standard output for
// the recorder. The first function must run before anything else opens a descriptor. Bit 1 of its
// result answers the second's closed_at_start.
int open_closed_standard_descriptors() {
    int closed = 0;
    // Going upwards makes each gap the lowest free number; with 1 and 2 closed the result is 2 | 4
    // = 6.
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        // open() takes the lowest free number: this one.
        int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened < 0) opened = open("/", O_PATH | O_DIRECTORY);
        if (opened != fd) return -1;
        closed |= 1 << fd;
    }
    return closed;
}

int open_standard_output(bool closed_at_start) {
    if (closed_at_start) {
        say("standard output is closed: -w - has nowhere to write (give it a file or a pipe)");
        return -1;
    }
    if (isatty(STDOUT_FILENO)) {
        say("standard output is a terminal: redirect it to a file or a pipe");
        return -1;
    }
    const int fd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (fd < 0) say("cannot write to standard output: %s", std::strerror(errno));
    return fd;
}
