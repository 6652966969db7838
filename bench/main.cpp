// SPDX-License-Identifier: BSD-2-Clause
// The benchmark: this library against libpcap, Wireshark's wiretap and the
// limits, writing and reading the same packets in one run.
//
//   pcapng_bench [--smoke] [--dir DIR] [--rounds N] [--seconds S]
//                [--packets N] [--tsv FILE] [--only write:KEY,read:KEY,...]
//                [--sizes 64,512,1500]
//
// For packets of 64, 512 and 1500 bytes it times every writer and every
// reader, interleaved (each round runs every variant once), and keeps each
// variant's best round. Files live in a fresh directory under DIR
// (/dev/shm: memory, so the CPU cost is measured rather than the disk).
// Then it measures the peak RSS of reading a file and one ten times larger,
// each in a fresh process, and counts heap allocations per block written and
// read in the allocation-counting build. It prints one table; --tsv also
// writes every measurement as tab-separated lines for bench/plot_svg.py.
// --smoke runs a few thousand packets once: it checks that everything works
// and measures nothing worth reading. --only runs just the variants named
// (for profiling one of them) and skips the RSS and allocation parts;
// --sizes likewise runs just the packet sizes named.

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench.h"

namespace bench {

namespace {

// Leaves through std::exit with status 1, so callers need no error path after it. In a child
// process that status makes pclose in output_of non-zero, and the parent then fails too.
[[noreturn]] void fail(const std::string &message) {
    std::fprintf(stderr, "pcapng_bench: %s\n", message.c_str());
    std::exit(1);
}

// The key names the variant in --only, in its output file's name and in the TSV. The suffix does
// more than name the file: run_rounds compares the bytes of ".pcapng" writers with the input file.
struct WriteVariant {
    const char *key;
    const char *label;
    const char *suffix; // of its output file
    bool (*write)(const Case &, const std::string &);
};
// Entry 0 must stay this library's writer: print_report divides the other rows' times by column 0
// and starts its ratio rows at 1. The index of an entry is also its column in Measurements.
const WriteVariant kWriters[] = {
    {"tinypcapng", "tinypcapng", ".pcapng", write_tinypcapng},
    {"libpcap", "libpcap pcap_dump (pcap)", ".pcap", write_libpcap},
    {"wiretap", "wiretap pcapng writer", ".pcapng", write_wiretap},
    {"limit-per-block", "limit: one fwrite per block", ".pcapng", write_limit_per_block},
    {"limit-one-write", "limit: one large write", ".pcapng", write_limit_one_write},
};

struct ReadVariant {
    const char *key;
    const char *label;
    bool (*read)(const std::string &, ReadTally &);
};
// Entry 0 must be this library's reader, for the same ratio rows. The keys are also what
// measure_rss passes to its child process, which looks them up here again.
const ReadVariant kReaders[] = {
    {"tinypcapng", "tinypcapng pcapng_file_read", read_tinypcapng},
    {"libpcap", "libpcap pcap_next_ex", read_libpcap},
    {"wiretap", "wiretap wtap_read", read_wiretap},
    {"limit", "limit: large buffered read", read_limit},
};

// The index into this array is shared by the cases, Measurements and the report columns. --sizes
// only picks among these values; a size not listed here matches nothing.
constexpr std::uint32_t kPacketSizes[] = {64, 512, 1500};
constexpr std::size_t kSizeCount = std::size(kPacketSizes);
constexpr std::size_t kWriterCount = std::size(kWriters);
constexpr std::size_t kReaderCount = std::size(kReaders);
// With the default 20000 packets this gives 30 MB of payload in the small file and 300 MB in the
// large one.
constexpr std::uint32_t kRssPacketSize = 1500;
constexpr std::uint32_t kAllocationPacketSize = 512;

struct Options {
    std::string dir = "/dev/shm";
    int rounds = 5;
    double seconds = 0.3;    // per measurement of this library's writer
    std::size_t packets = 0; // per size; 0: enough for `seconds`
    // Packets in the smaller RSS file; measure_rss writes the larger one with ten times as many.
    std::size_t rss_packets = 20000;
    std::size_t allocation_packets = 5000;
    std::string tsv;
    std::string only;  // comma-separated write:KEY and read:KEY; empty: all
    std::string sizes; // comma-separated packet sizes; empty: all
    bool smoke = false;
    // Commas are put around both the list and the entry, so only a whole entry matches:
    // "write:limit" is not found in "write:limit-per-block". Spaces are not stripped, so an entry
    // after ", " does not match.
    bool selected(const char *direction, const char *key) const {
        return only.empty() || ("," + only + ",").find("," + std::string(direction) + ":" + key + ",") != std::string::npos;
    }
    // The same whole-entry match for sizes: 64 is not found in a list that holds only 640.
    bool selected(std::uint32_t packet_size) const {
        return sizes.empty() || ("," + sizes + ",").find("," + std::to_string(packet_size) + ",") != std::string::npos;
    }
};

// Arguments apply from left to right and later ones win. "--smoke --packets 500" runs 500 packets,
// while "--packets 500 --smoke" runs 2000, because --smoke sets the counts and rounds itself.
Options parse_options(int argc, char **argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Captures i by reference and advances it, so the loop does not take the value for the
        // next argument. Call it once per option.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) fail(arg + " needs a value");
            return argv[++i];
        };
        if (arg == "--smoke") {
            o.smoke = true;
            o.rounds = 1;
            o.packets = 2000;
            o.rss_packets = 200;
            o.allocation_packets = 200;
        } else if (arg == "--dir") {
            o.dir = value();
        } else if (arg == "--rounds") {
            o.rounds = std::atoi(value().c_str());
        } else if (arg == "--seconds") {
            o.seconds = std::atof(value().c_str());
        } else if (arg == "--packets") {
            // Text without a leading number becomes 0, which leaves the count to
            // calibrated_packet_count.
            o.packets = std::strtoull(value().c_str(), nullptr, 10);
        } else if (arg == "--tsv") {
            o.tsv = value();
        } else if (arg == "--only") {
            o.only = value();
        } else if (arg == "--sizes") {
            o.sizes = value();
        } else {
            fail("unknown argument " + arg +
                 " (usage: pcapng_bench [--smoke] [--dir DIR] [--rounds N] [--seconds S] [--packets N] [--tsv FILE]"
                 " [--only write:KEY,read:KEY,...] [--sizes 64,512,1500])");
        }
    }
    // atoi and atof turn text that is not a number into 0, so this also catches mistyped values.
    // The timing loop relies on at least one round.
    if (o.rounds < 1 || o.seconds <= 0) fail("--rounds and --seconds must be positive");
    return o;
}

