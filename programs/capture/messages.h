// SPDX-License-Identifier: BSD-2-Clause
// The recorder's messages: every line on standard error starts with the
// program's name, as tcpdump's and dumpcap's do. A live count may hold the
// last line of a terminal; a message ends it first.
#ifndef TINYPCAPNG_PROGRAMS_MESSAGES_H
#define TINYPCAPNG_PROGRAMS_MESSAGES_H

constexpr const char *kProgram = "tinypcapng-capture";

// "tinypcapng-capture: " and the message, on one line of standard error.
void say(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Says what is wrong with the command line and where the help is.
// @return EX_USAGE, the exit status for it.
int usage_error(const char *format, ...) __attribute__((format(printf, 1, 2)));

// The live count: "tinypcapng-capture: " and the text at the start of the
// line, over what the last call wrote (the text only grows), and no line
// break, so that the next call writes over it.
void show_live_line(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Ends the line a live count holds, if one does, so that what follows
// starts a line of its own.
void end_live_line();

#endif // TINYPCAPNG_PROGRAMS_MESSAGES_H
