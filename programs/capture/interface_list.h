// SPDX-License-Identifier: BSD-2-Clause
// The interfaces this program can record, as -D lists them, and -i given as
// such a number. Needs no privilege (getifaddrs, if_indextoname).
#ifndef TINYPCAPNG_PROGRAMS_INTERFACE_LIST_H
#define TINYPCAPNG_PROGRAMS_INTERFACE_LIST_H

#include "options.h"

// -D: one line per interface of a link type this program records, in the
// order of their indexes, as tcpdump -D lists them: the index, the name, the
// link type and the state, then "any".
//   2.eth0 (EN10MB, Ethernet) [Up, Running]
// @return EX_OK, or EX_OSERR after saying why the interfaces cannot be listed.
int list_interfaces();

// An -i that is a number no interface is named after names the interface
// of that index, as with tcpdump; options->interfaces then points at its
// name. @return EX_OK, or EX_NOINPUT after saying no interface has that index.
int resolve_interface_numbers(options *options);

#endif // TINYPCAPNG_PROGRAMS_INTERFACE_LIST_H
