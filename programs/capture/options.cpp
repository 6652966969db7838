// SPDX-License-Identifier: BSD-2-Clause
#include "options.h"

#include <getopt.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sysexits.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "messages.h"
#include "recorder.h"

#ifndef TINYPCAPNG_VERSION
// What --version prints when the build defines no version.
#define TINYPCAPNG_VERSION "unknown"
#endif

namespace {

// Shared by the -f and -F cases, which each refuse their own repetition, and by the check after
// the option loop, which refuses a mix of the three ways.
constexpr const char *kFilterOnce = "give the capture filter once: with -f, with -F or after the options";

// The text is one printf format, so a percent sign meant for the reader is doubled, and the five
// values at the end must stay in the order of their conversions. The buffer size is kept in bytes
// and divided by 1024 here because -B takes KiB.
void print_help() {
    std::printf(
        "usage: %s -i INTERFACE [-i INTERFACE ...] -w FILE [OPTION ...] [EXPRESSION]\n"
        "Records network interfaces into pcapng files.\n"
        "\n"
        "  -i INTERFACE   an interface to record (up to %d), or \"any\" for every interface\n"
        "  -w FILE        write FILE; with -C or -G, FILE-000000.pcapng, FILE-000001.pcapng, ...;\n"
        "                 \"-\": standard output\n"
        "  -C SIZE        a new file once one holds SIZE millions of bytes, as tcpdump's -C, or\n"
        "                 SIZE KiB, MiB or GiB with a k, m or g suffix (at most %lld bytes)\n"
        "  -G SECONDS     a new file every SECONDS; a FILE with %% conversions is expanded by\n"
        "                 strftime for each (-w 'cap-%%Y%%m%%d-%%H%%M.pcapng'), as tcpdump does\n"
        "  -W COUNT       keep only the last COUNT files (with -C or -G)\n"
        "  -c COUNT       stop after COUNT packets\n"
        "  -a duration:SECONDS, -a files:COUNT, -a packets:COUNT\n"
        "                 stop after that long, that many files or packets\n"
        "  -s SNAPLEN     keep at most SNAPLEN bytes of each packet (0 and default: %u)\n"
        "  -p             do not put the interfaces into promiscuous mode\n"
        "  -B KIB         the kernel buffer of each interface, in KiB (default %u)\n"
        "  -f FILTER      capture filter: an expression as tcpdump takes it (compiled by libpcap,\n"
        "                 when installed), or `tcpdump -ddd EXPRESSION` output, commas for line breaks\n"
        "  -F FILE        capture filter read from FILE, in either form\n"
        "  -Q in|out|inout  record only packets received, only those sent, or both (default)\n"
        "  -L             on a loopback interface, record both copies of every packet\n"
        "  -Z USER        run as USER once the interfaces are open (when started as root)\n"
        "  -D             list the interfaces that can be recorded, and exit\n"
        "  -q             no live count of packets on standard error (shown on a terminal)\n"
        "  -n             accepted, as tcpdump's: nothing is resolved anyway\n"
        "  --flush-interval MS\n"
        "                 write buffered packets out at least every MS milliseconds\n"
        "                 (default 1000; 0: after every batch)\n"
        "  -h, --help     this help;  --version  the version\n"
        "\n"
        "An EXPRESSION after the options is a capture filter, as with -f.\n"
        "SIGINT, SIGTERM or SIGHUP ends the recording cleanly; SIGUSR1 prints the counts so far.\n"
        "Needs CAP_NET_RAW.\n",
        kProgram, PCAPNG_MAX_INTERFACES_PER_SECTION, kMaxFileLimit, kMaxSnapLength, kDefaultBufferBytes / 1024);
}

// A whole decimal number in [low, high].
bool parse_number(const char *text, long long low, long long high, long long *out) {
    // strtoll would skip leading blanks and take a sign, so the first character has to be a digit.
    // This also refuses an empty text.
    if (*text < '0' || *text > '9') return false; // no sign, no blank
    char *end = nullptr;
    // strtoll sets errno when the number does not fit but leaves it alone on success, so an old
    // value has to be cleared first.
    errno = 0;
    const long long value = std::strtoll(text, &end, 10);
    // Anything left after the digits fails, so "10x" is refused rather than read as 10. On failure
    // *out is not written.
    if (errno != 0 || *end != '\0' || value < low || value > high) return false;
    *out = value;
    return true;
}

// -C as tcpdump takes it: millions of bytes, or with a k, m or g suffix
// KiB, MiB or GiB; at least one byte and at most kMaxFileLimit.
bool parse_file_size(const char *text, long long *out) {
    if (*text < '0' || *text > '9') return false;
    char *end = nullptr;
    errno = 0;
    const long long value = std::strtoll(text, &end, 10);
    if (errno != 0) return false;
    // Without a suffix the number counts millions: "10" becomes 10000000 bytes.
    long long scale = 1000000;
    // Only a single character after the digits can be a suffix. With "10kb" end stays on the k,
    // and with "10x" on the x, so the check after the switch refuses both.
    if (*end != '\0' && end[1] == '\0') {
        switch (*end) {
        case 'k': case 'K': scale = 1LL << 10; ++end; break;
        case 'm': case 'M': scale = 1LL << 20; ++end; break;
        case 'g': case 'G': scale = 1LL << 30; ++end; break;
        default: break;
        }
    }
    // The limit is divided by the scale, rather than the value multiplied, so that the product
    // cannot overflow before it is checked. With g the quotient is 2000000000 / 1073741824 = 1, so
    // "1g" passes and "2g" is refused; without a suffix the largest value is 2000.
    if (*end != '\0' || value < 1 || value > kMaxFileLimit / scale) return false;
    *out = value * scale;
    return true;
}

// -w NAME: what is wrong with it as the name of a file to create (or of
// the first of many), or null. Names that could not be made whole are
// refused here, before anything is recorded.
const char *bad_output_name(const options &o) {
    const char *name = o.output;
    const std::size_t length = std::strlen(name);
    if (name[length - 1] == '/') return "it names a directory; give a file name in it";
    struct stat status;
    // A stat that fails is no objection here: the file usually does not exist yet.
    if (stat(name, &status) == 0 && S_ISDIR(status.st_mode)) return "it is a directory; give a file name in it";
    const char *slash = std::strrchr(name, '/');
    // The length of the part after the last slash, or of the whole name without one:
    // "/tmp/cap.pcapng" has 15 bytes, 5 of them up to and including the slash, which leaves 10.
    std::size_t last = length - (slash != nullptr ? static_cast<std::size_t>(slash + 1 - name) : 0);
    std::size_t whole = length;
    if (o.rotating()) {
        // The number goes before a .pcapng ending, or it is added.
        const std::size_t ending = length - rotated_stem_length(name);
        // An ending already there is replaced, not added to. For "cap.pcapng" ending is 7, so last
        // goes from 10 to 10 + 29 - 7 = 32, the 3 bytes of the stem and the 29 of the longest
        // number. ending is 0 or 7, so the unsigned difference cannot wrap.
        last += kLongestFileNumber - ending;
        whole += kLongestFileNumber - ending;
    }
    // Only -G brings in strftime: with -C alone a % in the name is not looked at here, and the
    // name goes on to the length checks below.
    if (o.rotate_seconds != 0 && std::strchr(name, '%') != nullptr) {
        // Every file is made in the one directory opened at the start, so
        // only the last part of the name may change from period to period.
        if (slash != nullptr && std::memchr(name, '%', static_cast<std::size_t>(slash - name)) != nullptr)
            return "with -G only the file's own name is expanded by strftime; its directory may hold no % "
                   "conversion";
        // Expanded by strftime for each file (expand_dated_name): now, to
        // see that it names a file at all.
        char expanded[kLongestDatedName + 1];
        if (!expand_dated_name(name, static_cast<long long>(time(nullptr)), expanded))
            return "with -G the name is expanded by strftime, and this one expands to nothing or to more than a "
                   "path may have";
        return nullptr;
    }
    // NAME_MAX does not count the terminating null, while PATH_MAX below does. So a last part of
    // exactly 255 bytes passes here, and a whole name of 4096 bytes fails there.
    if (last > NAME_MAX)
        return o.rotating() ? "the name is too long: with the number and ending of a rotated file, its last "
                              "part would pass the 255 bytes a file name may have"
                            : "the name is too long: its last part passes the 255 bytes a file name may have";
    if (whole >= PATH_MAX)
        return o.rotating() ? "the name is too long: with the number and ending of a rotated file it would "
                              "pass the 4095 bytes a path may have"
                            : "the name is too long: it passes the 4095 bytes a path may have";
    return nullptr;
}

// Numbered from 1000, above any character, so that the switch in parse_options can tell these long
// options from the letters getopt_long returns for short ones.
enum { kFlushIntervalOption = 1000, kVersionOption };

} // namespace

