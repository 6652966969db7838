// SPDX-License-Identifier: BSD-2-Clause
#include "recording_loop.h"

#include <poll.h>
#include <signal.h>
#include <sysexits.h>
#include <time.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "messages.h"
#include "recorder.h"

namespace {

volatile sig_atomic_t stop_requested = 0;
extern "C" void request_stop(int) {
    stop_requested = 1;
}

long long monotonic_ms() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// One line on standard error: the packets recorded, where, and what the
// kernel dropped.
void print_summary(const Recorder &recorder, std::uint64_t dropped, bool counts_known) {
    const unsigned long long packets = recorder.packets();
    if (recorder.to_stdout())
        std::fprintf(stderr, "%s: %llu packet%s to standard output, ", kProgram, packets, packets == 1 ? "" : "s");
    else
        std::fprintf(stderr, "%s: %llu packet%s in %u file%s, ", kProgram, packets, packets == 1 ? "" : "s",
                     recorder.files(), recorder.files() == 1 ? "" : "s");
    if (counts_known)
        std::fprintf(stderr, "%llu dropped by the kernel", static_cast<unsigned long long>(dropped));
    else
        std::fprintf(stderr, "drops unknown");
    if (recorder.unrecorded() != 0)
        std::fprintf(stderr, ", %llu not recorded (link types this program does not record)", recorder.unrecorded());
    std::fputc('\n', stderr);
}

} // namespace

int record(const Options &options, Sources &sources) {
    // SIGINT and SIGTERM stay blocked except while waiting in ppoll, so a stop
    // is never missed between the check and the wait. A reader of standard
    // output that quits shows as EPIPE, not as a signal.
    sigset_t stop_signals, while_waiting;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    sigprocmask(SIG_BLOCK, &stop_signals, &while_waiting);
    sigdelset(&while_waiting, SIGINT);
    sigdelset(&while_waiting, SIGTERM);
    struct sigaction action {};
    action.sa_handler = request_stop;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);

    const long long started_ms = monotonic_ms();
    Recorder recorder(options, sources.named, &Sources::lookup, &sources);
    if (!recorder.start(started_ms, recorder.to_stdout() ? open_standard_output() : nullptr))
        return recorder.status();
    {
        char names[160] = "";
        for (const char *name : options.interfaces)
            std::snprintf(names + std::strlen(names), sizeof names - std::strlen(names), "%s%s",
                          names[0] ? ", " : "", name);
        say("recording %s into %s", names, recorder.path());
    }

    const Sources::List all = sources.all();
    pollfd ready[PCAPNG_MAX_INTERFACES_PER_SECTION];
    const long long flush_ms = options.flush_ms;
    const long long idle_ms = flush_ms < kIdleFlushMs ? flush_ms : kIdleFlushMs;
    while (recorder.running()) {
        long long now = monotonic_ms();
        recorder.set_now(now);
        if (stop_requested) break;
        if (options.stop_seconds != 0 && now - started_ms >= options.stop_seconds * 1000) break;
        long delivered = 0;
        for (packet_source *source : all) {
            const long n = source_dispatch(source, &Recorder::deliver, &recorder, recorder.allowance());
            if (n >= 0) {
                delivered += n;
            } else if (n == -ENETDOWN) {
                say("%s is down; recording goes on when it comes up again", sources.name_of(source));
            } else if (n == -ENODEV) {
                say("%s has disappeared; the recording ends", sources.name_of(source));
                recorder.end(Ending::failed, EX_NOINPUT);
            } else {
                say("reading %s: %s", sources.name_of(source), std::strerror(static_cast<int>(-n)));
                recorder.end(Ending::failed, EX_OSERR);
            }
            if (!recorder.running()) break;
        }
        if (!recorder.running()) break;
        if (recorder.dirty() && (flush_ms == 0 || now - recorder.dirty_since_ms() >= flush_ms)) {
            if (!recorder.flush()) break;
        }
        if (delivered != 0) continue;

        // Nothing was delivered: wait, at most until the flush is due or until an
        // idle while has passed, and at most a second (a source checks for a
        // removed interface on its timeouts).
        long long timeout = 1000;
        if (recorder.dirty()) {
            const long long due = recorder.dirty_since_ms() + flush_ms - now;
            timeout = due < idle_ms ? due : idle_ms;
        }
        if (options.stop_seconds != 0) {
            const long long left = started_ms + options.stop_seconds * 1000 - now;
            if (left < timeout) timeout = left;
        }
        if (timeout < 0) timeout = 0;
        for (std::size_t i = 0; i < all.size(); ++i)
            ready[i] = {source_fd(all[i]), POLLIN, 0};
        const timespec wait = {static_cast<time_t>(timeout / 1000), static_cast<long>(timeout % 1000) * 1000000};
        const int n = ppoll(ready, all.size(), &wait, &while_waiting);
        if (n < 0 && errno != EINTR) {
            say("waiting for packets: %s", std::strerror(errno));
            recorder.end(Ending::failed, EX_OSERR);
            break;
        }
        if (n == 0 && recorder.dirty() && !recorder.flush()) break; // idle
    }

    // A stop: what the kernel has already received is still recorded.
    if (recorder.running()) {
        recorder.set_now(monotonic_ms());
        for (packet_source *source : all) {
            while (recorder.running()) {
                const std::size_t allowance = recorder.allowance();
                const long n = source_finish(source, &Recorder::deliver, &recorder, allowance);
                // Fewer than the allowance does not mean the source is empty
                // (the ring's last block may come only with the next call, and
                // recvmmsg reads a bounded number of rounds): only 0 does.
                if (n <= 0) break;
            }
        }
        recorder.end(Ending::done, EX_OK);
    }
    recorder.finish();

    std::uint64_t dropped_total = 0;
    bool counts_known = true;
    for (packet_source *source : all) {
        std::uint64_t received = 0, dropped = 0;
        if (source_stats(source, &received, &dropped)) {
            dropped_total += dropped;
        } else {
            counts_known = false;
        }
    }
    print_summary(recorder, dropped_total, counts_known);
    return recorder.status();
}