// The monotonic clock does not jump when the system time is set. Its zero point is arbitrary, so
// only differences between two calls mean anything.
double now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// A file that cannot be examined gives -1, which measure_allocations uses as its test for a
// missing executable.
long long file_size(const std::string &path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0 ? static_cast<long long>(status.st_size) : -1;
}

// The size is taken first and the buffer made to fit, so the file must not change between the two
// steps. A read shorter than that size ends the run instead of returning a partly filled buffer.
std::vector<std::uint8_t> read_whole_file(const std::string &path) {
    const long long size = file_size(path);
    std::FILE *in = std::fopen(path.c_str(), "rb");
    if (size < 0 || in == nullptr) fail("cannot read " + path);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    const bool ok = std::fread(bytes.data(), 1, bytes.size(), in) == bytes.size();
    std::fclose(in);
    if (!ok) fail("cannot read " + path);
    return bytes;
}

// The lengths of the blocks that make up a file this library wrote.
std::vector<std::uint32_t> block_lengths_of(const std::vector<std::uint8_t> &bytes) {
    std::vector<std::uint32_t> lengths;
    // A block starts with a 4-byte type and a 4-byte total length that counts the whole block, so
    // adding the length to the offset lands on the next block. The length is decoded as
    // little-endian, whatever the host's byte order.
    for (std::size_t at = 0; at + 8 <= bytes.size();) {
        const std::uint8_t *p = bytes.data() + at + 4;
        const std::uint32_t length = static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                                     static_cast<std::uint32_t>(p[2]) << 16 |
                                     static_cast<std::uint32_t>(p[3]) << 24;
        // 12 bytes is the smallest block: type, length and the repeated length at its end.
        // Refusing less also keeps the loop moving, since a length of 0 would leave the offset
        // where it is.
        if (length < 12 || at + length > bytes.size()) fail("the input file has a bad block");
        lengths.push_back(length);
        at += length;
    }
    return lengths;
}

