// SPDX-License-Identifier: BSD-2-Clause
// libpcap's filter compiler, loaded when a filter expression is given: the
// recorder turns "udp port 53" into classic BPF as tcpdump does, yet needs
// only the C library and libtinypcapng to run, and records without libpcap
// (with no filter, or one given as `tcpdump -ddd` prints it).
//
//   pcap_compiler compiler;
//   if (!compiler.load(error, sizeof error)) ...        // libpcap is not installed
//   bpf_program program;
//   if (!compiler.compile("udp port 53", kLinkTypeEthernet, 262144, &program, error, sizeof error)) ...
//
// A compiler holds the library loaded until it is destroyed.
#ifndef TINYPCAPNG_PROGRAMS_PCAP_COMPILER_H
#define TINYPCAPNG_PROGRAMS_PCAP_COMPILER_H

#include <cstddef>
#include <cstdint>

#include "bpf_program.h"

class pcap_compiler {
  public:
    pcap_compiler() = default;
    pcap_compiler(const pcap_compiler &) = delete;
    pcap_compiler &operator=(const pcap_compiler &) = delete;
    ~pcap_compiler();

    // Loads libpcap (once; true again when it is loaded). False when no
    // file of libpcap's loads or those that do lack a function the compiler
    // needs, with the reason in error (libpcap_loader.h).
    bool load(char *error, std::size_t error_size);
    bool loaded() const { return library_ != nullptr; }

    // Compiles expression for packets of a pcapng link type (link_type.h)
    // kept to snap_length bytes, optimised, with the netmask tcpdump 4.99
    // gives (0: "ip broadcast" is 255.255.255.255 or 0.0.0.0). False with libpcap's message and the link type
    // ("syntax error (compiled for Ethernet)") in error; for an expression
    // from a file, one that says libpcap's is withheld, as they quote the
    // expression ("unknown host 'xyz'"). *out is set only on success.
    // *out_of_memory (when given) says whether the failure was memory's,
    // rather than this expression's for this link type; *rejects_everything
    // whether libpcap's optimiser found that no packet can pass.
    bool compile(const char *expression, int link_type, std::uint32_t snap_length, bpf_program *out, char *error,
                 std::size_t error_size, filter_text_origin origin = filter_text_origin::command_line,
                 bool *out_of_memory = nullptr, bool *rejects_everything = nullptr);

  private:
    struct pcap_handle;
    // struct bpf_program of <pcap/bpf.h>: its instructions have the layout
    // of sock_filter.
    struct pcap_bpf_program {
        unsigned int bf_len;
        sock_filter *bf_insns;
    };
    void *library_ = nullptr;
    pcap_handle *(*open_dead_)(int, int) = nullptr;
    int (*compile_)(pcap_handle *, pcap_bpf_program *, const char *, int, std::uint32_t) = nullptr;
    void (*freecode_)(pcap_bpf_program *) = nullptr;
    char *(*geterr_)(pcap_handle *) = nullptr;
    void (*close_)(pcap_handle *) = nullptr;
};

#endif // TINYPCAPNG_PROGRAMS_PCAP_COMPILER_H
