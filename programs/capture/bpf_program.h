// SPDX-License-Identifier: BSD-2-Clause
// A capture filter as classic BPF, in the text `tcpdump -ddd EXPRESSION`
// prints: the instruction count, then one instruction per line as four
// decimal numbers "code jt jf k". Commas may stand for the line breaks (the
// form iptables' bpf match takes), so a whole program fits one argument:
//
//   tcpdump -ddd 'udp port 9' > udp9.bpf        (a file)
//   "$(tcpdump -ddd 'udp port 9' | tr '\n' ,)"   (an argument)
//
// Parsing checks the form only; bpf_program_check checks what the program
// does as the kernel will when it is attached (SO_ATTACH_FILTER refuses a
// bad one with EINVAL), saying which instruction is at fault, and
// bpf_program_kernel_check asks the kernel itself.
#ifndef TINYPCAPNG_PROGRAMS_BPF_PROGRAM_H
#define TINYPCAPNG_PROGRAMS_BPF_PROGRAM_H

#include <linux/filter.h>

#include <cstddef>

#include "memory.h"

// Where filter text came from, which decides whether messages quote it.
// Text from the command line (-f, the arguments) is the user's own and is
// quoted; a file's (-F) never is: the recorder runs as root, so the file
// may be one its user cannot read (-F /etc/shadow must not print a piece
// of it). Messages about a file's text say the line and what is wrong.
enum class filter_text_origin { command_line, file };

// The reason a call of the filter code gives: format into error, cut to
// error_size (nothing when it is 0).
void write_reason(char *error, std::size_t error_size, const char *format, ...) __attribute__((format(printf, 3, 4)));

// A parsed program; fprog() points into it, so it must outlive the socket
// setup that uses it (the kernel copies the program when it is attached).
class bpf_program {
  public:
    bool empty() const { return length_ == 0; }
    unsigned short length() const { return length_; }
    const sock_filter *instructions() const { return instructions_.get(); }
    const sock_fprog *fprog() const { return empty() ? nullptr : &fprog_; }
    // Replaces the program with a copy of count instructions (1 to
    // BPF_MAXINSNS). False, leaving it as it was, for a count out of that
    // range or when out of memory.
    bool assign(const sock_filter *instructions, std::size_t count);

  private:
    friend bool bpf_program_parse(const char *, std::size_t, bpf_program *, char *, std::size_t,
                                  filter_text_origin);
    malloc_ptr<sock_filter[]> instructions_;
    unsigned short length_ = 0;
    sock_fprog fprog_{};
};

// Parses text (length bytes, NUL not needed) into *out. On failure returns
// false, leaves *out empty and puts a one-line reason into error (when
// error_size > 0), such as "line 3: code \"x\" is not a decimal number"
// (from a file: "line 3: code is not a decimal number").
bool bpf_program_parse(const char *text, std::size_t length, bpf_program *out, char *error,
                       std::size_t error_size, filter_text_origin origin = filter_text_origin::command_line);

// Reads a filter file whole (at most 256 KiB, more than any program of
// BPF_MAXINSNS instructions in this form) into *text (NUL-terminated) and
// *length; the reason for a file that cannot be read names the file and
// the errno text.
bool filter_text_read_file(const char *path, malloc_ptr<char[]> *text, std::size_t *length, char *error,
                           std::size_t error_size);

// Reads the program from the file at path, as bpf_program_parse of a
// file's text; the reason for a file that cannot be read names the file
// and the errno text.
bool bpf_program_read_file(const char *path, bpf_program *out, char *error, std::size_t error_size);

// True when text is in the form above rather than a filter expression: its
// first line that is not blank holds one word, a decimal number (the
// instruction count). "udp port 53" is not; "4\n40 0 0 12\n..." is, even
// when a later line is bad (so that bpf_program_parse says where).
bool bpf_program_text_is_program(const char *text, std::size_t length);

// Checks the program as the kernel does before it runs a classic program
// on a socket: 1 to BPF_MAXINSNS instructions, each a known one, every jump
// landing inside the program, no division by a constant 0, scratch memory
// (M[0..15]) read only after a store on every path, known ancillary loads
// only (SKF_AD_*), and a return at the end. On failure puts a one-line
// reason into error, such as "instruction 3 (21 5 0 0) jumps past the end"
// (for a program from a file, without the instruction's numbers).
bool bpf_program_check(const sock_filter *instructions, std::size_t count, char *error, std::size_t error_size,
                       filter_text_origin origin = filter_text_origin::command_line);

// Attaches the program to a throwaway socket (a Unix one: it needs no
// privilege and receives nothing) and takes it off again: the kernel's own
// word, which also covers limits no check here knows, such as the socket
// option memory a long program needs (net.core.optmem_max).
// @return 0, or the errno the kernel refused it with (EINVAL, ENOMEM).
int bpf_program_kernel_check(const bpf_program &program);

#endif // TINYPCAPNG_PROGRAMS_BPF_PROGRAM_H