// The steps depend on each other: the writer needs the workload, and the encoded bytes and block
// lengths are read back from the file it wrote. The limit writers thus send out this library's own
// bytes, and run_rounds uses the same copy as its reference.
Case make_case(std::uint32_t packet_size, std::size_t packet_count, const std::string &input_path) {
    Case c;
    c.workload = make_workload(packet_size, packet_count);
    c.input_path = input_path;
    if (!write_tinypcapng(c, input_path)) fail("cannot write " + input_path);
    c.encoded = read_whole_file(input_path);
    c.block_lengths = block_lengths_of(c.encoded);
    return c;
}

// Enough packets for this library's writer to take about `seconds`.
std::size_t calibrated_packet_count(std::uint32_t packet_size, double seconds, const std::string &path) {
    constexpr std::size_t kTrialPackets = 50000;
    Case trial;
    trial.workload = make_workload(packet_size, kTrialPackets);
    // Starts above any plausible time, so the first trial replaces it. The least of the three
    // trials is the one least disturbed by other work on the machine.
    double best = 1e9;
    for (int i = 0; i < 3; ++i) {
        const double start = now();
        if (!write_tinypcapng(trial, path)) fail("cannot write " + path);
        const double elapsed = now() - start;
        if (elapsed < best) best = elapsed;
    }
    // The caller passes the path of the later input file, so the trial output must go before
    // make_case writes there.
    std::remove(path.c_str());
    // Scales the trial linearly: if 50000 packets took 0.007 s and 0.3 s are wanted, this is about
    // 2142857 packets, cut to 2142000 by the next line. Results below 10000 are raised to 10000,
    // so a very short target time still gives a usable run.
    const double packets = static_cast<double>(kTrialPackets) * seconds / best;
    return packets < 10000 ? 10000 : static_cast<std::size_t>(packets / 1000) * 1000;
}

// Inside single quotes the shell treats other characters literally, so only the single quote needs
// care: it closes the string, adds an escaped quote and opens a new string. "it's" becomes
// 'it'\''s'.
std::string shell_quoted(const std::string &s) {
    std::string quoted = "'";
    for (char ch : s) quoted += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    return quoted + "'";
}

std::string own_executable() {
    char path[4096];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) fail("cannot find the benchmark's own executable");
    // readlink does not end the path with a null byte, so the string is built from the returned
    // length.
    return std::string(path, static_cast<std::size_t>(length));
}

// Runs a command and returns its standard output.
std::string output_of(const std::string &command) {
    // Only standard output goes through the pipe; a child's error messages still reach the
    // terminal directly.
    std::FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) fail("cannot run " + command);
    std::string output;
    char chunk[4096];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, got);
    // The output has been read to its end by now, so the child cannot be stuck on a full pipe
    // while pclose waits for it. Any status but 0 ends this process as well.
    if (pclose(pipe) != 0) fail("failed: " + command);
    return output;
}

// Larger than any real time, so the "elapsed < best" test in run_rounds accepts a first
// measurement without a special case. A cell still holding it belongs to a variant or size that
// did not run, and measured() tells the two apart.
constexpr double kNotMeasured = 1e30;
bool measured(double seconds) { return seconds < kNotMeasured; }

// The first index is the packet size, the second the variant. Written bytes are kept per variant
// because the formats differ in size; read bytes are kept once per size because the readers share
// one input file.
struct Measurements {
    double write_seconds[kSizeCount][kWriterCount];
    long long write_bytes[kSizeCount][kWriterCount];
    double read_seconds[kSizeCount][kReaderCount];
    long long read_bytes[kSizeCount];
    std::size_t packets[kSizeCount];
};

