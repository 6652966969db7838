// SPDX-License-Identifier: BSD-2-Clause
#include "sources.h"

#include <sysexits.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "messages.h"

namespace {

// The option the filter came from, as messages name it: -F with its file
// (whose text they do not quote), else the label as it is.
struct filter_option {
    // PATH_MAX already counts the terminating null, so a path of PATH_MAX - 1 characters behind
    // the three of "-F " still fits; snprintf cuts anything longer.
    char text[PATH_MAX + 4];
    filter_option(const options &options, const char *label) {
        if (options.filter_file)
            std::snprintf(text, sizeof text, "-F %s", options.filter_file);
        else
            std::snprintf(text, sizeof text, "%s", label);
    }
};

// Turns the errno value of a failed source_open into a message and the exit status that
// open_sources returns. A value not singled out here ends as EX_OSERR with the system's own text.
int open_error(const char *interface, int error) {
    if (error == EPERM || error == EACCES) {
        say("recording needs CAP_NET_RAW: run it as root, or grant it once with "
            "`setcap cap_net_raw+ep %s`",
            kProgram);
        return EX_NOPERM;
    }
    if (error == ENODEV) {
        say("no interface named %s", interface);
        return EX_NOINPUT;
    }
    say("cannot record %s: %s", interface, std::strerror(error));
    return EX_OSERR;
}

} // namespace

// The struct owns its sources, which is why it cannot be copied: a second copy would close them
// again. An open_sources that returns halfway relies on this for the cleanup.
sources::~sources() {
    for (packet_source *source : named_sources)
        source_close(source);
    source_close(any);
}

// The named sources come first, in the order of named, and -i any last. The list holds borrowed
// pointers: they end with this object.
sources::list sources::all() const {
    list every;
    for (packet_source *source : named_sources)
        every.push_back(source);
    if (any != nullptr) every.push_back(any);
    return every;
}

// A pointer found among no named sources is taken for -i any without a check, so pass only sources
// of this object.
const char *sources::name_of(const packet_source *source) const {
    for (std::size_t i = 0; i < named_sources.size(); ++i)
        if (named_sources[i] == source) return named[i].interface.name;
    return "any";
}

// named_index counts the named interfaces alone: with -i eth0 -i any -i eth1, eth1 is 1. An index
// past the end returns false and leaves the outputs untouched.
bool sources::statistics(void *context, std::size_t named_index, std::uint64_t *received, std::uint64_t *dropped) {
    const auto *self = static_cast<const sources *>(context);
    if (named_index >= self->named_sources.size()) return false;
    return source_stats(self->named_sources[named_index], received, dropped);
}

// Without -i any there is no source to ask, which the caller sees as ENODEV.
int sources::lookup(void *context, int ifindex, source_interface *out) {
    const auto *self = static_cast<const sources *>(context);
    if (self->any == nullptr) return ENODEV;
    return source_lookup_interface(self->any, ifindex, out);
}

// Takes the filter text from the first of -F, -f and the words that is set. The label starts as -Q
// because the request carries the direction even when there is no text at all.
int prepare_capture_filter(const options &options, capture_filter *filter, const char **label) {
    filter_request request;
    request.direction = options.direction;
    request.snap_length = options.snap_length;
    // Declared out here because request.text points into it until prepare has run.
    malloc_ptr<char[]> file_text;
    char reason[512];
    *label = "-Q";
    if (options.filter_file) {
        *label = "-F";
        if (!filter_text_read_file(options.filter_file, &file_text, &request.length, reason, sizeof reason))
            return usage_error("-F: %s", reason);
        request.text = file_text.get();
        request.from_file = true;
    } else if (options.filter_text) {
        *label = "-f";
        request.text = options.filter_text;
        request.length = std::strlen(options.filter_text);
    } else if (options.filter_words) {
        *label = "the filter expression";
        request.text = options.filter_words.get();
        request.length = std::strlen(options.filter_words.get());
    }
    // The temporary filter_option lives to the end of the return expression, so its text is still
    // there while usage_error uses it.
    if (!filter->prepare(request, reason, sizeof reason))
        return usage_error("%s: %s", filter_option(options, *label).text, reason);
    return EX_OK;
}

