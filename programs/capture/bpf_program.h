// SPDX-License-Identifier: BSD-2-Clause
// A capture filter as classic BPF, in the text `tcpdump -ddd EXPRESSION`
// prints: the instruction count, then one instruction per line as four
// decimal numbers "code jt jf k". Commas may stand for the line breaks (the
// form iptables' bpf match takes), so a whole program fits one argument:
//
//   tcpdump -ddd 'udp port 9' > udp9.bpf        (a file)
//   "$(tcpdump -ddd 'udp port 9' | tr '\n' ,)"   (an argument)
//
// Parsing checks the form only; the kernel checks what the program does
// when it is attached (SO_ATTACH_FILTER refuses a bad one with EINVAL).
#ifndef TINYPCAPNG_PROGRAMS_BPF_PROGRAM_H
#define TINYPCAPNG_PROGRAMS_BPF_PROGRAM_H

#include <linux/filter.h>

#include <cstddef>

#include "memory.h"

// A parsed program; fprog() points into it, so it must outlive the socket
// setup that uses it (the kernel copies the program when it is attached).
class bpf_program {
  public:
    bool empty() const { return length_ == 0; }
    unsigned short length() const { return length_; }
    const sock_filter *instructions() const { return instructions_.get(); }
    const sock_fprog *fprog() const { return empty() ? nullptr : &fprog_; }

  private:
    friend bool bpf_program_parse(const char *, std::size_t, bpf_program *, char *, std::size_t);
    malloc_ptr<sock_filter[]> instructions_;
    unsigned short length_ = 0;
    sock_fprog fprog_{};
};

// Parses text (length bytes, NUL not needed) into *out. On failure returns
// false, leaves *out empty and puts a one-line reason into error (when
// error_size > 0), such as "line 3: \"x\" is not a number".
bool bpf_program_parse(const char *text, std::size_t length, bpf_program *out, char *error,
                       std::size_t error_size);

// Reads the program from the file at path, as bpf_program_parse; the reason
// for a file that cannot be read names the file and the errno text.
bool bpf_program_read_file(const char *path, bpf_program *out, char *error, std::size_t error_size);

#endif // TINYPCAPNG_PROGRAMS_BPF_PROGRAM_H
