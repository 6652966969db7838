// SPDX-License-Identifier: BSD-2-Clause
// Descriptors 0, 1 and 2 at start-up, and standard output for -w -. A program
// started with one of them closed (`>&-`, `2>&-`, as daemons, cron jobs and
// init scripts may start it) would hand that number to the first descriptor
// it opens: its packet socket, so that its messages or the pcapng stream
// went out on the recorded interface as frames. So they are all made valid,
// on /dev/null, before anything else is opened.
#ifndef TINYPCAPNG_PROGRAMS_STANDARD_STREAMS_H
#define TINYPCAPNG_PROGRAMS_STANDARD_STREAMS_H

// Which of descriptors 0, 1 and 2 were closed at start-up (bit N for
// descriptor N); each is now open on /dev/null (or, where there is no
// /dev/null, on the root directory as O_PATH, which takes no write).
// @return the bits, or -1 when one cannot be made valid (exit with EX_OSERR:
//         there may be no way left to say so).
int open_closed_standard_descriptors();

// -w -: a close-on-exec copy of standard output's descriptor, for the
// recorder to write to and close, or -1 after saying why not: standard
// output was closed at start-up (closed_at_start), is a terminal, or no
// descriptor is left.
int open_standard_output(bool closed_at_start);

#endif // TINYPCAPNG_PROGRAMS_STANDARD_STREAMS_H
