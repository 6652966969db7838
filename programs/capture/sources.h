// SPDX-License-Identifier: BSD-2-Clause
// The interfaces the recorder reads: one packet source per -i, opened with
// the options' snap length, buffer, promiscuous mode and capture filter.
// Opening them is the one step that needs CAP_NET_RAW.
#ifndef TINYPCAPNG_PROGRAMS_SOURCES_H
#define TINYPCAPNG_PROGRAMS_SOURCES_H

#include "bpf_program.h"
#include "capture_filter.h"
#include "memory.h"
#include "options.h"
#include "packet_source.h"
#include "recorder.h"
#include "tinypcapng.h"

struct sources {
    // -i any is named alone, so there are no more sources than -i options.
    using list = fixed_array<packet_source *, PCAPNG_MAX_INTERFACES_PER_SECTION>;

    named_interfaces named; // every -i but -i any, in order
    list named_sources;    // named[i] is read by named_sources[i]
    packet_source *any = nullptr;
    const char *filter_expression = nullptr; // the filter's, as the files record it


    sources() = default;
    sources(const sources &) = delete;
    sources &operator=(const sources &) = delete;
    ~sources();

    // Every source, for polling and dispatching.
    list all() const;
    // The name of the interface a source reads, for messages.
    const char *name_of(const packet_source *source) const;
    // An interface_lookup for the packets of -i any (context: the sources).
    static int lookup(void *context, int ifindex, source_interface *out);
    // An interface_statistics for the named interfaces (context: the sources).
    static bool statistics(void *context, std::size_t named_index, std::uint64_t *received, std::uint64_t *dropped);
};

// The capture filter of -f, -F or the arguments after the options, and of
// -Q, ready to make each socket's program; *label gets the option it came
// from, for messages.
// @return EX_OK, or EX_USAGE after saying why it is refused (a -ddd program
//         the kernel would refuse).
int prepare_capture_filter(const options &options, capture_filter *filter, const char **label);

// Opens a source for every -i; with a filter, each takes nothing until
// attach_capture_filters gives it its program.
// @return EX_OK, or the exit status after saying why: EX_NOPERM without
//         CAP_NET_RAW, EX_NOINPUT for an interface that does not exist,
//         EX_UNAVAILABLE for a hardware type this program does not record,
//         EX_OSERR for other failures. What was opened is closed with
//         *sources.
int open_sources(const options &options, const capture_filter &filter, sources *sources);

// Gives each source the program of filter for its interface's link type
// (-i any: one for every link type). It needs no privilege (an open packet
// socket takes a filter from anyone), and loads libpcap for an expression,
// so it comes after the privileges are given up.
// @return EX_OK, or the exit status after saying why: EX_UNAVAILABLE when
//         libpcap cannot be loaded for an expression, EX_USAGE for a filter
//         that does not compile for an interface's link type or that the
//         kernel refuses.
int attach_capture_filters(const options &options, capture_filter &filter, const char *label, sources *sources);

#endif // TINYPCAPNG_PROGRAMS_SOURCES_H
