// SPDX-License-Identifier: BSD-2-Clause
#include "recording_loop.h"

#include <poll.h>
#include <signal.h>
#include <sys/time.h>
#include <sysexits.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "messages.h"
#include "recorder.h"

namespace {

volatile sig_atomic_t stop_signal = 0; // the signal that asked for the stop
volatile sig_atomic_t counts_asked = 0;
extern "C" void ask_stop(int signal) {
    stop_signal = signal;
}
extern "C" void ask_counts(int) {
    counts_asked = 1;
}
extern "C" void interrupt_write(int) {}

long long monotonic_ms() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

const char *plural(unsigned long long n) {
    return n == 1 ? "" : "s";
}

// The state the loop shares with the recorder's write waits.
class Recording {
  public:
    Recording(const Options &options, Sources &sources)
        : options_(options), sources_(sources), all_(sources.all()),
          recorder_(options, sources.named, &Sources::lookup, &sources) {}

    int run(int standard_output, Guardian *guardian);

  private:
    void take_signals();
    bool drop_counts(std::uint64_t *dropped);
    void print_counts(bool so_far);
    void show_live_count();
    bool dispatch();
    void drain();
    static void begin_write(void *context);
    static bool go_on_writing(void *context);
    static void end_write(void *context);

    const Options &options_;
    Sources &sources_;
    const Sources::List all_;
    Recorder recorder_;
    sigset_t taken_{};         // blocked but while waiting or writing
    sigset_t while_waiting_{}; // the mask then: the others' and none of taken_
    long long stopped_ms_ = -1; // when a stop signal was seen
    long long shown_ms_ = -1;   // when the live count was last shown
    bool live_ = false;
};

// The signals stay blocked except while the loop waits in ppoll, which it
// does on every pass (with no timeout when packets came), and while a write
// is under way, so that a stop is never missed between a check and a wait;
// SIGALRM interrupts a write that waits, every kWriteCheckMs. A reader of
// standard output that quits shows as EPIPE, not as a signal.
int Recording::run(int standard_output, Guardian *guardian) {
    const int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGALRM};
    sigemptyset(&taken_);
    for (int s : signals)
        sigaddset(&taken_, s);
    sigprocmask(SIG_BLOCK, &taken_, &while_waiting_);
    for (int s : signals)
        sigdelset(&while_waiting_, s);
    // No SA_RESTART: a signal interrupts a write that waits.
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = ask_stop;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // Started by nohup(1), SIGHUP stays ignored.
    struct sigaction hangup {};
    if (sigaction(SIGHUP, nullptr, &hangup) == 0 && hangup.sa_handler != SIG_IGN) sigaction(SIGHUP, &action, nullptr);
    action.sa_handler = ask_counts;
    sigaction(SIGUSR1, &action, nullptr);
    action.sa_handler = interrupt_write;
    sigaction(SIGALRM, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);

    const WriteWaits waits = {this, &Recording::begin_write, &Recording::go_on_writing, &Recording::end_write};
    recorder_.set_write_waits(&waits);
    recorder_.set_guardian(guardian);
    recorder_.set_statistics(&Sources::statistics, &sources_);
    recorder_.set_filter_text(sources_.filter_expression);
    const long long started_ms = monotonic_ms();
    StandardOutput out;
    out.fd = standard_output;
    if (!recorder_.start(started_ms, out)) {
        // Stopped while the first file's header waited (a reader of
        // standard output that took nothing): a recording of no packets.
        if (recorder_.status() == EX_OK) print_counts(false);
        return recorder_.status();
    }
    {
        char names[160] = "";
        for (const char *name : options_.interfaces)
            std::snprintf(names + std::strlen(names), sizeof names - std::strlen(names), "%s%s",
                          names[0] ? ", " : "", name);
        say("recording %s into %s", names, recorder_.path());
    }
    live_ = !options_.quiet && isatty(STDERR_FILENO);

