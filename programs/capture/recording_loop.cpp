// SPDX-License-Identifier: BSD-2-Clause
#include "recording_loop.h"

#include <poll.h>
#include <signal.h>
#include <sysexits.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "messages.h"
#include "recorder.h"
#include "stop_signals.h"

namespace {

long long monotonic_ms() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

const char *plural(unsigned long long n) {
    return n == 1 ? "" : "s";
}

// The state the loop shares with the recorder's write waits.
class recording {
  public:
    recording(const options &options, sources &sources)
        : options_(options), sources_(sources), all_(sources.all()),
          recorder_(options, sources.named, &sources::lookup, &sources) {}

    int run(int standard_output, guardian *guardian);

  private:
    bool start(int standard_output, guardian *guardian);
    void say_recording();
    void loop();
    void take_signals();
    bool drop_counts(std::uint64_t *dropped);
    void print_counts(bool so_far);
    void show_live_count();
    bool dispatch();
    void drain();
    static void begin_write(void *context);
    static bool go_on_writing(void *context);
    static void end_write(void *context);

    const options &options_;
    sources &sources_;
    const sources::list all_;
    recorder recorder_;
    stop_signals signals_;
    const write_waits waits_ = {this, &recording::begin_write, &recording::go_on_writing, &recording::end_write};
    long long started_ms_ = -1;
    long long shown_ms_ = -1; // when the live count was last shown
    bool live_ = false;
};

int recording::run(int standard_output, guardian *guardian) {
    signals_.install();
    if (!start(standard_output, guardian)) {
        // Stopped while the first file's header waited (a reader of
        // standard output that took nothing): a recording of no packets.
        if (recorder_.status() == EX_OK) print_counts(false);
        return recorder_.status();
    }
    say_recording();
    live_ = !options_.quiet && isatty(STDERR_FILENO);
    loop();
    if (recorder_.running()) {
        drain();
        recorder_.end(ending::done, EX_OK);
    }
    recorder_.finish();
    take_signals();
    print_counts(false);
    recorder_.set_write_waits(nullptr);
    return recorder_.status();
}

// The recorder, told how a write waits, of the guardian, the statistics and
// the filter, opens its first file (or writes the header to standard
// output). @return false when the recording ended there.
bool recording::start(int standard_output, guardian *guardian) {
    recorder_.set_write_waits(&waits_);
    recorder_.set_guardian(guardian);
    recorder_.set_statistics(&sources::statistics, &sources_);
    recorder_.set_filter_text(sources_.filter_expression);
    started_ms_ = monotonic_ms();
    standard_output_sink out;
    out.fd = standard_output;
    return recorder_.start(started_ms_, out);
}

void recording::say_recording() {
    char names[160] = "";
    for (const char *name : options_.interfaces)
        std::snprintf(names + std::strlen(names), sizeof names - std::strlen(names), "%s%s", names[0] ? ", " : "",
                      name);
    say("recording %s into %s", names, recorder_.path());
}

// Until a stop: the sources are read in turn, the stream flushed when due,
// and the loop waits in ppoll, the only place besides a write where the
// signals come in, so that a stop is never missed between a check and a
// wait. A reader of standard output that quits shows as EPIPE, not as a
// signal.
void recording::loop() {
    pollfd ready[PCAPNG_MAX_INTERFACES_PER_SECTION];
    const long long flush_ms = options_.flush_ms;
    while (recorder_.running()) {
        const long long now = monotonic_ms();
        recorder_.set_now(now);
        take_signals();
        if (signals_.stop_requested()) break;
        if (options_.stop_seconds != 0 && now - started_ms_ >= options_.stop_seconds * 1000) break;
        const bool delivered = dispatch();
        if (!recorder_.running()) break;
        if (recorder_.dirty() && (flush_ms == 0 || now - recorder_.dirty_since_ms() >= flush_ms)) {
            if (!recorder_.flush()) break;
        }
        if (live_ && (shown_ms_ < 0 || now - shown_ms_ >= 1000)) show_live_count();

        wait_inputs in{};
        in.now_ms = now;
        in.delivered = delivered;
        in.dirty = recorder_.dirty();
        in.dirty_since_ms = in.dirty ? recorder_.dirty_since_ms() : 0;
        in.flush_ms = flush_ms;
        in.stop_due = options_.stop_seconds != 0;
        in.stop_at_ms = started_ms_ + options_.stop_seconds * 1000;
        in.live = live_;
        in.shown_ms = shown_ms_;
        const long long timeout = wait_timeout_ms(in);
        for (std::size_t i = 0; i < all_.size(); ++i)
            ready[i] = {source_fd(all_[i]), POLLIN, 0};
        const timespec wait = {static_cast<time_t>(timeout / 1000), static_cast<long>(timeout % 1000) * 1000000};
        const int n = ppoll(ready, all_.size(), &wait, signals_.while_waiting());
        if (n < 0 && errno != EINTR) {
            say("waiting for packets: %s", std::strerror(errno));
            recorder_.end(ending::failed, EX_OSERR);
            break;
        }
        if (n == 0 && !delivered && recorder_.dirty() && !recorder_.flush()) break; // idle
    }
}

// One pass over the sources. @return whether any delivered a packet.
bool recording::dispatch() {
    bool delivered = false;
    for (packet_source *source : all_) {
        const long n = source_dispatch(source, &recorder::deliver, &recorder_, recorder_.allowance());
        if (n > 0) {
            delivered = true;
        } else if (n == -ENETDOWN) {
            say("%s is down; recording goes on when it comes up again", sources_.name_of(source));
        } else if (n == -ENODEV) {
            say("%s has disappeared; the recording ends", sources_.name_of(source));
            recorder_.end(ending::failed, EX_NOINPUT);
        } else if (n < 0) {
            say("reading %s: %s", sources_.name_of(source), std::strerror(static_cast<int>(-n)));
            recorder_.end(ending::failed, EX_OSERR);
        }
        if (!recorder_.running()) break;
    }
    return delivered;
}

// A stop: what the kernel has already received is still recorded, for at
// most kStopGraceMs from here (a stop by -a has no signal to count from).
// The sources are taken in turn, so that all of them stop receiving at once
// and the wait for each ring's last block overlaps.
void recording::drain() {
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
            const long n = source_finish(all_[i], &recorder::deliver, &recorder_, recorder_.allowance());
            if (n > 0)
                more = true;
            else
                done[i] = true;
        }
    }
}

