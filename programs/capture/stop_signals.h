// SPDX-License-Identifier: BSD-2-Clause
// The recording's signals: SIGINT, SIGTERM and SIGHUP ask it to stop,
// SIGUSR1 asks for the counts so far, and SIGALRM, from a timer, interrupts
// a write that waits; SIGPIPE is ignored, so that a reader of standard
// output that quits shows as EPIPE. Started by nohup(1), SIGHUP stays
// ignored.
//
// The signals stay blocked except while the loop waits (ppoll with
// while_waiting()) and while a write is under way (begin_write to
// end_write), so that a stop is never missed between a check and a wait.
// The handlers only note what came; take() hands it to the loop, which
// decides what to do.
//
//   stop_signals signals;
//   signals.install();
//   while (...) {
//       if (signals.take(monotonic_ms())) print the counts so far;
//       if (signals.stop_requested()) break;
//       ppoll(..., signals.while_waiting());
//   }
#ifndef TINYPCAPNG_PROGRAMS_STOP_SIGNALS_H
#define TINYPCAPNG_PROGRAMS_STOP_SIGNALS_H

#include <signal.h>

// After a stop signal, how long the recorder goes on writing what it has
// (the kernel's queued packets, the stream's buffer) before it lets go of
// what is left: a reader of standard output that takes nothing cannot hold
// the stop back for longer.
constexpr long long kStopGraceMs = 500;
// How often a write that waits is interrupted to look at the signals.
constexpr long long kWriteCheckMs = 100;

// The handlers write process-wide state, so a program has one of these.
class stop_signals {
  public:
    // Blocks the signals and installs their handlers (without SA_RESTART: a
    // signal interrupts a write that waits), and forgets any signal noted
    // before.
    void install();

    // The signal mask to wait with: the one before install(), with the
    // signals let in.
    const sigset_t *while_waiting() const { return &while_waiting_; }

    // Around a write that may wait: the signals are let in, and a timer
    // interrupts the write every kWriteCheckMs; then the timer is stopped
    // and the signals are blocked again.
    void begin_write() const;
    void end_write() const;

    // Takes the signals that came since the last call: the first stop is
    // noted as seen at now_ms. @return whether the counts were asked for.
    bool take(long long now_ms);

    bool stop_requested() const { return stopped_ms_ >= 0; }
    // The signal that asked for the stop (the first, if more came), or 0.
    int stop_signal() const { return stop_signal_; }
    // How long it is since the stop was taken, or -1 before one.
    long long since_stop_ms(long long now_ms) const { return stop_requested() ? now_ms - stopped_ms_ : -1; }
    // Whether a write that waits may go on: until kStopGraceMs after a stop.
    bool within_grace(long long now_ms) const {
        return !stop_requested() || now_ms - stopped_ms_ < kStopGraceMs;
    }

  private:
    sigset_t taken_{};         // blocked but while waiting or writing
    sigset_t while_waiting_{}; // the mask then: the others' and none of taken_
    int stop_signal_ = 0;
    long long stopped_ms_ = -1; // when the stop signal was taken
};

#endif // TINYPCAPNG_PROGRAMS_STOP_SIGNALS_H
