// SPDX-License-Identifier: BSD-2-Clause
// The recorder's messages: every line on standard error starts with the
// program's name, as tcpdump's and dumpcap's do.
#ifndef TINYPCAPNG_PROGRAMS_MESSAGES_H
#define TINYPCAPNG_PROGRAMS_MESSAGES_H

constexpr const char *kProgram = "tinypcapng-capture";

// "tinypcapng-capture: " and the message, on one line of standard error.
void say(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Says what is wrong with the command line and where the help is.
// @return EX_USAGE, the exit status for it.
int usage_error(const char *format, ...) __attribute__((format(printf, 1, 2)));

#endif // TINYPCAPNG_PROGRAMS_MESSAGES_H
