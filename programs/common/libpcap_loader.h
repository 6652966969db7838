/* SPDX-License-Identifier: BSD-2-Clause */
/* libpcap, loaded at run time by the programs that compile filter
   expressions with it (the recorder's capture filter, the printer's read
   filter), so that neither needs it to run:

     void (*close)(void *);
     const struct libpcap_function wanted[] = {{"pcap_close", &close}};
     void *library = libpcap_load(wanted, 1, "the functions of a filter", reason, sizeof reason);
*/
#ifndef TINYPCAPNG_PROGRAMS_LIBPCAP_LOADER_H
#define TINYPCAPNG_PROGRAMS_LIBPCAP_LOADER_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The Debian package that installs it, for the messages that name it. */
#define TINYPCAPNG_LIBPCAP_PACKAGE "libpcap0.8"

/* A function of libpcap's by name, and the function pointer it sets. */
struct libpcap_function {
    const char *name;
    void *pointer; /* the address of a function pointer */
};

/* Loads the first of the file names libpcap is installed under (Debian's,
   the upstream soname, the development link) that has every function of
   wanted, and sets their pointers. Returns its handle, for dlclose; or NULL
   with the reason in reason: the loader's for the first name when none
   loads, or that a file lacks what (a phrase: "the compiler's
   functions"). */
void *libpcap_load(const struct libpcap_function *wanted, size_t count, const char *what, char *reason,
                   size_t reason_size);

#ifdef __cplusplus
}
#endif

#endif
