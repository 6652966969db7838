// SPDX-License-Identifier: BSD-2-Clause
// The recorder's command line: what each option asks for, checked whole
// before anything is opened. --help lists the options; docs/recorder.md and
// tinypcapng-capture(1) describe them.
#ifndef TINYPCAPNG_PROGRAMS_OPTIONS_H
#define TINYPCAPNG_PROGRAMS_OPTIONS_H

#include <net/if.h>

#include <cstddef>
#include <cstdint>

#include "capture_filter.h"
#include "memory.h"
#include "packet_source.h"
#include "tinypcapng.h"

// Below INT32_MAX by more than the longest packet block, so the size check
// always starts a new file before the library would refuse a block.
constexpr long long kMaxFileLimit = 2000000000;
// The longest name of a rotated file, past the name -w gives: "-", a letter
// and 20 digits (the largest file number), ".pcapng" (rotated_file_name).
constexpr std::size_t kLongestFileNumber = 1 + 1 + 20 + 7;

// The length of a -w name without its .pcapng ending, if it has one: the
// stem the number of a rotated file follows (rotated_file_name).
std::size_t rotated_stem_length(const char *name);

struct options {
    // Every interface named with -i has its block in every section, so at
    // most as many as a section holds (-i any is named alone).
    fixed_array<const char *, PCAPNG_MAX_INTERFACES_PER_SECTION> interfaces;
    const char *output = nullptr; // -w: the file, the name rotated files are numbered after, or "-"
    long long file_limit = kMaxFileLimit;
    long long rotate_seconds = 0; // 0: no rotation by time
    long long ring_files = 0;     // 0: keep every file
    unsigned long long count = 0; // 0: no limit
    long long stop_seconds = 0;
    long long stop_files = 0;
    std::uint32_t snap_length = kMaxSnapLength;
    bool promiscuous = true;
    std::uint32_t buffer_bytes = 0;
    const char *filter_text = nullptr;   // -f
    const char *filter_file = nullptr;   // -F
    malloc_ptr<char[]> filter_words;     // the arguments after the options, joined with spaces
    packet_direction direction = packet_direction::inout; // -Q
    bool both_loopback_copies = false;
    const char *user = nullptr;
    long long flush_ms = 1000;
    bool size_given = false;
    bool list_interfaces = false; // -D
    bool quiet = false;           // -q: no live count
    // Where an -i given as a number (an index, as -D lists them) has its
    // interface's name (resolve_interface_numbers).
    char interface_by_number[PCAPNG_MAX_INTERFACES_PER_SECTION][IF_NAMESIZE] = {};

    // -C or -G: numbered files; else -w NAME writes NAME alone.
    bool rotating() const { return size_given || rotate_seconds != 0; }
};

// Reads the command line into *options, checking each value and how they
// combine; says what is wrong (usage_error) or prints --help or --version.
// @return 0 to go on, -1 after --help or --version (exit with 0), or the
//         exit status of a usage error (EX_USAGE).
int parse_options(int argc, char **argv, options *options);

#endif // TINYPCAPNG_PROGRAMS_OPTIONS_H