void run_rounds(const Options &o, const std::string &dir, Case (&cases)[kSizeCount], Measurements &m) {
    // Runs for unselected sizes too, so that their cells hold the marker and print as dashes.
    for (std::size_t s = 0; s < kSizeCount; ++s) {
        for (double &t : m.write_seconds[s]) t = kNotMeasured;
        for (double &t : m.read_seconds[s]) t = kNotMeasured;
        m.read_bytes[s] = static_cast<long long>(cases[s].encoded.size());
        m.packets[s] = cases[s].workload.packet_count;
    }
    for (int round = 0; round < o.rounds; ++round) {
        for (std::size_t s = 0; s < kSizeCount; ++s) {
            const Case &c = cases[s];
            // run() leaves the Case of an unselected size default-constructed, with a packet count
            // of 0.
            if (c.workload.packet_count == 0) continue; // not selected
            for (std::size_t v = 0; v < kWriterCount; ++v) {
                if (!o.selected("write", kWriters[v].key)) continue;
                const std::string path = dir + "/out-" + kWriters[v].key + kWriters[v].suffix;
                // The timed span covers the whole call, opening and closing the file included.
                // Building the path, checking the output and deleting it stay outside.
                const double start = now();
                if (!kWriters[v].write(c, path)) fail(std::string(kWriters[v].key) + " failed to write " + path);
                const double elapsed = now() - start;
                if (elapsed < m.write_seconds[s][v]) m.write_seconds[s][v] = elapsed;
                // Taken after the clock has stopped. It is the size of the finished file, headers
                // and block framing included, and becomes the numerator of MB/s.
                m.write_bytes[s][v] = file_size(path);
                // Variants that write pcapng write exactly these bytes, except wiretap,
                // whose blocks carry other options.
                if (round == 0 && std::strcmp(kWriters[v].suffix, ".pcapng") == 0 &&
                    std::strcmp(kWriters[v].key, "wiretap") != 0 && read_whole_file(path) != c.encoded)
                    fail(std::string(kWriters[v].key) + " wrote other bytes than the input file");
                // Frees the space before the next variant runs, which in /dev/shm is memory, and
                // lets the next round create the file anew rather than truncate an old one.
                std::remove(path.c_str());
            }
            for (std::size_t v = 0; v < kReaderCount; ++v) {
                if (!o.selected("read", kReaders[v].key)) continue;
                // Readers add to the tally they are given, so it must start from zero for each run
                // or the check below would fail.
                ReadTally tally;
                const double start = now();
                if (!kReaders[v].read(c.input_path, tally)) fail(std::string(kReaders[v].key) + " failed to read");
                const double elapsed = now() - start;
                if (elapsed < m.read_seconds[s][v]) m.read_seconds[s][v] = elapsed;
                // Checked in each round, after timing, so a reader that skips packets cannot win.
                // For 2000 packets of 64 bytes the tally must be exactly 2000 and 128000.
                if (tally.packets != c.workload.packet_count ||
                    tally.bytes != static_cast<std::uint64_t>(c.workload.packet_count) * c.workload.packet_size)
                    fail(std::string(kReaders[v].key) + " read " + std::to_string(tally.packets) + " packets, " +
                         std::to_string(tally.bytes) + " bytes");
            }
        }
    }
}

// Peak RSS in KiB of a fresh process reading a file with each reader.
struct RssRow {
    long long small_kib;
    long long large_kib;
};

