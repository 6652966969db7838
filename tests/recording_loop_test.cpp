// SPDX-License-Identifier: BSD-2-Clause
// The recording loop's parts that need no source or file: its signals
// (programs/capture/stop_signals.cpp), raised at this process with the
// handlers installed, and how long the loop waits for packets
// (wait_timeout_ms), over a table of cases.

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <iterator>

#include "programs/capture/recording_loop.h"
#include "programs/capture/stop_signals.h"

namespace {

const int kHandled[] = {SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGALRM, SIGPIPE};

// Each test installs the handlers into this process: they, the mask and
// the timer are put back afterwards, and a signal a test left pending is
// taken first, so that it cannot reach a default handler.
class StopSignals : public ::testing::Test {
  protected:
    void SetUp() override {
        sigprocmask(SIG_SETMASK, nullptr, &mask_);
        for (std::size_t i = 0; i < std::size(kHandled); ++i)
            sigaction(kHandled[i], nullptr, &actions_[i]);
    }
    void TearDown() override {
        const itimerval off{};
        setitimer(ITIMER_REAL, &off, nullptr);
        sigset_t all;
        sigemptyset(&all);
        for (int s : kHandled)
            sigaddset(&all, s);
        sigprocmask(SIG_BLOCK, &all, nullptr);
        const timespec none{};
        while (sigtimedwait(&all, nullptr, &none) > 0) {
        }
        for (std::size_t i = 0; i < std::size(kHandled); ++i)
            sigaction(kHandled[i], &actions_[i], nullptr);
        sigprocmask(SIG_SETMASK, &mask_, nullptr);
    }

    // The loop's wait, with nothing to wait for: a signal that is pending,
    // or comes, ends it at once; one that is ignored or blocked lets it
    // run for wait_ms. @return ppoll's errno, or 0.
    static int wait_as_the_loop(const stop_signals &signals, long long wait_ms = 10000) {
        const timespec wait = {static_cast<time_t>(wait_ms / 1000),
                               static_cast<long>(wait_ms % 1000) * 1000000};
        return ppoll(nullptr, 0, &wait, signals.while_waiting()) < 0 ? errno : 0;
    }

    static bool blocked_now(int signal) {
        sigset_t now;
        sigprocmask(SIG_SETMASK, nullptr, &now);
        return sigismember(&now, signal) == 1;
    }

  private:
    sigset_t mask_{};
    struct sigaction actions_[std::size(kHandled)]{};
};

// Each stop signal: held back until the loop waits, then taken as a stop at
// the time take() is given; the grace for a waiting write ends
// kStopGraceMs after it.
TEST_F(StopSignals, EachStopSignalIsTakenOnlyOnceTheLoopWaits) {
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        stop_signals signals;
        signals.install();
        ASSERT_EQ(raise(signal), 0);
        EXPECT_FALSE(signals.take(1000));
        EXPECT_FALSE(signals.stop_requested()) << "blocked until the loop waits";
        EXPECT_EQ(signals.since_stop_ms(1000), -1);
        EXPECT_TRUE(signals.within_grace(1000000));

        EXPECT_EQ(wait_as_the_loop(signals), EINTR);
        EXPECT_FALSE(signals.stop_requested()) << "noted, not yet taken";
        EXPECT_FALSE(signals.take(1000)) << "no counts asked for";
        EXPECT_TRUE(signals.stop_requested());
        EXPECT_EQ(signals.stop_signal(), signal);
        EXPECT_EQ(signals.since_stop_ms(1250), 250);
        EXPECT_TRUE(signals.within_grace(1000 + kStopGraceMs - 1));
        EXPECT_FALSE(signals.within_grace(1000 + kStopGraceMs));
        EXPECT_TRUE(blocked_now(signal)) << "blocked again after the wait";
    }
}

