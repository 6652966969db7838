// SPDX-License-Identifier: BSD-2-Clause
// The recorder's output: each packet a source delivers becomes an Enhanced
// Packet Block in the current file, or on standard output, after the section
// header and the interface blocks it needs. Here are the numbered files and
// their rotation (-C, -G, -W, -a files), the ten-interface rollover, the
// stream's buffer, and what a failed write leaves behind (a file cut back to
// its last whole block). It knows nothing of sockets or signals: it is driven
// by packets, a list of interfaces and a clock that its caller gives it.
//
//   Recorder recorder(options, named, lookup, lookup_context);
//   if (!recorder.start(monotonic_ms(), stream)) return recorder.status();
//   while (recorder.running()) {
//       recorder.set_now(monotonic_ms());
//       source_dispatch(source, &Recorder::deliver, &recorder, recorder.allowance());
//       if (recorder.dirty() && /* the flush is due */) recorder.flush();
//       ...
//   }
//   recorder.finish();
//   return recorder.status();
#ifndef TINYPCAPNG_PROGRAMS_RECORDER_H
#define TINYPCAPNG_PROGRAMS_RECORDER_H

#include <limits.h>
#include <sysexits.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "link_type.h"
#include "memory.h"
#include "options.h"
#include "packet_source.h"
#include "tinypcapng.h"

// The stream's buffer: a busy recorder makes one write() per buffer.
constexpr std::size_t kStreamBuffer = 256 * 1024;
// Packets delivered per source_dispatch call, so signals and timers are seen
// between batches.
constexpr std::size_t kBatch = 4096;
// Block ends remembered for cutting a file back before the older ones are
// checked against what the stream has written.
constexpr std::size_t kBlockEndsKept = 8192;

// link_type_of(): the pcapng link type of an ARPHRD_* hardware type (link_type.h).

// An interface named by one -i (all but -i any): its interface block comes
// right after every section header, in the order of the -i options.
struct NamedInterface {
    source_interface interface;
    int link_type;
};
using NamedInterfaces = fixed_array<NamedInterface, PCAPNG_MAX_INTERFACES_PER_SECTION>;

// Names an interface known only from its packets (those of -i any), for its
// interface block: 0 with *out filled in, or an errno value, and the block
// then names the interface by its number ("if7").
using InterfaceLookup = int (*)(void *context, int ifindex, source_interface *out);

// What -w - writes to: a stream on a copy of standard output's descriptor
// (a pipe or a socket cannot be opened by name), or null after saying why
// not (a terminal, or no descriptor or memory left).
std::FILE *open_standard_output();

enum class Ending { running, done, failed };

class Recorder {
  public:
    // options and named must outlive the recorder. lookup may be null.
    Recorder(const Options &options, const NamedInterfaces &named, InterfaceLookup lookup = nullptr,
             void *lookup_context = nullptr);
    Recorder(const Recorder &) = delete;
    Recorder &operator=(const Recorder &) = delete;
    ~Recorder() { close_output(); }

    // Opens the first file, or with -w - takes standard_output (which the
    // recorder then closes, whatever this returns), and writes the first
    // section's header and interface blocks.
    // @return false when the recording has already ended (see status()).
    bool start(long long now_ms, std::FILE *standard_output = nullptr);

    // A source_deliver: records one packet, unless the recording has ended.
    static void deliver(void *ctx, const source_packet &packet) { static_cast<Recorder *>(ctx)->record(packet); }

    // The time of the packets that follow, for -G and the flush interval.
    void set_now(long long now_ms) { now_ms_ = now_ms; }
    bool running() const { return ending_ == Ending::running; }
    // The exit status: EX_OK, or why the recording failed.
    int status() const { return status_; }
    const char *path() const { return to_stdout_ ? "standard output" : path_; }
    bool to_stdout() const { return to_stdout_; }
    // How many packets the next batch may deliver: kBatch, or fewer where -c
    // allows fewer.
    std::size_t allowance() const {
        if (options_.count == 0) return kBatch;
        const unsigned long long left = options_.count - packets_;
        return left < kBatch ? static_cast<std::size_t>(left) : kBatch;
    }
    // True while the stream holds packets not yet flushed, since dirty_since_ms().
    bool dirty() const { return dirty_since_ms_ >= 0; }
    long long dirty_since_ms() const { return dirty_since_ms_; }
    // Packets recorded (after a failed write, those in the file cut back).
    unsigned long long packets() const { return packets_; }
    // Files created (with -w -, sections begun for the size limit), less
    // one removed for holding no whole block.
    unsigned files() const { return files_; }
    // Packets of link types this program does not record.
    unsigned long long unrecorded() const { return unrecorded_; }

    // Ends the recording normally (a signal, -a duration) or otherwise.
    // A failure after a normal ending (the last flush meeting a full disk)
    // still makes the status a failure. @return false, for callers to pass on.
    bool end(Ending ending, int status);

    // Writes the buffered bytes out. @return false when that failed, which
    // ends the recording.
    bool flush();

    // Flushes and closes the output; true when everything reached it.
    bool finish();

  private:
    // The end of a whole block in the open file, and how many of the file's
    // packets it holds up to there.
    struct BlockEnd {
        std::int32_t end;
        unsigned long long packets;
    };
    // An interface that has its interface block in the current section.
    struct SectionInterface {
        int ifindex;
    };

    void record(const source_packet &packet);
    bool rotation_due() const;
    int interface_id_of(int ifindex, int link_type);
    bool add_interface(int ifindex, const char *name, int link_type);
    bool new_section();
    void file_name(unsigned number, char *out, std::size_t size) const;
    bool open_output();
    void close_output();
    bool next_output();
    bool block_written();
    bool out_of_memory();
    void prune_block_ends();
    bool write_failed();

    const Options &options_;
    const NamedInterfaces &named_;
    const InterfaceLookup lookup_;
    void *const lookup_context_;
    const bool to_stdout_;
    std::size_t stem_length_ = 0;
    malloc_ptr<char[]> buffer_;
    pcapng_file_handle *handle_ = nullptr;
    char path_[PATH_MAX] = "";
    unsigned files_ = 0;
    unsigned long long packets_ = 0;
    unsigned long long file_packets_ = 0;
    unsigned long long unrecorded_ = 0;
    fixed_array<SectionInterface, PCAPNG_MAX_INTERFACES_PER_SECTION> section_;
    growable_array<BlockEnd> block_ends_;
    long long now_ms_ = 0;
    long long opened_ms_ = 0;
    long long dirty_since_ms_ = -1;
    Ending ending_ = Ending::running;
    int status_ = EX_OK;
};

#endif // TINYPCAPNG_PROGRAMS_RECORDER_H