namespace {

// The kernel's word on the program for -i any before the socket opens with
// it, so that a refusal is the program's, not the socket's.
int check_with_kernel(const bpf_program &program, const char *label, const char *interface) {
    // An empty program leaves the kernel nothing to check, so it passes.
    if (program.empty()) return EX_OK;
    if (int error = bpf_program_kernel_check(program))
        return usage_error("%s: the kernel refuses the program for %s: %s", label, interface, std::strerror(error));
    return EX_OK;
}

} // namespace

// Every socket opens taking nothing when there is a filter: its program
// comes with attach_capture_filters, once its interface's link type is known
// and the privileges are given up.
int open_sources(const options &options, const capture_filter &filter, sources *sources) {
    source_options so;
    so.promiscuous = options.promiscuous;
    so.snap_length = options.snap_length;
    so.buffer_bytes = options.buffer_bytes;
    // attach_capture_filters tests the same filters() and leaves the sockets alone when it is
    // false. The two must agree, or a socket would go on taking nothing.
    so.filter = filter.filters() ? source_take_nothing() : nullptr;
    // Only the pointer is kept, so the text must last as long as sources uses it.
    sources->filter_expression = filter.expression();
    for (const char *name : options.interfaces) {
        so.interface = name;
        packet_source *source = nullptr;
        if (int error = source_open(so, &source); error != 0) return open_error(name, error);
        // It gets no entry in named, and so no link type check either: its packets may come from
        // interfaces of many link types.
        if (std::strcmp(name, "any") == 0) {
            sources->any = source;
            continue;
        }
        // Stored before the checks below, so that the destructor closes it if one fails. Each pass
        // adds one entry to both lists, which keeps named[i] and named_sources[i] on the same
        // interface.
        sources->named_sources.push_back(source);
        const source_interface &bound = source_bound_interface(source);
        sources->named.push_back({bound, link_type_of(bound.hardware_type)});
        // A negative link type means link_type_of has none for this hardware.
        if (sources->named.back().link_type < 0) {
            say("%s has hardware type %u, which this program does not record", name,
                static_cast<unsigned>(bound.hardware_type));
            return EX_UNAVAILABLE;
        }
    }
    return EX_OK;
}

// Works through the named sources, then -i any, and stops at the first failure. The sources after
// that one keep the program that takes nothing, so a caller must not record after any status but
// EX_OK.
int attach_capture_filters(const options &options, capture_filter &filter, const char *filter_label,
                           sources *sources) {
    if (!filter.filters()) return EX_OK;
    // label points into this object, so it has to stay a named variable for the whole function.
    const filter_option option(options, filter_label);
    const char *const label = option.text;
    char reason[512];
    // Comes before the first program is made, and has its own status: a compiler that does not
    // load is no mistake in the filter.
    if (!filter.load_compiler(reason, sizeof reason)) {
        say("%s: %s", label, reason);
        return EX_UNAVAILABLE;
    }
    for (std::size_t i = 0; i < sources->named_sources.size(); ++i) {
        const char *const name = sources->named[i].interface.name;
        bpf_program program;
        if (!filter.program_for(sources->named[i].interface, &program, reason, sizeof reason))
            return usage_error("%s: %s: %s", label, name, reason);
        // Attaching it is the kernel's check: a refusal leaves the socket
        // taking nothing, and nothing has been recorded yet.
        if (int error = source_set_filter(sources->named_sources[i], program.fprog()); error != 0)
            return usage_error("%s: the kernel refuses the program for %s: %s", label, name, std::strerror(error));
    }
    // One program serves every interface here, so it is made once and not per link type.
    if (sources->any != nullptr) {
        bpf_program program;
        char note[512];
        if (!filter.program_for_any(&program, note, sizeof note, reason, sizeof reason))
            return usage_error("%s: %s", label, reason);
        // A note does not stop the recording; only a false return above does.
        if (note[0] != '\0') say("warning: -i any: %s", note);
        // The program is tried on its own first, and only one that passes reaches the open socket.
        if (int status = check_with_kernel(program, label, "-i any"); status != EX_OK) return status;
        if (int error = source_set_filter(sources->any, program.fprog()); error != 0)
            return usage_error("%s: the kernel refuses the program for -i any: %s", label, std::strerror(error));
    }
    return EX_OK;
}