// Peak RSS never falls during a process's life, so a reader measured here would inherit the peak
// of earlier work. Each run therefore starts this executable again as "rss KEY PATH", which ends
// in rss_child. Comparing the two file sizes shows whether a reader's memory grows with its input.
void measure_rss(const Options &o, const std::string &dir, RssRow (&rows)[kReaderCount], long long (&sizes)[2]) {
    const std::string paths[2] = {dir + "/rss-small.pcapng", dir + "/rss-large.pcapng"};
    const std::size_t counts[2] = {o.rss_packets, o.rss_packets * 10};
    const std::string self = own_executable();
    for (int f = 0; f < 2; ++f) {
        // Only the workload is filled in, as in the calibration, because no limit writer runs
        // here.
        Case c;
        c.workload = make_workload(kRssPacketSize, counts[f]);
        if (!write_tinypcapng(c, paths[f])) fail("cannot write " + paths[f]);
        sizes[f] = file_size(paths[f]);
        for (std::size_t v = 0; v < kReaderCount; ++v) {
            // The least of three runs: a process's start varies by some pages.
            long long least = -1;
            for (int run = 0; run < 3; ++run) {
                const std::string out =
                    output_of(shell_quoted(self) + " rss " + kReaders[v].key + " " + shell_quoted(paths[f]));
                long long kib = 0;
                unsigned long long packets = 0;
                // The format must match what rss_child prints. Comparing the packet count as well
                // keeps a partial read from passing as a low memory figure.
                if (std::sscanf(out.c_str(), "%lld %llu", &kib, &packets) != 2 || packets != counts[f])
                    fail(std::string("the RSS run of ") + kReaders[v].key + " said: " + out);
                if (least < 0 || kib < least) least = kib;
            }
            (f == 0 ? rows[v].small_kib : rows[v].large_kib) = least;
        }
        std::remove(paths[f].c_str());
    }
}

// Child: reads one file with one reader and prints its peak RSS (KiB) and
// the packets read.
int rss_child(const std::string &key, const std::string &path) {
    for (const ReadVariant &v : kReaders) {
        if (key != v.key) continue;
        ReadTally tally;
        if (!v.read(path, tally)) fail("cannot read " + path);
        rusage usage;
        // Linux reports ru_maxrss in KiB. It covers the whole process, so program start and loaded
        // libraries are in the figure along with the reader.
        getrusage(RUSAGE_SELF, &usage);
        std::printf("%ld %llu\n", usage.ru_maxrss, static_cast<unsigned long long>(tally.packets));
        return 0;
    }
    fail("no reader " + key);
}

// Heap allocations per packet block, each variant's own overhead (opening,
// closing, headers) taken out by running it on n and 2n packets.
struct AllocationRow {
    // Stays -1 when the child's output has no line for this variant and direction.
    double write = -1;
    double read = -1;
};
// Each key must exist in both kWriters and kReaders, because variant_named ends the run on an
// unknown one. The order here is the order of the report's rows.
const char *const kAllocationVariants[] = {"tinypcapng", "libpcap", "wiretap"};
constexpr std::size_t kAllocationVariantCount = std::size(kAllocationVariants);

// Taking the array by reference lets the compiler deduce its length, so one function serves both
// tables.
template <typename Variant, std::size_t N> const Variant &variant_named(const Variant (&variants)[N], const char *key) {
    for (const Variant &v : variants)
        if (std::strcmp(v.key, key) == 0) return v;
    fail(std::string("no variant ") + key);
}

long long allocations_writing(const WriteVariant &v, const Case &c, const std::string &path) {
    const long long before = allocation_count();
    if (!v.write(c, path)) fail(std::string(v.key) + " failed to write");
    // Taken before the file is removed, so the cleanup is not counted as the writer's.
    const long long made = allocation_count() - before;
    std::remove(path.c_str());
    return made;
}

long long allocations_reading(const ReadVariant &v, const Case &c) {
    ReadTally tally;
    const long long before = allocation_count();
    if (!v.read(c.input_path, tally)) fail(std::string(v.key) + " failed to read");
    return allocation_count() - before;
}

