// SPDX-License-Identifier: BSD-2-Clause
// tinypcapng-capture: records network interfaces into pcapng files, as
// `tcpdump -w` or `dumpcap -w` do.
//
//   tinypcapng-capture -i INTERFACE [-i INTERFACE ...] -w FILE [OPTION ...]
//
// The options are listed by --help and described in docs/recorder.md and the
// manual page tinypcapng-capture(1). In short:
//
// Files. -w NAME writes NAME. With rotation (-C size, -G seconds) it writes
// NAME-000000.pcapng, NAME-000001.pcapng, ... (a .pcapng ending of NAME goes
// after the number), names that sort in recording order for any number of
// files (rotated_file_name); with -G a NAME holding % conversions is
// expanded by strftime for each file's period, as tcpdump does. Each file starts with its own section header
// and interface blocks and reads on its own. A file is rotated only once it
// holds a packet, so no file is left without one. "-w -" writes one stream
// to standard output instead. Files are created 0600, never through a
// symbolic link; an existing file is emptied only when it is a plain file
// of the user's own (open_recording_file).
//
// Interfaces. Each -i gets its own interface block, in the order given, and
// its packets carry that interface's number and their direction. With -i any
// an interface block is added the first time an interface shows a packet,
// with that interface's name and link type. The library's reader (and so
// tinypcapng-print) takes at most ten interfaces per section: with rotation
// an eleventh starts the next file, whose interface blocks are again added
// as packets show up; in one file or on standard output it starts a new
// section instead (tshark 4.0 shows the interfaces of a later section under
// the names of the first's).
//
// Flushing. The stream has a buffer of kStreamBuffer bytes, so a busy
// recorder makes one write() per buffer, and every write() ends at the end
// of a block, so that a kill at any moment leaves whole blocks. It is
// flushed when it has held packets for the flush interval (--flush-interval,
// default 1000 ms; 0 flushes after every batch read from the kernel), when
// no packet has come for kIdleFlushMs (or the interval, if shorter), at each
// rotation and at the end. A kill or power cut therefore loses at most about
// one interval of packets (a power cut also loses what the kernel had not
// yet written).
//
// Faults. An interface that goes down keeps being recorded when it comes
// back up. An interface that disappears ends the recording (status 66). A
// write that fails (a full disk) ends it too: the file is cut back to its
// last whole block on disk, so it stays readable (or removed when not even
// its section header reached the disk), and the summary counts the packets
// in it. When the reader of standard output quits (EPIPE or ECONNRESET;
// SIGPIPE is ignored), the recording ends normally.
//
// Start and stop. Descriptors 0 to 2 are made valid before anything is
// opened, so that no socket or file takes one of their numbers. SIGINT,
// SIGTERM and SIGHUP (unless nohup ignores it) stop the recording within
// about half a second (kStopGraceMs), whatever comes in and even while a
// reader of standard output takes nothing; SIGUSR1 prints the counts so far.
//
// Kills. A SIGKILL while the kernel copies a write() can stop the write
// between two pages, inside a block: the guardian, a second process that
// outlives the recorder, then cuts the file back to its last whole block
// (guardian.h).
//
// Privileges. Recording needs CAP_NET_RAW. Once the sockets are open and
// before the first file is created, the program switches to the -Z user
// (when run as root) and gives up every capability for good.
//
// Exit status: 0 when stopped by a signal, -c, -a or the reader of standard
// output quitting; 64 for a usage error; 66 for an interface that does not
// exist or disappears; 69 for a link type it does not record, or for a
// filter expression when libpcap cannot be loaded; 71 for a socket or system
// error; 73 when a file cannot be created (or standard output is closed or a
// terminal); 74 when a write fails; 77 without CAP_NET_RAW, or when the
// privileges cannot be given up.
#include <sysexits.h>

#include <cstring>

#include "bpf_program.h"
#include "guardian.h"
#include "interface_list.h"
#include "options.h"
#include "privileges.h"
#include "recording_loop.h"
#include "sources.h"
#include "standard_streams.h"

// The steps, each in a file of its own: descriptors 0 to 2 made valid and
// standard output taken for -w - (standard_streams.cpp), the command line
// (options.cpp), -D's list of interfaces and -i given as its index
// (interface_list.cpp), the filter expression compiled (sources.cpp), the
// guardian forked to cut a killed recorder's file back to its last whole
// block (guardian.cpp), the sockets, opened while the program has
// CAP_NET_RAW (sources.cpp), giving up every privilege (privileges.cpp),
// then the recording (recording_loop.cpp, its signals in stop_signals.cpp),
// whose packets the recorder writes into files (recorder.cpp), and the
// guardian let go.
int main(int argc, char **argv) {
    const int closed = open_closed_standard_descriptors();
    if (closed < 0) return EX_OSERR;
    options options;
    if (int status = parse_options(argc, argv, &options); status != 0) return status < 0 ? EX_OK : status;
    if (options.list_interfaces) return list_interfaces();
    if (int status = resolve_interface_numbers(&options); status != EX_OK) return status;

    capture_filter filter;
    const char *filter_label = nullptr;
    if (int status = prepare_capture_filter(options, &filter, &filter_label); status != EX_OK) return status;
    int standard_output = -1;
    if (std::strcmp(options.output, "-") == 0) {
        standard_output = open_standard_output((closed & 1 << 1) != 0);
        if (standard_output < 0) return EX_CANTCREAT;
    }
    // Forked before the sockets and the ring exist, so it holds neither.
    guardian guardian;
    if (standard_output < 0) guardian.start(options.user);
    sources sources;
    if (int status = open_sources(options, filter, &sources); status != EX_OK) return status;

    // The sockets are open: nothing from here on needs a privilege, and the
    // files are created by the user the program runs as. libpcap, when an
    // expression needs it, is loaded only now, and the sockets, which take
    // nothing until then, get their programs.
    if (!drop_privileges(options.user)) return EX_NOPERM;
    if (int status = attach_capture_filters(options, filter, filter_label, &sources); status != EX_OK) return status;

    const int status = record(options, sources, standard_output, &guardian);
    guardian.release(); // the files are closed, each whole
    return status;
}