    pollfd ready[PCAPNG_MAX_INTERFACES_PER_SECTION];
    const long long flush_ms = options_.flush_ms;
    const long long idle_ms = flush_ms < kIdleFlushMs ? flush_ms : kIdleFlushMs;
    while (recorder_.running()) {
        const long long now = monotonic_ms();
        recorder_.set_now(now);
        take_signals();
        if (stop_signal != 0) break;
        if (options_.stop_seconds != 0 && now - started_ms >= options_.stop_seconds * 1000) break;
        const bool delivered = dispatch();
        if (!recorder_.running()) break;
        if (recorder_.dirty() && (flush_ms == 0 || now - recorder_.dirty_since_ms() >= flush_ms)) {
            if (!recorder_.flush()) break;
        }
        if (live_ && (shown_ms_ < 0 || now - shown_ms_ >= 1000)) show_live_count();

        // Wait when nothing came, at most until the flush is due or until an
        // idle while has passed, and at most a second (a source checks for a
        // removed interface on its timeouts); when packets came, only take
        // the signals.
        long long timeout = 1000;
        if (recorder_.dirty()) {
            const long long due = recorder_.dirty_since_ms() + flush_ms - now;
            timeout = due < idle_ms ? due : idle_ms;
        }
        if (options_.stop_seconds != 0) {
            const long long left = started_ms + options_.stop_seconds * 1000 - now;
            if (left < timeout) timeout = left;
        }
        if (live_) {
            const long long left = shown_ms_ + 1000 - now;
            if (left < timeout) timeout = left;
        }
        if (timeout < 0 || delivered) timeout = 0;
        for (std::size_t i = 0; i < all_.size(); ++i)
            ready[i] = {source_fd(all_[i]), POLLIN, 0};
        const timespec wait = {static_cast<time_t>(timeout / 1000), static_cast<long>(timeout % 1000) * 1000000};
        const int n = ppoll(ready, all_.size(), &wait, &while_waiting_);
        if (n < 0 && errno != EINTR) {
            say("waiting for packets: %s", std::strerror(errno));
            recorder_.end(Ending::failed, EX_OSERR);
            break;
        }
        if (n == 0 && !delivered && recorder_.dirty() && !recorder_.flush()) break; // idle
    }
    if (recorder_.running()) {
        drain();
        recorder_.end(Ending::done, EX_OK);
    }
    recorder_.finish();
    take_signals();
    print_counts(false);
    recorder_.set_write_waits(nullptr);
    return recorder_.status();
}

// One pass over the sources. @return whether any delivered a packet.
bool Recording::dispatch() {
    bool delivered = false;
    for (packet_source *source : all_) {
        const long n = source_dispatch(source, &Recorder::deliver, &recorder_, recorder_.allowance());
        if (n > 0) {
            delivered = true;
        } else if (n == -ENETDOWN) {
            say("%s is down; recording goes on when it comes up again", sources_.name_of(source));
        } else if (n == -ENODEV) {
            say("%s has disappeared; the recording ends", sources_.name_of(source));
            recorder_.end(Ending::failed, EX_NOINPUT);
        } else if (n < 0) {
            say("reading %s: %s", sources_.name_of(source), std::strerror(static_cast<int>(-n)));
            recorder_.end(Ending::failed, EX_OSERR);
        }
        if (!recorder_.running()) break;
    }
    return delivered;
}

// A stop: what the kernel has already received is still recorded, for at
// most kStopGraceMs. The sources are taken in turn, so that all of them stop
// receiving at once and the wait for each ring's last block overlaps.
void Recording::drain() {
    const long long until_ms = monotonic_ms() + kStopGraceMs;
    bool done[PCAPNG_MAX_INTERFACES_PER_SECTION] = {};
    for (bool more = true; more && recorder_.running() && monotonic_ms() < until_ms;) {
        more = false;
        recorder_.set_now(monotonic_ms());
        for (std::size_t i = 0; i < all_.size() && recorder_.running(); ++i) {
            if (done[i]) continue;
            // Fewer than the allowance does not mean the source is empty
            // (the ring's last block may come only with the next call, and
            // recvmmsg reads a bounded number of rounds): only 0 does.
            const long n = source_finish(all_[i], &Recorder::deliver, &recorder_, recorder_.allowance());
            if (n > 0)
                more = true;
            else
                done[i] = true;
        }
    }
}