// Child, in the allocation-counting build: prints "write KEY PER-BLOCK" and
// "read KEY PER-BLOCK" lines.
int allocations_child(const std::string &dir, std::size_t n) {
    // allocation_count returns -1 in the ordinary build, and differences of -1 would look like a
    // perfect zero.
    if (allocation_count() < 0) fail("this build does not count allocations");
    const Case once = make_case(kAllocationPacketSize, n, dir + "/allocations-1.pcapng");
    const Case twice = make_case(kAllocationPacketSize, 2 * n, dir + "/allocations-2.pcapng");
    // Fixed costs appear in both counts and cancel. With n = 5000, 5003 allocations for n packets
    // and 10003 for 2n give (10003 - 5003) / 5000 = 1 per packet.
    const auto per_packet = [n](long long for_n, long long for_2n) {
        return static_cast<double>(for_2n - for_n) / static_cast<double>(n);
    };
    for (const char *key : kAllocationVariants) {
        const WriteVariant &writer = variant_named(kWriters, key);
        const ReadVariant &reader = variant_named(kReaders, key);
        const std::string out = dir + "/allocations-out" + writer.suffix;
        // A first run takes the variant's one-time set-up out of the counts.
        allocations_writing(writer, once, out);
        allocations_reading(reader, once);
        const long long written = allocations_writing(writer, once, out);
        const long long read = allocations_reading(reader, once);
        // C++ does not fix the order in which these arguments are evaluated. That does no harm,
        // since each helper takes its own count before and after its variant runs.
        std::printf("write %s %.3f\nread %s %.3f\n", key, per_packet(written, allocations_writing(writer, twice, out)),
                    key, per_packet(read, allocations_reading(reader, twice)));
    }
    std::remove(once.input_path.c_str());
    std::remove(twice.input_path.c_str());
    return 0;
}

void measure_allocations(const Options &o, const std::string &dir, AllocationRow (&rows)[kAllocationVariantCount]) {
    // The counting build must lie beside this executable, under the same name with "_allocs"
    // added. It has to be a separate program because only that build replaces malloc.
    std::string counting = own_executable() + "_allocs";
    if (file_size(counting) < 0) fail("the allocation-counting build is missing: " + counting);
    const std::string out =
        output_of(shell_quoted(counting) + " allocs " + shell_quoted(dir) + " " + std::to_string(o.allocation_packets));
    // The scan below limits its strings to 15 and 63 characters, which leaves room for the ending
    // null byte. Change the sizes and the format together.
    char kind[16], key[64];
    double value;
    int consumed = 0;
    // %n stores how many characters were used, which moves p to the next record, and it does not
    // count towards the 3 converted fields. The %s conversions skip the newline between records,
    // and the loop ends when the text runs out.
    for (const char *p = out.c_str(); std::sscanf(p, "%15s %63s %lf%n", kind, key, &value, &consumed) == 3;
         p += consumed) {
        for (std::size_t v = 0; v < kAllocationVariantCount; ++v)
            if (std::strcmp(key, kAllocationVariants[v]) == 0)
                (std::strcmp(kind, "write") == 0 ? rows[v].write : rows[v].read) = value;
    }
}

std::string cpu_model() {
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("model name", 0) == 0) return line.substr(line.find(':') + 2);
    // Reached when /proc/cpuinfo cannot be opened or has no such line, as on some ARM systems.
    return "unknown CPU";
}

// In millions: 1500000 packets in 0.3 s give 5.0.
double mpps(std::size_t packets, double seconds) { return static_cast<double>(packets) / seconds / 1e6; }
// Megabytes of 10^6 bytes, not megabits. Callers pass whole file sizes, so the rate includes block
// framing as well as payload.
double mbps(long long bytes, double seconds) { return static_cast<double>(bytes) / seconds / 1e6; }

// "  Mpkt/s MB/s" for one size, or dashes for a variant that did not run.
void print_throughput(std::size_t packets, long long bytes, double seconds) {
    // Both branches print the same widths, so the columns stay aligned.
    if (measured(seconds))
        std::printf("  %8.3f %8.0f", mpps(packets, seconds), mbps(bytes, seconds));
    else
        std::printf("  %8s %8s", "-", "-");
}

// This library's packets per second over another's: their time over ours.
void print_ratio(double other_seconds, double own_seconds) {
    // Both variants handled the same number of packets, so the times alone give the ratio: 0.6 s
    // against 0.2 s prints 3.00, and a value above 1 means this library was faster.
    if (measured(other_seconds) && measured(own_seconds))
        std::printf("  %8.2f", other_seconds / own_seconds);
    else
        std::printf("  %8s", "-");
}

