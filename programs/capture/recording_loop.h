// SPDX-License-Identifier: BSD-2-Clause
// The recording itself: the loop that waits on the sources and hands their
// packets to the recorder, the signals (stop, counts), the flush timing, the
// stop conditions (-a duration, -c), the drain at a stop, the live count and
// the summary.
#ifndef TINYPCAPNG_PROGRAMS_RECORDING_LOOP_H
#define TINYPCAPNG_PROGRAMS_RECORDING_LOOP_H

#include "guardian.h"
#include "options.h"
#include "sources.h"

// How long the stream may hold packets when none comes: the flush interval
// if it is shorter.
constexpr long long kIdleFlushMs = 250;
// After a stop signal, how long the recorder goes on writing what it has
// (the kernel's queued packets, the stream's buffer) before it lets go of
// what is left: a reader of standard output that takes nothing cannot hold
// the stop back for longer.
constexpr long long kStopGraceMs = 500;
// How often a write that waits is interrupted to look at the signals.
constexpr long long kWriteCheckMs = 100;

// Records the open sources until a stop signal (SIGINT, SIGTERM, SIGHUP), a
// stop condition or a failure, then prints the summary. standard_output is
// the descriptor -w - writes to (open_standard_output), -1 otherwise;
// guardian, told of every file (guardian.h), may be null.
// @return the exit status: EX_OK for a stop, or why the recording failed.
int record(const Options &options, Sources &sources, int standard_output, Guardian *guardian);

#endif // TINYPCAPNG_PROGRAMS_RECORDING_LOOP_H
