// SPDX-License-Identifier: BSD-2-Clause
#include "pcap_compiler.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstring>

#include "libpcap_loader.h"
#include "link_type.h"

namespace {

// The netmask tcpdump 4.99 compiles with, on a live interface as on a file:
// 0, its netmask unless -f asks it to look up the interface's network. So
// "ip broadcast" compiles, and takes the datagrams to 255.255.255.255 and
// to 0.0.0.0, and not those to the subnet's broadcast address.
constexpr std::uint32_t kTcpdumpNetmask = 0;

} // namespace

pcap_compiler::~pcap_compiler() {
    if (library_ != nullptr) dlclose(library_);
}

bool pcap_compiler::load(char *error, std::size_t error_size) {
    if (library_ != nullptr) return true;
    const libpcap_function wanted[] = {
        {"pcap_open_dead", &open_dead_}, {"pcap_compile", &compile_}, {"pcap_freecode", &freecode_},
        {"pcap_geterr", &geterr_},       {"pcap_close", &close_},
    };
    library_ = libpcap_load(wanted, sizeof wanted / sizeof wanted[0], "the compiler's functions", error, error_size);
    return library_ != nullptr;
}

bool pcap_compiler::compile(const char *expression, int link_type, std::uint32_t snap_length, bpf_program *out,
                            char *error, std::size_t error_size, filter_text_origin origin, bool *out_of_memory,
                            bool *rejects_everything) {
    if (out_of_memory != nullptr) *out_of_memory = false;
    if (rejects_everything != nullptr) *rejects_everything = false;
    auto no_memory = [&] {
        if (out_of_memory != nullptr) *out_of_memory = true;
        return "out of memory";
    };
    auto say = [&](const char *message) {
        if (error_size > 0) std::snprintf(error, error_size, "%s (compiled for %s)", message, link_type_name(link_type));
        return false;
    };
    if (library_ == nullptr) return say("libpcap is not loaded");
    pcap_handle *handle = open_dead_(dlt_of(link_type), static_cast<int>(snap_length));
    if (handle == nullptr) return say(no_memory());
    pcap_bpf_program program{0, nullptr};
    bool done = false;
    if (compile_(handle, &program, expression, 1, kTcpdumpNetmask) != 0) {
        const char *why = geterr_(handle);
        // pcap_compile's words for a program its optimiser reduced to "take nothing".
        if (rejects_everything != nullptr && why != nullptr)
            *rejects_everything = std::strncmp(why, "expression rejects all packets", 30) == 0;
        if (origin == filter_text_origin::command_line)
            say(why != nullptr && why[0] != '\0' ? why : "libpcap cannot compile it");
        else if (error_size > 0)
            std::snprintf(error, error_size,
                          "libpcap cannot compile the expression for %s; its message is withheld, as it may quote "
                          "the file: give the expression with -f to see it",
                          link_type_name(link_type));
    } else {
        done = out->assign(program.bf_insns, program.bf_len);
        if (!done)
            say(program.bf_len == 0 || program.bf_len > BPF_MAXINSNS ? "libpcap made a program the kernel cannot take"
                                                                     : no_memory());
        freecode_(&program);
    }
    close_(handle);
    return done;
}
