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

// What the loop's wait for packets depends on, after a pass over the
// sources at now_ms.
struct wait_inputs {
    long long now_ms;
    bool delivered;           // a source delivered packets in the pass
    bool dirty;               // the stream holds packets, since dirty_since_ms
    long long dirty_since_ms;
    long long flush_ms;       // the flush interval (--flush-interval)
    bool stop_due;            // -a duration: the recording ends at stop_at_ms
    long long stop_at_ms;
    bool live;                // the live count is shown, last at shown_ms
    long long shown_ms;
};

// How long the loop waits in ppoll, in milliseconds: 0 when packets came
// (it only takes the signals), otherwise until the first of the flush being
// due or an idle while (kIdleFlushMs, or the flush interval if shorter)
// having passed while the stream holds packets, the end of -a duration and
// the next live count, and at most a second (a source checks for a removed
// interface on its timeouts). 0 for what is overdue.
long long wait_timeout_ms(const wait_inputs &in);

// Records the open sources until a stop signal (SIGINT, SIGTERM, SIGHUP), a
// stop condition or a failure, then prints the summary. standard_output is
// the descriptor -w - writes to (open_standard_output), -1 otherwise;
// guardian, told of every file (guardian.h), may be null.
// @return the exit status: EX_OK for a stop, or why the recording failed.
int record(const options &options, sources &sources, int standard_output, guardian *guardian);

#endif // TINYPCAPNG_PROGRAMS_RECORDING_LOOP_H
