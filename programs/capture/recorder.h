// SPDX-License-Identifier: BSD-2-Clause
// The recorder's output: each packet a source delivers becomes an Enhanced
// Packet Block in the current file, or on standard output, after the section
// header and the interface blocks it needs. Here are the files, their names
// and how an existing file is treated, rotation (-C, -G, -W, -a files), the
// ten-interface rollover, the stream's buffer and when it is written out,
// and what a failed write leaves behind (a file cut back to its last whole
// block). It knows nothing of sockets or signals: it is driven by packets, a
// list of interfaces and a clock that its caller gives it, and a write that
// waits is let go by the caller's write_waits.
//
//   recorder recorder(options, named, lookup, lookup_context);
//   recorder.set_write_waits(&waits);                  // optional
//   recorder.set_guardian(&guardian);                  // optional
//   if (!recorder.start(now_ms(), standard_output)) return recorder.status();
//   while (recorder.running()) {
//       recorder.set_now(now_ms());
//       source_dispatch(source, &recorder::deliver, &recorder, recorder.allowance());
//       if (!recorder.running()) break;                 // -c reached, or a write failed
//       if (recorder.dirty() && now_ms() - recorder.dirty_since_ms() >= options.flush_ms && !recorder.flush())
//           break;
//       if (stop_signalled) recorder.end(ending::done, EX_OK);
//   }
//   recorder.finish();
//   return recorder.status();
//
// Every write() it makes ends at the end of a block. The blocks go into a
// stream (a pcapng_file_handle around a stdio stream of the recorder's own,
// fopencookie) whose buffer is the recorder's, and before a block that might
// not fit in the room the buffer has left, the buffer is written out: so the
// C library never writes on its own, in the middle of a block, and a
// SIGKILL or a crash at any moment leaves files made of whole blocks.
#ifndef TINYPCAPNG_PROGRAMS_RECORDER_H
#define TINYPCAPNG_PROGRAMS_RECORDER_H

#include <limits.h>
#include <sys/types.h>
#include <unistd.h>
#include <sysexits.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "guardian.h"
#include "link_type.h"
#include "memory.h"
#include "options.h"
#include "packet_source.h"
#include "tinypcapng.h"

// The stream's buffer: a busy recorder makes one write() per buffer. It
// holds the largest packet block (a packet of the largest snap length and
// its block's framing) with room to spare, so every block fits in it whole.
constexpr std::size_t kStreamBuffer = kMaxSnapLength + 4096;
// Packets delivered per source_dispatch call, so signals and timers are seen
// between batches.
constexpr std::size_t kBatch = 4096;
// The block ends reserved at the start: those of a stream buffer of small
// packets; more are taken when a buffer holds more blocks.
constexpr std::size_t kBlockEndsKept = 8192;

// An interface named by one -i (all but -i any): its interface block comes
// right after every section header, in the order of the -i options.
struct named_interface {
    source_interface interface;
    int link_type;
};
using named_interfaces = fixed_array<named_interface, PCAPNG_MAX_INTERFACES_PER_SECTION>;

// The kernel's counters of the socket that reads named interface
// named_index (the order of the -i options): packets it received and
// dropped since the recording began. False when the kernel gives none.
using interface_statistics = bool (*)(void *context, std::size_t named_index, std::uint64_t *received,
                                     std::uint64_t *dropped);

// Names an interface known only from its packets (those of -i any), for its
// interface block: 0 with *out filled in, or an errno value, and the block
// then names the interface by its number ("if7").
using interface_lookup = int (*)(void *context, int ifindex, source_interface *out);

// What -w - writes to: a descriptor (a copy of standard output's), or, in a
// test, a function that takes bytes as write(2) does (write set, fd unused).
struct standard_output_sink {
    int fd = -1;
    ssize_t (*write)(void *context, const void *data, std::size_t size) = nullptr;
    void *context = nullptr;
};