void print_report(const Options &o, const Measurements &m) {
    std::printf("tinypcapng benchmark%s: %s, %ld cores; files in %s; best of %d interleaved round%s\n",
                o.smoke ? " (smoke run: too small to measure anything)" : "", cpu_model().c_str(),
                sysconf(_SC_NPROCESSORS_ONLN), o.dir.c_str(), o.rounds, o.rounds == 1 ? "" : "s");
    std::printf("peers: %s, wiretap %s; library build: %s\n", libpcap_version().c_str(), wiretap_version().c_str(),
                TINYPCAPNG_BENCH_BUILD_TYPE);
    std::printf("packets per measurement, over two interfaces:");
    for (std::size_t s = 0; s < kSizeCount; ++s) std::printf(" %u B: %zu", kPacketSizes[s], m.packets[s]);
    std::printf("\n\n%-32s", "");
    for (std::uint32_t size : kPacketSizes) std::printf("  %15u B", size);
    std::printf("\n%-32s", "write");
    for (std::size_t s = 0; s < kSizeCount; ++s) std::printf("  %8s %8s", "Mpkt/s", "MB/s");
    std::printf("\n");
    for (std::size_t v = 0; v < kWriterCount; ++v) {
        std::printf("  %-30s", kWriters[v].label);
        for (std::size_t s = 0; s < kSizeCount; ++s)
            print_throughput(m.packets[s], m.write_bytes[s][v], m.write_seconds[s][v]);
        std::printf("\n");
    }
    std::printf("read\n");
    for (std::size_t v = 0; v < kReaderCount; ++v) {
        std::printf("  %-30s", kReaders[v].label);
        for (std::size_t s = 0; s < kSizeCount; ++s)
            print_throughput(m.packets[s], m.read_bytes[s], m.read_seconds[s][v]);
        std::printf("\n");
    }

    std::printf("\n%-40s", "tinypcapng / other, packets per second");
    for (std::uint32_t size : kPacketSizes) std::printf("  %6u B", size);
    std::printf("\n");
    // Starts at 1 because entry 0 is this library, the base of the comparison.
    for (std::size_t v = 1; v < kWriterCount; ++v) {
        std::printf("  write / %-30s", kWriters[v].label);
        for (std::size_t s = 0; s < kSizeCount; ++s) print_ratio(m.write_seconds[s][v], m.write_seconds[s][0]);
        std::printf("\n");
    }
    for (std::size_t v = 1; v < kReaderCount; ++v) {
        std::printf("  read  / %-30s", kReaders[v].label);
        for (std::size_t s = 0; s < kSizeCount; ++s) print_ratio(m.read_seconds[s][v], m.read_seconds[s][0]);
        std::printf("\n");
    }
}

void print_rss(const RssRow (&rss)[kReaderCount], const long long (&sizes)[2]) {
    std::printf("\n%-40s %7.0f MB file %7.0f MB file\n", "peak RSS while reading (fresh process)",
                static_cast<double>(sizes[0]) / 1e6, static_cast<double>(sizes[1]) / 1e6);
    for (std::size_t v = 0; v < kReaderCount; ++v)
        std::printf("  %-38s %10lld KiB %10lld KiB\n", kReaders[v].label, rss[v].small_kib, rss[v].large_kib);
}

void print_allocations(const AllocationRow (&allocations)[kAllocationVariantCount]) {
    const std::string title = "heap allocations per packet block (" + std::to_string(kAllocationPacketSize) + " B)";
    std::printf("\n%-44s %9s %9s\n", title.c_str(), "written", "read");
    for (std::size_t v = 0; v < kAllocationVariantCount; ++v)
        std::printf("  %-42s %9.2f %9.2f\n", kAllocationVariants[v], allocations[v].write, allocations[v].read);
}