// The stop and count signals that came: a stop is noted with its time, the
// counts are printed.
void recording::take_signals() {
    if (signals_.take(monotonic_ms())) print_counts(true);
}

bool recording::drop_counts(std::uint64_t *dropped) {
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
void recording::print_counts(bool so_far) {
    end_live_line();
    const recorder &r = recorder_;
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
void recording::show_live_count() {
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
void recording::begin_write(void *context) {
    static_cast<const recording *>(context)->signals_.begin_write();
}

void recording::end_write(void *context) {
    static_cast<const recording *>(context)->signals_.end_write();
}

// A write that waits goes on until kStopGraceMs after a stop signal.
bool recording::go_on_writing(void *context) {
    auto *self = static_cast<recording *>(context);
    self->take_signals();
    return self->signals_.within_grace(monotonic_ms());
}

} // namespace

long long wait_timeout_ms(const wait_inputs &in) {
    if (in.delivered) return 0;
    long long timeout = 1000;
    if (in.dirty) {
        const long long idle_ms = in.flush_ms < kIdleFlushMs ? in.flush_ms : kIdleFlushMs;
        const long long due = in.dirty_since_ms + in.flush_ms - in.now_ms;
        timeout = due < idle_ms ? due : idle_ms;
    }
    if (in.stop_due && in.stop_at_ms - in.now_ms < timeout) timeout = in.stop_at_ms - in.now_ms;
    if (in.live && in.shown_ms + 1000 - in.now_ms < timeout) timeout = in.shown_ms + 1000 - in.now_ms;
    return timeout < 0 ? 0 : timeout;
}

int record(const options &options, sources &sources, int standard_output, guardian *guardian) {
    recording recording(options, sources);
    return recording.run(standard_output, guardian);
}