// How a write that waits is let go: a reader of standard output that takes
// nothing would otherwise hold the recorder in write() for as long as it
// likes. begin is called before the recorder writes its buffer out and end
// after it; in between the caller's signals (or a timer) may interrupt the
// write, and after each interruption or partial write go_on says whether to
// keep writing (false: what is left is not written, and the recording ends).
// Without write_waits an interrupted write is simply resumed.
struct write_waits {
    void *context;
    void (*begin)(void *context);
    bool (*go_on)(void *context);
    void (*end)(void *context);
};

// The longest name a -w holding % conversions may expand to with -G, before
// a number is added: the whole still below PATH_MAX.
constexpr std::size_t kLongestDatedName = PATH_MAX - kLongestFileNumber - 1;

// -w expanded by strftime for the local time t, as tcpdump names its files
// with -G, into out (kLongestDatedName + 1 bytes). False when the name is
// longer, or empty.
bool expand_dated_name(const char *format, long long t, char *out);

// The name of rotated file number `number`, after stem (the name -w gives,
// without a .pcapng ending): "STEM-000042.pcapng". Six digits up to 999999;
// past that a letter gives how many more there are, "a" for seven
// ("STEM-a1000000.pcapng"), "b" for eight, up to "n" for twenty, so that the
// names sort in recording order, as bytes and in the usual locales alike
// (digits before letters), for every number a file can have. out has room
// for stem_length + kLongestFileNumber + 1 bytes.
void rotated_file_name(const char *stem, std::size_t stem_length, unsigned long long number, char *out);

// Opens the directory the recording's files go in, the first dir_length
// bytes of output (the -w name up to its last '/'; none: the working
// directory), once, component by component, each opened without following
// a symbolic link: so that the files are created, emptied and removed in
// the directory the path named at the start (relative to this descriptor),
// whatever another user renames or swaps later. A symbolic link on the way
// is followed only where no other user can have put it or change it: a
// link of root's or this user's in a directory that only they can change
// (one of theirs, writable by no group or other unless sticky); ".." only
// out of such a directory. Anything else is refused, as OpenSSH refuses an
// unsafe path and systemd's chase an unsafe transition.
// @return the descriptor (O_PATH, close-on-exec), or -1 after saying why.
int open_output_directory(const char *output, std::size_t dir_length);

// Opens name in directory dir for a new file of the recording, safe to leave
// behind: created with mode 0600 whatever the umask, never through a
// symbolic link, and whatever is at name is never changed when it is not a
// plain file of this user's own. An existing regular file of this user's,
// with no other hard link, is emptied and used, as tcpdump overwrites a
// file; anything else at name (a symbolic link, a directory, a device or
// pipe, another user's file, a file with other names) is refused. path is
// the file's name for messages.
// @return the descriptor (close-on-exec), or -1 after saying why.
int open_recording_file(int dir, const char *name, const char *path);

enum class ending { running, done, failed };

class recorder {
  public:
    // options and named must outlive the recorder. lookup may be null.
    recorder(const options &options, const named_interfaces &named, interface_lookup lookup = nullptr,
             void *lookup_context = nullptr);
    recorder(const recorder &) = delete;
    recorder &operator=(const recorder &) = delete;
    ~recorder() {
        close_output();
        if (dir_fd_ >= 0) close(dir_fd_);
    }

    // The waits of every later write; null for none. waits must outlive the
    // recorder's writes.
    void set_write_waits(const write_waits *waits) { waits_ = waits; }
    // The guardian to tell of every file and write (guardian.h); null for none.
    void set_guardian(guardian *guardian) { guardian_ = guardian; }
    // The wall clock (ms since the epoch) at start's now_ms, for the times
    // in the names -G makes of a -w holding % conversions; without it,
    // start reads the clock.
    void set_wall_clock_at_start(long long wall_ms) { wall_start_ms_ = wall_ms; }
    // Where the statistics block at the end of each file takes the kernel's
    // counters from; without it they are left out. Before start().
    void set_statistics(interface_statistics statistics, void *context) {
        statistics_ = statistics;
        statistics_context_ = context;
    }
    // The wall clock of the statistics blocks, in microseconds since the
    // epoch (a test's fixed one); null for the system's. Before start().
    void set_wall_clock(unsigned long long (*clock_us)()) { wall_clock_ = clock_us; }
    // The capture filter's expression, for every interface block (if_filter);
    // null for none. It must outlive the recorder. Before start().
    void set_filter_text(const char *text) { filter_text_ = text; }

