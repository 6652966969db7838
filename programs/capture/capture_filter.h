// SPDX-License-Identifier: BSD-2-Clause
// The kernel filter of each packet socket the recorder opens, from what the
// user gave: a filter expression ("udp port 53", compiled by libpcap for
// each interface's own link type), or a program as `tcpdump -ddd` prints
// it, and the direction (-Q in, out or inout). The direction is tested in
// the kernel too (the ancillary load of the packet type, PACKET_OUTGOING or
// not), so packets not wanted never take room in the ring.
//
//   capture_filter filter;
//   filter_request request;  request.text = "udp port 53"; ...
//   if (!filter.prepare(request, error, sizeof error)) ...   // a usage error
//   bpf_program program;
//   if (!filter.program_for(interface, &program, error, sizeof error)) ...
//   // program.empty(): attach nothing, every packet is wanted
//
// One program per socket: for a socket on one interface, the program
// compiled for its link type; for -i any, which sees every interface, a
// program that branches on the hardware type the kernel gives the filter
// (SKF_AD_HATYPE) to the program compiled for that type's link type, and
// takes nothing of a type it has no program for.
//
// A -ddd program was compiled for one link type, which its text does not
// say. It is applied to named interfaces as given, if they share one link
// type (refused otherwise: it cannot be right for both); with -i any, to
// Ethernet and loopback devices only, as tcpdump -ddd compiles for an
// Ethernet device: the packets of other devices (tun, WireGuard, 802.11)
// are not recorded, and program_for_any says so in its note.
#ifndef TINYPCAPNG_PROGRAMS_CAPTURE_FILTER_H
#define TINYPCAPNG_PROGRAMS_CAPTURE_FILTER_H

#include <cstddef>
#include <cstdint>

#include "bpf_program.h"
#include "packet_source.h"
#include "pcap_compiler.h"

enum class packet_direction { inout, in, out }; // -Q: both, received only, sent only

struct filter_request {
    const char *text = nullptr;       // an expression or -ddd text; null or blank: no filter
    std::size_t length = 0;
    bool from_file = false;           // -F: '#' starts a comment in an expression, as in tcpdump;
                                      // messages never quote the text (filter_text_origin)
    packet_direction direction = packet_direction::inout;
    std::uint32_t snap_length = kMaxSnapLength;
};

class capture_filter {
  public:
    // Takes the request: a -ddd program is parsed and checked as the kernel
    // will check it; an expression is kept, to be compiled for each link
    // type it is asked for once libpcap is loaded. False with a one-line
    // reason.
    bool prepare(const filter_request &request, char *error, std::size_t error_size);

    // Loads libpcap for an expression (true at once without one): after the
    // sockets are open and the privileges given up, so that no code of
    // libpcap's runs as root. False with the reason, the loader's words in
    // it. program_for and program_for_any load it too, if it is not yet.
    bool load_compiler(char *error, std::size_t error_size);

    // True when packets are filtered at all (a filter or a direction).
    bool filters() const { return filters_; }
    bool is_expression() const { return expression_ != nullptr; }
    // The expression as prepared (a -F file's comments blanked); null for
    // a -ddd program or no filter.
    const char *expression() const { return expression_.get(); }

    // The program for a socket on one interface; *out stays empty when
    // nothing is filtered. False with a reason for an interface whose link
    // type the expression does not compile for (libpcap's message, which
    // may quote the expression, withheld for one from a file), or that a
    // -ddd program already applied to another link type cannot be right for.
    bool program_for(const source_interface &interface, bpf_program *out, char *error, std::size_t error_size);

    // The program for -i any. note (may be empty) tells which link types
    // it takes no packets of, and why, for a warning. False with a reason
    // when it would take nothing at all.
    bool program_for_any(bpf_program *out, char *note, std::size_t note_size, char *error, std::size_t error_size);

  private:
    // The user's program for one link type, before the direction test.
    // *out_of_memory (when given) as pcap_compiler::compile sets it.
    bool user_program(int link_type, bpf_program *out, char *error, std::size_t error_size,
                      bool *out_of_memory = nullptr);
    // The expression compiled for a link type: for Ethernet, with a VLAN
    // test, as tcpdump tests a tag the kernel took out of the frame.
    bool expression_program(int link_type, bpf_program *out, char *error, std::size_t error_size,
                            bool *out_of_memory);
    bool finish(const sock_filter *instructions, std::size_t count, bpf_program *out, char *error,
                std::size_t error_size);

    bool filters_ = false;
    filter_text_origin origin_ = filter_text_origin::command_line;
    packet_direction direction_ = packet_direction::inout;
    std::uint32_t snap_length_ = kMaxSnapLength;
    malloc_ptr<char[]> expression_; // NUL-terminated, comments blanked
    bpf_program given_;             // a -ddd program
    int given_link_type_ = -1;      // the link type it was first applied to
    pcap_compiler compiler_;
};

#endif // TINYPCAPNG_PROGRAMS_CAPTURE_FILTER_H
