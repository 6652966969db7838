// SPDX-License-Identifier: BSD-2-Clause
// The guardian: a small second process that outlives a SIGKILL of the
// recorder (kill -9, the out-of-memory killer) and then cuts the file being
// written back to its last whole block.
//
// Every write() the recorder makes ends at a block end, but Linux stops a
// write() that a SIGKILL interrupts between two pages of the file: under
// load the recorder is often inside a write, and the kill then leaves the
// file ending inside a block. The recorder tells the guardian each file it
// opens (the descriptor, over a socket) and, before each write, where the
// file is whole up to (in memory they share). When the recorder is gone
// (the socket reads end of file, however it ended), the guardian walks the
// file's blocks from there and cuts off a block the file ends inside (or
// removes the file when it holds no whole block: killed before its header
// was out), then exits. It holds no privilege, ignores the signals a terminal or a service
// manager sends to stop the recorder (which then stops cleanly, and the
// guardian with it), and dies with a kill of the whole process group.
//
//   Guardian guardian;
//   guardian_start(&guardian, options.user);     // before the sockets are opened
//   guardian_file(&guardian, fd, path);           // each new file
//   guardian_writing(&guardian, whole_up_to);     // before each write
#ifndef TINYPCAPNG_PROGRAMS_GUARDIAN_H
#define TINYPCAPNG_PROGRAMS_GUARDIAN_H

struct GuardianShared;

struct Guardian {
    int channel = -1;                    // -1: no guardian
    int pid = -1;
    GuardianShared *shared = nullptr;
    unsigned long long files = 0;        // descriptors sent
};

// Starts the guardian, which gives up every privilege (as drop_privileges,
// switching to user when one is given). Without one (fork, socketpair or
// mmap failing) the recording goes on unguarded. @return whether it runs.
bool guardian_start(Guardian *guardian, const char *user);

// The recorder has opened a new file, path, empty, on fd: the guardian now
// watches it (and lets go of the one before).
void guardian_file(Guardian *guardian, int fd, const char *path);

// A write begins at byte whole_up_to of the current file, which is made of
// whole blocks up to there.
void guardian_writing(Guardian *guardian, long long whole_up_to);

#endif // TINYPCAPNG_PROGRAMS_GUARDIAN_H