    // Opens the first file, or with -w - takes standard_output (whose
    // descriptor the recorder then closes, whatever this returns), and
    // writes the first section's header and interface blocks.
    // @return false when the recording has already ended (see status()).
    bool start(long long now_ms, standard_output_sink standard_output = {});

    // A source_deliver: records one packet, unless the recording has ended.
    static void deliver(void *ctx, const source_packet &packet) { static_cast<recorder *>(ctx)->record(packet); }

    // The time of the packets that follow, for -G and the flush interval.
    void set_now(long long now_ms) { now_ms_ = now_ms; }
    bool running() const { return ending_ == ending::running; }
    // The exit status: EX_OK, or why the recording failed.
    int status() const { return status_; }
    // The first file's name, or "standard output".
    const char *path() const { return to_stdout_ ? "standard output" : first_path_ ? first_path_.get() : ""; }
    bool to_stdout() const { return to_stdout_; }
    // How many packets the next batch may deliver: kBatch, or fewer where -c
    // allows fewer.
    std::size_t allowance() const {
        if (options_.count == 0) return kBatch;
        const unsigned long long left = options_.count - recorded_;
        return left < kBatch ? static_cast<std::size_t>(left) : kBatch;
    }
    // True while the stream holds packets not yet written out, since dirty_since_ms().
    bool dirty() const { return dirty_since_ms_ >= 0; }
    long long dirty_since_ms() const { return dirty_since_ms_; }
    // Packets in the files that remain (-W removes some), or that standard
    // output took whole; after a failed write, those in the file cut back.
    unsigned long long packets() const { return packets_; }
    // Files that remain (with -w -, sections begun for the size limit),
    // counting neither those -W removed nor one removed for holding no
    // whole block.
    unsigned long long files() const { return files_ - removed_files_; }
    // Files -W removed, and the packets they held.
    unsigned long long removed_files() const { return removed_files_; }
    unsigned long long removed_packets() const { return removed_packets_; }
    // Packets recorded but not written whole: those standard output did not
    // take before its reader quit, or stalled at a stop.
    unsigned long long not_written() const { return not_written_; }
    // Packets of link types this program does not record.
    unsigned long long unrecorded() const { return unrecorded_; }

    // Ends the recording normally (a signal, -a duration) or otherwise.
    // A failure after a normal ending (the last flush meeting a full disk)
    // still makes the status a failure. @return false, for callers to pass on.
    bool end(ending ending, int status);

    // Writes the buffered bytes out. @return false when that failed, or
    // was given up (write_waits), which ends the recording.
    bool flush();

    // Flushes and closes the output; true when everything reached it.
    bool finish();

  private:
    // The end of a whole block not yet written out (an offset in the file or
    // stream), and how many of the file's packets it holds up to there.
    struct block_end {
        long long end;
        unsigned long long packets;
    };
    // An interface that has its interface block in the current section.
    struct section_interface {
        int ifindex;
    };

    void record(const source_packet &packet);
    bool rotation_due() const;
    bool room_for(std::size_t block_bound);
    int interface_id_of(int ifindex, int link_type);
    bool add_interface(int ifindex, const char *name, int link_type);
    bool new_section();
    bool file_name(unsigned long long number, char *out) const;
    bool dated_file_name(long long period, unsigned long long sequence, char *expanded, char *out) const;
    bool name_next_file();
    bool write_block(std::size_t length);
    bool write_statistics();
    unsigned long long wall_clock_now() const;
    bool open_stream();
    bool open_output();
    void close_output();
    bool next_output();
    void remove_oldest();
    bool block_written();
    bool out_of_memory();
    long long accepted() const { return section_start_ + handle_->size; }
    static ssize_t stream_write(void *cookie, const char *data, std::size_t size);
    ssize_t write_out(const char *data, std::size_t size);
    ssize_t write_some(const char *data, std::size_t size);
    block_end last_whole_block_written() const;
    block_end stop_at_last_whole_block(unsigned long long *lost);
    bool write_failed(int error);
    bool standard_output_stopped(int error);

