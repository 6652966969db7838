// SPDX-License-Identifier: BSD-2-Clause
// The recording itself: the loop that waits on the sources and hands their
// packets to the recorder, the stop signals, the flush timing, the stop
// conditions (-a duration, -c), the drain at a stop and the summary.
#ifndef TINYPCAPNG_PROGRAMS_RECORDING_LOOP_H
#define TINYPCAPNG_PROGRAMS_RECORDING_LOOP_H

#include "options.h"
#include "sources.h"

// How long the stream may hold packets when none comes: the flush interval
// if it is shorter.
constexpr long long kIdleFlushMs = 250;

// Records the open sources until a stop signal (SIGINT, SIGTERM), a stop
// condition or a failure, then prints the summary.
// @return the exit status: EX_OK for a stop, or why the recording failed.
int record(const Options &options, Sources &sources);

#endif // TINYPCAPNG_PROGRAMS_RECORDING_LOOP_H