// A second stop signal changes nothing: the stop is the first one's, at
// the time it was first taken.
TEST_F(StopSignals, TheFirstStopStays) {
    stop_signals signals;
    signals.install();
    raise(SIGTERM);
    EXPECT_EQ(wait_as_the_loop(signals), EINTR);
    raise(SIGINT);
    EXPECT_EQ(wait_as_the_loop(signals), EINTR);
    signals.take(7);
    EXPECT_EQ(signals.stop_signal(), SIGTERM);
    raise(SIGHUP);
    EXPECT_EQ(wait_as_the_loop(signals), EINTR);
    signals.take(20);
    EXPECT_EQ(signals.stop_signal(), SIGTERM);
    EXPECT_EQ(signals.since_stop_ms(10), 3);
    EXPECT_FALSE(signals.within_grace(7 + kStopGraceMs));
}

// SIGUSR1 asks for the counts, once per signal, and is no stop; with a
// stop signal both are taken at once.
TEST_F(StopSignals, CountsAreAskedForOncePerSignal) {
    stop_signals signals;
    signals.install();
    raise(SIGUSR1);
    EXPECT_EQ(wait_as_the_loop(signals), EINTR);
    EXPECT_TRUE(signals.take(5));
    EXPECT_FALSE(signals.take(6));
    EXPECT_FALSE(signals.stop_requested());

    raise(SIGUSR1);
    raise(SIGINT);
    EXPECT_EQ(wait_as_the_loop(signals), EINTR);
    EXPECT_TRUE(signals.take(9));
    EXPECT_TRUE(signals.stop_requested());
    EXPECT_EQ(signals.since_stop_ms(9), 0);
}

// Started by nohup(1), SIGHUP stays ignored: it neither ends the wait nor
// stops the recording.
TEST_F(StopSignals, AnIgnoredHangupStaysIgnored) {
    signal(SIGHUP, SIG_IGN);
    stop_signals signals;
    signals.install();
    struct sigaction hangup {};
    sigaction(SIGHUP, nullptr, &hangup);
    EXPECT_EQ(hangup.sa_handler, SIG_IGN);
    raise(SIGHUP);
    EXPECT_EQ(wait_as_the_loop(signals, 50), 0) << "the wait ran out";
    signals.take(1);
    EXPECT_FALSE(signals.stop_requested());
}

// A reader that quits shows as EPIPE on the write, and the process lives on.
TEST_F(StopSignals, AQuitReaderIsEpipe) {
    stop_signals signals;
    signals.install();
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    close(ends[0]);
    errno = 0;
    EXPECT_EQ(write(ends[1], "x", 1), -1);
    EXPECT_EQ(errno, EPIPE);
    close(ends[1]);
    signals.take(1);
    EXPECT_FALSE(signals.stop_requested());
}

// Between begin_write and end_write the signals come in, and the timer
// interrupts a write (here a read) that waits: no handler restarts it (a
// restarted read would go on until the byte a child sends seconds later).
// After end_write the timer is off and the signals are blocked again.
TEST_F(StopSignals, AWaitingWriteIsInterruptedAndSeesTheStop) {
    stop_signals signals;
    signals.install();
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    const pid_t late_writer = fork();
    ASSERT_GE(late_writer, 0);
    if (late_writer == 0) {
        sleep(5);
        _exit(write(ends[1], "x", 1) == 1 ? 0 : 1);
    }
    signals.begin_write();
    EXPECT_FALSE(blocked_now(SIGINT));
    char byte;
    errno = 0;
    EXPECT_EQ(read(ends[0], &byte, 1), -1) << "interrupted by the timer";
    EXPECT_EQ(errno, EINTR);
    kill(late_writer, SIGKILL);
    waitpid(late_writer, nullptr, 0);
    signals.take(100);
    EXPECT_FALSE(signals.stop_requested()) << "the timer is no stop";
    raise(SIGTERM); // delivered at once: not blocked while writing
    signals.end_write();
    signals.take(200);
    EXPECT_EQ(signals.stop_signal(), SIGTERM);
    EXPECT_EQ(signals.since_stop_ms(200), 0);

    itimerval timer{};
    getitimer(ITIMER_REAL, &timer);
    EXPECT_EQ(timer.it_value.tv_sec, 0);
    EXPECT_EQ(timer.it_value.tv_usec, 0);
    EXPECT_EQ(timer.it_interval.tv_usec, 0);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGALRM})
        EXPECT_TRUE(blocked_now(s)) << strsignal(s);
    close(ends[0]);
    close(ends[1]);
}