    const options &options_;
    const named_interfaces &named_;
    const interface_lookup lookup_;
    void *const lookup_context_;
    const bool to_stdout_;
    // Standard output, or -w NAME without -C or -G: one file or stream,
    // where the size limit and the ten-interface rollover begin a section.
    const bool one_stream_;
    const write_waits *waits_ = nullptr;
    guardian *guardian_ = nullptr;
    interface_statistics statistics_ = nullptr;
    void *statistics_context_ = nullptr;
    const char *filter_text_ = nullptr;
    unsigned long long (*wall_clock_)() = nullptr;
    std::size_t filter_length_ = 0; // without the blanks around it
    malloc_ptr<std::uint8_t[]> block_; // where the blocks of the recorder's own layout are built
    std::size_t block_room_ = 0;
    malloc_ptr<char[]> system_;        // the section header's shb_hardware, shb_os, shb_userappl
    const char *hardware_ = nullptr, *os_ = nullptr, *application_ = nullptr;
    unsigned long long started_us_ = 0; // wall clock, for the statistics blocks
    // Packets recorded of each named interface, since the recording began.
    unsigned long long delivered_[PCAPNG_MAX_INTERFACES_PER_SECTION] = {};
    std::size_t stem_length_ = 0;
    malloc_ptr<char[]> buffer_;
    malloc_ptr<char[]> path_;       // the current file's name
    malloc_ptr<char[]> first_path_; // the first file's, for messages
    malloc_ptr<unsigned long long[]> ring_packets_; // -W: the packets of each file kept, by number
    pcapng_file_handle *handle_ = nullptr;
    int fd_ = -1;
    int dir_fd_ = -1;            // the directory of the files (open_output_directory)
    std::size_t leaf_offset_ = 0; // where a file's name begins in path_, past its directory
    standard_output_sink standard_output_{};
    long long section_start_ = 0; // where handle_->size counts from
    long long written_ = 0;       // the bytes of the file or stream that write() took
    int write_error_ = 0;         // why the last write out failed
    bool given_up_ = false;       // the last write out was given up (write_waits)
    bool discard_ = false;        // the stream's bytes go nowhere from now on
    unsigned long long files_ = 0;
    unsigned long long removed_files_ = 0;
    unsigned long long removed_packets_ = 0;
    unsigned long long recorded_ = 0; // every packet handed to the stream, for -c
    unsigned long long packets_ = 0;
    unsigned long long file_packets_ = 0;
    unsigned long long not_written_ = 0;
    unsigned long long unrecorded_ = 0;
    fixed_array<section_interface, PCAPNG_MAX_INTERFACES_PER_SECTION> section_;
    growable_array<block_end> block_ends_;
    long long now_ms_ = 0;
    long long opened_ms_ = 0;
    // -G: periods of that many seconds from the start, each file in the
    // one it was opened in; with a -w holding % conversions (dated_names_),
    // the names are the -w expanded by strftime for the period's start,
    // numbered when -C or a repeated name asks for it: for each file kept,
    // its period and number in name_periods_ and name_numbers_ (by file
    // number, as ring_packets_).
    long long started_ms_ = 0;
    long long wall_start_ms_ = -1;
    long long period_ = 0;
    bool dated_names_ = false;
    std::size_t name_slots_ = 1;
    malloc_ptr<long long[]> name_periods_;
    malloc_ptr<unsigned long long[]> name_numbers_;
    long long dirty_since_ms_ = -1;
    ending ending_ = ending::running;
    int status_ = EX_OK;
};

#endif // TINYPCAPNG_PROGRAMS_RECORDER_H
