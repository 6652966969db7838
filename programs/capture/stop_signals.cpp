// SPDX-License-Identifier: BSD-2-Clause
#include "stop_signals.h"

#include <sys/time.h>

namespace {

// Turns signals into flags that the loop reads when it chooses. The handlers set these two
// variables, take() moves them into the object, and the signal mask decides when a handler can
// run. install() comes first, as it fills the masks that begin_write and end_write use.
volatile sig_atomic_t noted_stop = 0; // the first signal that asked for the stop
volatile sig_atomic_t counts_asked = 0;
extern "C" void note_stop(int signal) {
    if (noted_stop == 0) noted_stop = signal;
}
extern "C" void note_counts(int) {
    counts_asked = 1;
}
// Empty, but needed: a signal that is ignored would not interrupt a write, and SIGALRM's default
// action ends the process.
extern "C" void interrupt_write(int) {}

} // namespace

void stop_signals::install() {
    const int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGALRM};
    sigemptyset(&taken_);
    for (int s : signals)
        sigaddset(&taken_, s);
    sigprocmask(SIG_BLOCK, &taken_, &while_waiting_);
    for (int s : signals)
        sigdelset(&while_waiting_, s);
    noted_stop = 0;
    counts_asked = 0;
    stop_signal_ = 0;
    stopped_ms_ = -1;
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = note_stop;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    struct sigaction hangup {};
    if (sigaction(SIGHUP, nullptr, &hangup) == 0 && hangup.sa_handler != SIG_IGN)
        sigaction(SIGHUP, &action, nullptr);
    action.sa_handler = note_counts;
    sigaction(SIGUSR1, &action, nullptr);
    action.sa_handler = interrupt_write;
    sigaction(SIGALRM, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

void stop_signals::begin_write() const {
    sigprocmask(SIG_SETMASK, &while_waiting_, nullptr);
    const itimerval every = {{0, kWriteCheckMs * 1000}, {0, kWriteCheckMs * 1000}};
    setitimer(ITIMER_REAL, &every, nullptr);
}

// The timer stops before the signals are blocked, so no later alarm is left pending.
void stop_signals::end_write() const {
    const itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    sigprocmask(SIG_BLOCK, &taken_, nullptr);
}

bool stop_signals::take(long long now_ms) {
    // Only the first stop sets the time, so a second Ctrl-C does not restart the grace period.
    if (noted_stop != 0 && stopped_ms_ < 0) {
        stop_signal_ = noted_stop;
        stopped_ms_ = now_ms;
    }
    if (counts_asked == 0) return false;
    counts_asked = 0;
    return true;
}