void write_tsv(const std::string &path, const Measurements &m) {
    std::FILE *out = std::fopen(path.c_str(), "w");
    if (out == nullptr) fail("cannot write " + path);
    std::fprintf(out, "direction\tvariant\tlabel\tpacket_size\tpackets\tseconds\tpackets_per_second\tmb_per_second\n");
    auto line = [&](const char *direction, const char *key, const char *label, std::size_t s, long long bytes,
                    double seconds) {
        // A variant that did not run gets no line at all, unlike the dashes in the printed table.
        if (!measured(seconds)) return;
        std::fprintf(out, "%s\t%s\t%s\t%u\t%zu\t%.6f\t%.0f\t%.1f\n", direction, key, label, kPacketSizes[s],
                     m.packets[s], seconds, mpps(m.packets[s], seconds) * 1e6, mbps(bytes, seconds));
    };
    for (std::size_t s = 0; s < kSizeCount; ++s) {
        for (std::size_t v = 0; v < kWriterCount; ++v)
            line("write", kWriters[v].key, kWriters[v].label, s, m.write_bytes[s][v], m.write_seconds[s][v]);
        for (std::size_t v = 0; v < kReaderCount; ++v)
            line("read", kReaders[v].key, kReaders[v].label, s, m.read_bytes[s], m.read_seconds[s][v]);
    }
    // Output is buffered, so a full disk may only show when the stream is closed.
    if (std::fclose(out) != 0) fail("cannot write " + path);
}

// Removes the benchmark's directory and whatever a failed run left in it.
void remove_dir(const std::string &dir) {
    // The path is quoted because DIR comes from the command line and may hold spaces.
    output_of("rm -rf " + shell_quoted(dir));
}

int run(const Options &o) {
    // mkdtemp needs the name to end in six X characters and replaces them in place, so the string
    // must be writable; dir then keeps the finished name.
    std::string templ = o.dir + "/tinypcapng-bench-XXXXXX";
    if (mkdtemp(templ.data()) == nullptr) fail("cannot make a directory in " + o.dir);
    const std::string dir = templ;

    static Case cases[kSizeCount];
    for (std::size_t s = 0; s < kSizeCount; ++s) {
        if (!o.selected(kPacketSizes[s])) continue;
        const std::string input = dir + "/input-" + std::to_string(kPacketSizes[s]) + ".pcapng";
        const std::size_t packets =
            o.packets != 0 ? o.packets : calibrated_packet_count(kPacketSizes[s], o.seconds, input);
        cases[s] = make_case(kPacketSizes[s], packets, input);
    }
    // Being static, it starts out as zeros, so cells that run_rounds leaves alone, such as the
    // file size of a writer not selected, are still defined when the report reads them.
    static Measurements m;
    run_rounds(o, dir, cases, m);
    // The report needs only m, so the input files and the encoded copies in memory can go before
    // the memory measurements start. Unselected sizes have an empty path and no file to remove.
    for (Case &c : cases) {
        if (!c.input_path.empty()) std::remove(c.input_path.c_str());
        c = Case{};
    }
    print_report(o, m);
    if (!o.tsv.empty()) write_tsv(o.tsv, m);
    // A run narrowed by --only or --sizes ends with the throughput tables.
    if (o.only.empty() && o.sizes.empty()) {
        RssRow rss[kReaderCount];
        long long rss_sizes[2];
        measure_rss(o, dir, rss, rss_sizes);
        print_rss(rss, rss_sizes);
        AllocationRow allocations[kAllocationVariantCount];
        measure_allocations(o, dir, allocations);
        print_allocations(allocations);
    }
    remove_dir(dir);
    return 0;
}

} // namespace

} // namespace bench

int main(int argc, char **argv) {
    // The two child modes are recognised before the options are parsed, because parse_options
    // would reject them as unknown arguments. They are started by measure_rss and
    // measure_allocations, and their output is meant for those callers.
    if (argc == 4 && std::strcmp(argv[1], "rss") == 0) return bench::rss_child(argv[2], argv[3]);
    if (argc == 4 && std::strcmp(argv[1], "allocs") == 0)
        return bench::allocations_child(argv[2], std::strtoull(argv[3], nullptr, 10));
    return bench::run(bench::parse_options(argc, argv));
}