// The stop and count signals that came: a stop is noted with its time, the
// counts are printed.
void Recording::take_signals() {
    if (stop_signal != 0 && stopped_ms_ < 0) stopped_ms_ = monotonic_ms();
    if (counts_asked != 0) {
        counts_asked = 0;
        print_counts(true);
    }
}

bool Recording::drop_counts(std::uint64_t *dropped) {
    bool known = true;
    *dropped = 0;
    for (packet_source *source : all_) {
        std::uint64_t received = 0, lost = 0;
        if (source_stats(source, &received, &lost))
            *dropped += lost;
        else
            known = false;
    }
    return known;
}

// One line on standard error: the packets recorded, where, what the kernel
// dropped, and what was recorded but is not in the files. The summary at
// the end, or with so_far, what SIGUSR1 asks for.
void Recording::print_counts(bool so_far) {
    end_live_line();
    const Recorder &r = recorder_;
    std::uint64_t dropped = 0;
    const bool known = drop_counts(&dropped);
    const unsigned long long packets = r.packets();
    std::fprintf(stderr, "%s: %s%llu packet%s", kProgram, so_far ? "so far " : "", packets, plural(packets));
    if (r.to_stdout())
        std::fprintf(stderr, " to standard output, ");
    else
        std::fprintf(stderr, " in %llu file%s, ", r.files(), plural(r.files()));
    if (known)
        std::fprintf(stderr, "%llu dropped by the kernel", static_cast<unsigned long long>(dropped));
    else
        std::fprintf(stderr, "drops unknown");
    if (r.removed_files() != 0)
        std::fprintf(stderr, "; %llu more in %llu file%s removed by the ring (-W)", r.removed_packets(),
                     r.removed_files(), plural(r.removed_files()));
    if (r.not_written() != 0)
        std::fprintf(stderr, "; %llu more that standard output did not take", r.not_written());
    if (r.unrecorded() != 0)
        std::fprintf(stderr, "; %llu not recorded (link types this program does not record)", r.unrecorded());
    std::fputc('\n', stderr);
}

// The live count on a terminal, at most once a second.
void Recording::show_live_count() {
    std::uint64_t dropped = 0;
    const bool known = drop_counts(&dropped);
    const unsigned long long packets = recorder_.packets() + recorder_.removed_packets() + recorder_.not_written();
    if (known)
        show_live_line("%llu packet%s, %llu dropped", packets, plural(packets),
                       static_cast<unsigned long long>(dropped));
    else
        show_live_line("%llu packet%s", packets, plural(packets));
    shown_ms_ = monotonic_ms();
}

// While the recorder writes its buffer out, the signals come in, and a
// timer interrupts a write that waits, so that the waits see them.
void Recording::begin_write(void *context) {
    const auto *self = static_cast<const Recording *>(context);
    sigprocmask(SIG_SETMASK, &self->while_waiting_, nullptr);
    const itimerval every = {{0, kWriteCheckMs * 1000}, {0, kWriteCheckMs * 1000}};
    setitimer(ITIMER_REAL, &every, nullptr);
}

void Recording::end_write(void *context) {
    const auto *self = static_cast<const Recording *>(context);
    const itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    sigprocmask(SIG_BLOCK, &self->taken_, nullptr);
}

// A write that waits goes on until kStopGraceMs after a stop signal.
bool Recording::go_on_writing(void *context) {
    auto *self = static_cast<Recording *>(context);
    self->take_signals();
    return self->stopped_ms_ < 0 || monotonic_ms() - self->stopped_ms_ < kStopGraceMs;
}

} // namespace

int record(const Options &options, Sources &sources, int standard_output, Guardian *guardian) {
    Recording recording(options, sources);
    return recording.run(standard_output, guardian);
}