std::size_t rotated_stem_length(const char *name) {
    const std::size_t length = std::strlen(name);
    // The length test comes first so that the comparison cannot start before the name does. It
    // asks for more than 7 bytes, so a file named just ".pcapng" is all stem; "cap.pcapng" gives
    // 3, and so does "cap".
    return length > 7 && std::strcmp(name + length - 7, ".pcapng") == 0 ? length - 7 : length;
}

// The loop checks each value by itself and stores it; what depends on several options is checked
// after it, so their order on the command line does not matter. The first error returns at once
// and leaves *o partly filled. Names and filter texts are kept as pointers into argv, which must
// therefore outlive *o. A repeated option replaces its earlier value, except that -i adds to the
// list and a second -f or -F is refused.
int parse_options(int argc, char **argv, options *o) {
    // An entry that returns a letter shares the case of that short option: --direction is handled
    // as -Q, --help as -h.
    static const option long_options[] = {
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, kVersionOption},
        {"flush-interval", required_argument, nullptr, kFlushIntervalOption},
        {"direction", required_argument, nullptr, 'Q'},
        {nullptr, 0, nullptr, 0},
    };
    // getopt_long prints nothing itself, so that errors are worded by usage_error. The colon that
    // starts the option string makes a missing value return ':' instead of '?', which gives it a
    // message of its own.
    opterr = 0;
    int opt;
    long long value;
    while ((opt = getopt_long(argc, argv, ":hi:w:C:G:W:c:a:s:pB:f:F:LQ:Z:Dqn", long_options, nullptr)) != -1) {
        switch (opt) {
        case 'h':
            print_help();
            return -1;
        case kVersionOption:
            std::printf("%s %s\n", kProgram, TINYPCAPNG_VERSION);
            return -1;
        case 'i':
            // push_back traps on a full list, so the limit has to be tested before it.
            if (o->interfaces.full())
                return usage_error("at most %d interfaces can be named with -i", PCAPNG_MAX_INTERFACES_PER_SECTION);
            o->interfaces.push_back(optarg);
            break;
        case 'w':
            o->output = optarg;
            break;
        case 'C':
            if (!parse_file_size(optarg, &value))
                return usage_error("-C %s: the file size is a whole number of millions of bytes, or of KiB, "
                                   "MiB or GiB with a k, m or g suffix, at most %lld bytes",
                                   optarg, kMaxFileLimit);
            o->file_limit = value;
            // file_limit has a nonzero default, so it cannot show whether -C was given; rotating()
            // and the check for standard output read this flag instead.
            o->size_given = true;
            break;
        case 'G':
            // The upper bound is a hundred years of 365 days, 3153600000 seconds; -a duration has
            // the same one.
            if (!parse_number(optarg, 1, 100LL * 365 * 86400, &value))
                return usage_error("-G %s: the rotation time is a whole number of seconds, at least 1", optarg);
            o->rotate_seconds = value;
            break;
        case 'W':
            if (!parse_number(optarg, 1, 1000000, &value))
                return usage_error("-W %s: the number of files kept is from 1 to 1000000", optarg);
            o->ring_files = value;
            break;
        case 'c':
            if (!parse_number(optarg, 1, LLONG_MAX, &value))
                return usage_error("-c %s: the packet count is a whole number, at least 1", optarg);
            o->count = static_cast<unsigned long long>(value);
            break;
        case 'a': {
            const char *colon = std::strchr(optarg, ':');
            // The length of the word before the colon. It is compared together with the letters,
            // so the word must match whole: "files:3" has key 5 and sets stop_files to 3, while
            // "file:3" has key 4 and fits none. Without a colon ok is false, and value, which is
            // then not set, is not read.
            const std::size_t key = colon ? static_cast<std::size_t>(colon - optarg) : 0;
            const bool ok = colon && parse_number(colon + 1, 1, LLONG_MAX, &value);
            if (ok && key == 8 && std::strncmp(optarg, "duration", 8) == 0 && value <= 100LL * 365 * 86400)
                o->stop_seconds = value;
            else if (ok && key == 5 && std::strncmp(optarg, "files", 5) == 0)
                o->stop_files = value;
            else if (ok && key == 7 && std::strncmp(optarg, "packets", 7) == 0)
                o->count = static_cast<unsigned long long>(value);
            else
                return usage_error("-a %s: the stop condition is duration:SECONDS, files:COUNT or packets:COUNT, "
                                   "each a whole number, at least 1",
                                   optarg);
            break;
        }
        case 's':
            if (!parse_number(optarg, 0, kMaxSnapLength, &value))
                return usage_error("-s %s: the snap length is from 0 (the largest, %u) to %u bytes", optarg,
                                   kMaxSnapLength, kMaxSnapLength);
            o->snap_length = value == 0 ? kMaxSnapLength : static_cast<std::uint32_t>(value);
            break;
        case 'p':
            o->promiscuous = false;
            break;
        case 'B':
            if (!parse_number(optarg, 1, UINT32_MAX / 1024, &value))
                return usage_error("-B %s: the buffer size is a number of KiB from 1 to %u", optarg,
                                   UINT32_MAX / 1024);
            // The bound above is 4194303 KiB, so the product is at most 4294966272 and fits 32
            // bits.
            o->buffer_bytes = static_cast<std::uint32_t>(value * 1024);
            break;
        // One filter for every interface: a second -f (dumpcap's way of
        // giving each interface its own) would otherwise silently replace
        // the first for all of them.
        case 'f':
            if (o->filter_text != nullptr) return usage_error("%s", kFilterOnce);
            o->filter_text = optarg;
            break;
        case 'F':
            if (o->filter_file != nullptr) return usage_error("%s", kFilterOnce);
            o->filter_file = optarg;
            break;
        case 'Q':
            if (std::strcmp(optarg, "in") == 0)
                o->direction = packet_direction::in;
            else if (std::strcmp(optarg, "out") == 0)
                o->direction = packet_direction::out;
            else if (std::strcmp(optarg, "inout") == 0)
                o->direction = packet_direction::inout;
            else
                return usage_error("-Q %s: the direction is in, out or inout", optarg);
            break;
        case 'L':
            o->both_loopback_copies = true;
            break;
        case 'Z':
            o->user = optarg;
            break;
        case 'D':
            o->list_interfaces = true;
            break;
        case 'q':
            o->quiet = true;
            break;
        case 'n':
            break; // nothing is resolved to begin with
        case kFlushIntervalOption:
            if (!parse_number(optarg, 0, 86400000, &value))
                return usage_error("--flush-interval %s: the interval is a whole number of milliseconds "
                                   "from 0 to 86400000",
                                   optarg);
            o->flush_ms = value;
            break;
        case ':':
            // The option was the last argument: glibc leaves optind after
            // it, musl (for a short option) one further, past argv's end.
            return usage_error("%s needs a value", argv[optind <= argc ? optind - 1 : argc - 1]);
        default:
            // For an unknown long option optopt is 0, and for --version=x it is that option's
            // number, 1001. Neither can be shown as a letter, so the argument itself is named, the
            // one just before optind.
            if (optopt != 0 && optopt < 256) return usage_error("-%c is not an option", optopt);
            return usage_error("%s is not an option", argv[optind - 1]);
        }
    }
    if (o->list_interfaces) return 0; // -D needs nothing else
    if (optind != argc) {
        // The expression, as tcpdump takes it: the words joined with spaces.
        std::size_t length = 0;
        // One byte more for each word holds the space after it or, for the last, the terminating
        // null: tcp port 80 as three arguments takes 4 + 5 + 3 = 12 bytes.
        for (int i = optind; i < argc; ++i)
            length += std::strlen(argv[i]) + 1;
        o->filter_words.reset(allocate_zeroed<char>(length));
        if (!o->filter_words) return usage_error("out of memory for the filter expression");
        char *p = o->filter_words.get();
        for (int i = optind; i < argc; ++i) {
            const std::size_t n = std::strlen(argv[i]);
            std::memcpy(p, argv[i], n);
            p[n] = i + 1 < argc ? ' ' : '\0';
            p += n + 1;
        }
    }
    if (o->interfaces.empty()) return usage_error("name an interface to record with -i (or -i any)");
    if (o->output == nullptr) return usage_error("name the output with -w FILE (or -w - for standard output)");
    // Each name is compared with those before it, so every pair is seen once. The comparison is of
    // the text as typed: an index and a name for the same interface count as different here.
    for (std::size_t i = 0; i < o->interfaces.size(); ++i) {
        if (std::strcmp(o->interfaces[i], "any") == 0 && o->interfaces.size() > 1)
            return usage_error("-i any records every interface: name no other with it");
        for (std::size_t j = 0; j < i; ++j)
            if (std::strcmp(o->interfaces[i], o->interfaces[j]) == 0)
                return usage_error("-i %s is given twice", o->interfaces[i]);
    }
    // Each comparison counts as 0 or 1, so the sum is the number of ways a filter was given.
    if ((o->filter_text != nullptr) + (o->filter_file != nullptr) + (o->filter_words != nullptr) > 1)
        return usage_error("%s", kFilterOnce);
    const bool to_stdout = std::strcmp(o->output, "-") == 0;
    if (to_stdout && (o->size_given || o->rotate_seconds || o->ring_files || o->stop_files))
        return usage_error("-w - writes one stream: -C, -G, -W and -a files do not apply to it");
    if (o->ring_files && !o->rotating())
        return usage_error("-W keeps the last files of a rotation: give -C or -G with it");
    if (o->stop_files && !o->rotating())
        return usage_error("-a files:%lld counts the files of a rotation: give -C or -G with it", o->stop_files);
    // This has to come before bad_output_name, which reads the last character of the name.
    if (o->output[0] == '\0') return usage_error("-w needs a file name");
    if (!to_stdout) {
        if (const char *why = bad_output_name(*o)) return usage_error("-w %s: %s", o->output, why);
    }
    if (o->user && geteuid() != 0) return usage_error("-Z %s: switching user needs to be started as root", o->user);
    if (o->user) {
        // getpwnam returns null both for an unknown user and for a failed lookup; errno, cleared
        // first, tells the two apart. The entry is only tested for here, and nothing of it is
        // kept.
        errno = 0;
        if (getpwnam(o->user) == nullptr)
            return usage_error("-Z %s: %s", o->user, errno != 0 ? std::strerror(errno) : "no such user");
    }
    return 0;
}
