// SPDX-License-Identifier: BSD-2-Clause
#include "sources.h"

#include <sysexits.h>

#include <cerrno>
#include <cstring>

#include "messages.h"

namespace {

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

Sources::~Sources() {
    for (packet_source *source : named_sources)
        source_close(source);
    source_close(any);
}

Sources::List Sources::all() const {
    List list;
    for (packet_source *source : named_sources)
        list.push_back(source);
    if (any != nullptr) list.push_back(any);
    return list;
}

const char *Sources::name_of(const packet_source *source) const {
    for (std::size_t i = 0; i < named_sources.size(); ++i)
        if (named_sources[i] == source) return named[i].interface.name;
    return "any";
}

int Sources::lookup(void *context, int ifindex, source_interface *out) {
    const Sources *sources = static_cast<const Sources *>(context);
    if (sources->any == nullptr) return ENODEV;
    return source_lookup_interface(sources->any, ifindex, out);
}

int read_capture_filter(const Options &options, bpf_program *filter) {
    char reason[256];
    if (options.filter_text && !bpf_program_parse(options.filter_text, std::strlen(options.filter_text), filter,
                                                  reason, sizeof reason))
        return usage_error("-f: %s", reason);
    if (options.filter_file && !bpf_program_read_file(options.filter_file, filter, reason, sizeof reason))
        return usage_error("-F: %s", reason);
    return EX_OK;
}

int open_sources(const Options &options, const sock_fprog *filter, Sources *sources) {
    source_options so;
    so.promiscuous = options.promiscuous;
    so.snap_length = options.snap_length;
    so.buffer_bytes = options.buffer_bytes;
    so.filter = filter;
    for (const char *name : options.interfaces) {
        so.interface = name;
        packet_source *source = nullptr;
        if (int error = source_open(so, &source); error != 0) return open_error(name, error);
        if (std::strcmp(name, "any") == 0) {
            sources->any = source;
            continue;
        }
        sources->named_sources.push_back(source);
        const source_interface &bound = source_bound_interface(source);
        sources->named.push_back({bound, link_type_of(bound.hardware_type)});
        if (sources->named.back().link_type < 0) {
            say("%s has hardware type %u, which this program does not record", name,
                static_cast<unsigned>(bound.hardware_type));
            return EX_UNAVAILABLE;
        }
    }
    return EX_OK;
}