// The mask the loop waits with is the one before, with the signals let in:
// another signal the caller blocked stays blocked.
TEST_F(StopSignals, TheWaitKeepsTheCallersMask) {
    sigset_t usr2;
    sigemptyset(&usr2);
    sigaddset(&usr2, SIGUSR2);
    sigaddset(&usr2, SIGINT);
    sigprocmask(SIG_BLOCK, &usr2, nullptr);
    stop_signals signals;
    signals.install();
    EXPECT_EQ(sigismember(signals.while_waiting(), SIGUSR2), 1);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGALRM})
        EXPECT_EQ(sigismember(signals.while_waiting(), s), 0) << strsignal(s);
    EXPECT_TRUE(blocked_now(SIGUSR2));
    EXPECT_TRUE(blocked_now(SIGTERM));
}

// A wait after a pass at now_ms = 10000, the stream's flush interval 1000
// ms unless a case says otherwise.
struct WaitCase {
    const char *what;
    bool delivered;
    long long dirty_for_ms; // -1: the stream holds nothing
    long long flush_ms;
    long long stop_in_ms;   // LLONG_MIN: no -a duration
    long long shown_ago_ms; // -1: no live count
    long long expected;
};

TEST(LoopWait, IsTheFirstThatIsDueAndAtMostASecond) {
    constexpr long long none = LLONG_MIN;
    const WaitCase cases[] = {
        {"nothing to wait for", false, -1, 1000, none, -1, 1000},
        {"packets came: only the signals", true, 100, 1000, 500, 300, 0},
        {"packets came, nothing else", true, -1, 1000, none, -1, 0},
        {"held: an idle while", false, 100, 1000, none, -1, kIdleFlushMs},
        {"held: the flush comes first", false, 900, 1000, none, -1, 100},
        {"held: the flush is overdue", false, 1500, 1000, none, -1, 0},
        {"held: a flush interval below the idle while", false, 30, 100, none, -1, 70},
        {"held: the flush interval as the idle while", false, 0, 100, none, -1, 100},
        {"held: flush at once", false, 0, 0, none, -1, 0},
        {"-a ends first", false, -1, 1000, 40, -1, 40},
        {"-a ends first, before a held stream's idle while", false, 0, 1000, 100, -1, 100},
        {"-a has ended", false, -1, 1000, -5, -1, 0},
        {"-a ends in more than a second", false, -1, 1000, 5000, -1, 1000},
        {"the live count is due", false, -1, 1000, none, 300, 700},
        {"the live count is overdue", false, -1, 1000, none, 1200, 0},
        {"the live count was just shown", false, -1, 1000, none, 0, 1000},
        {"all four: the live count first", false, 100, 1000, 400, 900, 100},
        {"all four: the flush first", false, 950, 1000, 400, 300, 50},
    };
    for (const WaitCase &c : cases) {
        const long long now = 10000;
        wait_inputs in{};
        in.now_ms = now;
        in.delivered = c.delivered;
        in.dirty = c.dirty_for_ms >= 0;
        in.dirty_since_ms = now - c.dirty_for_ms;
        in.flush_ms = c.flush_ms;
        in.stop_due = c.stop_in_ms != none;
        in.stop_at_ms = now + c.stop_in_ms;
        in.live = c.shown_ago_ms >= 0;
        in.shown_ms = now - c.shown_ago_ms;
        EXPECT_EQ(wait_timeout_ms(in), c.expected) << c.what;
    }
}

} // namespace
