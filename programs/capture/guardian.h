// SPDX-License-Identifier: BSD-2-Clause
// The guardian: a small second process that outlives a SIGKILL of the
// recorder (kill -9, the out-of-memory killer) and then cuts the file being
// written back to its last whole block.
//
// Every write() the recorder makes ends at a block end, but Linux stops a
// write() that a SIGKILL interrupts between two pages of the file: under
// load the recorder is often inside a write, and the kill then leaves the
// file ending inside a block. The recorder tells the guardian the name of
// each file before it creates (or empties) it, then the file's descriptor
// (over a socket) and, before each write, where the file is whole up to (in
// memory they share). Each name comes with the descriptor of the directory
// it is in (the recorder's output directory), and the guardian removes a
// file by that descriptor and name: never one that a renamed or swapped
// directory on the path puts there. When the recorder is gone (the socket reads end of
// file) without having let the guardian go, the guardian walks the file's
// blocks from there and cuts off a block the file ends inside, or removes
// the file when it holds no whole block (killed before its header was out);
// a file named but whose descriptor never came (killed while creating it)
// is removed when it is an empty regular file of the user's with no other
// name. Then it exits. It holds no privilege, ignores the signals a
// terminal or a service manager sends to stop the recorder (which then
// stops cleanly, and lets the guardian go), and dies with a kill of the
// whole process group. A guardian that is gone or takes nothing is let go,
// and the recording goes on unguarded.
//
//   guardian guardian;
//   guardian.start(options.user);        // before the sockets are opened
//   guardian.creating(dir, name);        // before each new file
//   guardian.file(dir, fd, name);        // once it is open
//   guardian.writing(whole_up_to);       // before each write
//   guardian.release();                  // at the end: every file is whole
//
// Each call but start does nothing when no guardian runs.
#ifndef TINYPCAPNG_PROGRAMS_GUARDIAN_H
#define TINYPCAPNG_PROGRAMS_GUARDIAN_H

struct guardian_shared;

class guardian {
  public:
    guardian() = default;
    guardian(const guardian &) = delete;
    guardian &operator=(const guardian &) = delete;

    // Starts the guardian, which gives up every privilege (as
    // drop_privileges, switching to user when one is given). Without one
    // (fork, socketpair or mmap failing) the recording goes on unguarded.
    // @return whether it runs.
    bool start(const char *user);

    // The recorder is about to create name in directory dir, or to empty the
    // file there: killed before file(), it leaves an empty file, which the
    // guardian removes.
    void creating(int dir, const char *name);

    // The recorder has opened a new file, name in directory dir, empty, on
    // fd: the guardian now watches it (and lets go of the one before).
    void file(int dir, int fd, const char *name);

    // A write begins at byte whole_up_to of the current file, which is made
    // of whole blocks up to there.
    void writing(long long whole_up_to);

    // Lets the guardian go: it exits, leaving every file as it is. At the
    // end of a recording, which leaves its files whole, and when the
    // guardian takes no more (so that it never acts while the recorder goes
    // on).
    void release();

    // Whether a guardian runs and has not been let go.
    bool active() const { return channel_ >= 0; }
    // The guardian's process, or -1 when none was started.
    int pid() const { return pid_; }

  private:
    bool tell(int dir, const char *name, int fd);

    int channel_ = -1; // -1: no guardian
    int pid_ = -1;
    guardian_shared *shared_ = nullptr;
    unsigned long long files_ = 0; // descriptors sent
};

#endif // TINYPCAPNG_PROGRAMS_GUARDIAN_H
