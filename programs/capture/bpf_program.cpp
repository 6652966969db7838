// SPDX-License-Identifier: BSD-2-Clause
#include "bpf_program.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// Larger than any program of BPF_MAXINSNS instructions in this text form
// ("65535 255 255 4294967295" is 24 characters), so a bigger file is no program.
constexpr std::size_t kMaxFileBytes = 256 * 1024;

void say(char *error, std::size_t error_size, const char *format, ...) __attribute__((format(printf, 3, 4)));
void say(char *error, std::size_t error_size, const char *format, ...) {
    if (error_size == 0) return;
    va_list args;
    va_start(args, format);
    std::vsnprintf(error, error_size, format, args);
    va_end(args);
}

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// One line of the text: [begin, end), without its separator.
struct Line {
    const char *begin;
    const char *end;
    unsigned number;
};

// Splits a line into words; at most max_words are kept, *count says how
// many there were.
std::size_t split_words(const Line &line, const char **begins, const char **ends, std::size_t max_words) {
    std::size_t count = 0;
    const char *p = line.begin;
    for (;;) {
        while (p != line.end && is_blank(*p))
            ++p;
        if (p == line.end) return count;
        const char *word = p;
        while (p != line.end && !is_blank(*p))
            ++p;
        if (count < max_words) {
            begins[count] = word;
            ends[count] = p;
        }
        ++count;
    }
}

// A decimal number of at most max; false for anything else (signs, hex,
// trailing characters, overflow).
bool parse_decimal(const char *begin, const char *end, std::uint32_t max, std::uint32_t *out) {
    if (begin == end) return false;
    std::uint64_t value = 0;
    for (const char *p = begin; p != end; ++p) {
        if (*p < '0' || *p > '9') return false;
        value = value * 10 + static_cast<unsigned>(*p - '0');
        if (value > max) return false;
    }
    *out = static_cast<std::uint32_t>(value);
    return true;
}

bool is_decimal(const char *begin, const char *end) {
    for (const char *p = begin; p != end; ++p)
        if (*p < '0' || *p > '9') return false;
    return begin != end;
}

// The word as a quoted, shortened string for a message.
struct Quoted {
    char text[40];
    Quoted(const char *begin, const char *end) {
        const std::size_t length = static_cast<std::size_t>(end - begin);
        if (length < sizeof text - 3)
            std::snprintf(text, sizeof text, "\"%.*s\"", static_cast<int>(length), begin);
        else
            std::snprintf(text, sizeof text, "\"%.*s...\"", static_cast<int>(sizeof text - 7), begin);
    }
};

} // namespace

bool bpf_program_parse(const char *text, std::size_t length, bpf_program *out, char *error,
                       std::size_t error_size) {
    *out = bpf_program();
    malloc_ptr<sock_filter[]> instructions;
    std::uint32_t declared = 0;
    std::uint32_t parsed = 0;
    bool have_count = false;

    const char *const text_end = text + length;
    const char *p = text;
    unsigned line_number = 0;
    while (p != text_end) {
        Line line{p, p, ++line_number};
        while (line.end != text_end && *line.end != '\n' && *line.end != ',')
            ++line.end;
        p = line.end == text_end ? text_end : line.end + 1;

        const char *begins[5];
        const char *ends[5];
        const std::size_t words = split_words(line, begins, ends, 5);
        if (words == 0) continue; // blank lines, a trailing line break
        if (!have_count) {
            if (words != 1) {
                say(error, error_size,
                    "line %u: the first line is the instruction count (as tcpdump -ddd prints it), not %s",
                    line.number, Quoted(begins[0], ends[words < 5 ? words - 1 : 4]).text);
                return false;
            }
            if (!is_decimal(begins[0], ends[0])) {
                say(error, error_size, "line %u: the instruction count %s is not a number", line.number,
                    Quoted(begins[0], ends[0]).text);
                return false;
            }
            if (!parse_decimal(begins[0], ends[0], BPF_MAXINSNS, &declared)) {
                say(error, error_size, "line %u: %s instructions are more than the kernel takes (%d)",
                    line.number, Quoted(begins[0], ends[0]).text, BPF_MAXINSNS);
                return false;
            }
            if (declared == 0) {
                say(error, error_size, "line %u: a program of 0 instructions filters nothing", line.number);
                return false;
            }
            instructions.reset(allocate_zeroed<sock_filter>(declared));
            if (!instructions) {
                say(error, error_size, "out of memory for %u instructions", declared);
                return false;
            }
            have_count = true;
            continue;
        }
        if (words != 4) {
            say(error, error_size, "line %u: an instruction is four numbers \"code jt jf k\", this line has %zu words",
                line.number, words);
            return false;
        }
        static const char *const kFieldNames[4] = {"code", "jt", "jf", "k"};
        static const std::uint32_t kFieldMax[4] = {0xffff, 0xff, 0xff, 0xffffffff};
        std::uint32_t fields[4];
        for (int i = 0; i < 4; ++i) {
            if (!is_decimal(begins[i], ends[i])) {
                say(error, error_size, "line %u: %s %s is not a decimal number", line.number, kFieldNames[i],
                    Quoted(begins[i], ends[i]).text);
                return false;
            }
            if (!parse_decimal(begins[i], ends[i], kFieldMax[i], &fields[i])) {
                say(error, error_size, "line %u: %s %s is out of range (at most %u)", line.number, kFieldNames[i],
                    Quoted(begins[i], ends[i]).text, kFieldMax[i]);
                return false;
            }
        }
        if (parsed == declared) {
            say(error, error_size, "line %u: the count on the first line says %u instructions, but more follow",
                line.number, declared);
            return false;
        }
        instructions[parsed++] = sock_filter{static_cast<std::uint16_t>(fields[0]), static_cast<std::uint8_t>(fields[1]),
                                             static_cast<std::uint8_t>(fields[2]), fields[3]};
    }
    if (!have_count) {
        say(error, error_size, "the filter program is empty");
        return false;
    }
    if (parsed != declared) {
        say(error, error_size, "the count on the first line says %u instructions, but %u follow", declared, parsed);
        return false;
    }
    out->instructions_ = std::move(instructions);
    out->length_ = static_cast<unsigned short>(declared);
    out->fprog_.len = out->length_;
    out->fprog_.filter = out->instructions_.get();
    return true;
}

bool bpf_program_read_file(const char *path, bpf_program *out, char *error, std::size_t error_size) {
    *out = bpf_program();
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        say(error, error_size, "cannot open %s: %s", path, std::strerror(errno));
        return false;
    }
    malloc_ptr<char[]> text(allocate_zeroed<char>(kMaxFileBytes + 1));
    if (!text) {
        close(fd);
        say(error, error_size, "out of memory reading %s", path);
        return false;
    }
    std::size_t length = 0;
    while (length <= kMaxFileBytes) {
        const ssize_t n = read(fd, text.get() + length, kMaxFileBytes + 1 - length);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int saved = errno;
            close(fd);
            say(error, error_size, "cannot read %s: %s", path, std::strerror(saved));
            return false;
        }
        if (n == 0) break;
        length += static_cast<std::size_t>(n);
    }
    close(fd);
    if (length > kMaxFileBytes) {
        say(error, error_size, "%s: larger than any filter program (%zu bytes at most)", path, kMaxFileBytes);
        return false;
    }
    char reason[200];
    if (!bpf_program_parse(text.get(), length, out, reason, sizeof reason)) {
        say(error, error_size, "%s: %s", path, reason);
        return false;
    }
    return true;
}
