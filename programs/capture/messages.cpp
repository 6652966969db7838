// SPDX-License-Identifier: BSD-2-Clause
#include "messages.h"

#include <sysexits.h>

#include <cstdarg>
#include <cstdio>

namespace {

// True from a live count until the line break that ends it. show_live_line sets it and
// end_live_line clears it; say calls end_live_line first, so it breaks the line only when a count
// holds it.
bool live_line_open = false;

} // namespace

void end_live_line() {
    if (!live_line_open) return;
    std::fputc('\n', stderr);
    live_line_open = false;
}

void say(const char *format, ...) {
    end_live_line();
    va_list args;
    va_start(args, format);
    std::fprintf(stderr, "%s: ", kProgram);
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
    va_end(args);
}

int usage_error(const char *format, ...) {
    va_list args;
    va_start(args, format);
    std::fprintf(stderr, "%s: ", kProgram);
    std::vfprintf(stderr, format, args);
    va_end(args);
    // The message gets no line break of its own: the one at the start of this text ends it.
    std::fprintf(stderr, "\nTry '%s --help'.\n", kProgram);
    return EX_USAGE;
}

void show_live_line(const char *format, ...) {
    va_list args;
    va_start(args, format);
    std::fprintf(stderr, "\r%s: ", kProgram);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fflush(stderr); // stderr is unbuffered in glibc and musl; this is for others
    live_line_open = true;
}
