// SPDX-License-Identifier: BSD-2-Clause
#include "bpf_program.h"

#include <fcntl.h>
#include <sys/socket.h>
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

// A carriage return counts as blank, so text with CRLF line breaks parses the same. The line feed
// is left out because next_line has already cut the text at it.
bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// One line of the text: [begin, end), without its separator.
struct text_line {
    const char *begin;
    const char *end;
    unsigned number;
};

// The line of the text that starts at *p, up to a line break or a comma,
// either of which ends a line; moves *p past it.
text_line next_line(const char **p, const char *text_end, unsigned number) {
    // In "4,40 0 0 12" the first call gives the line "4" and leaves *p at the "40"; the second
    // gives the rest and leaves *p at text_end. Text that ends in a separator yields no extra
    // empty line, since *p is then already text_end.
    text_line line{*p, *p, number};
    while (line.end != text_end && *line.end != '\n' && *line.end != ',')
        ++line.end;
    *p = line.end == text_end ? text_end : line.end + 1;
    return line;
}

// Splits a line into words; at most max_words are kept, *count says how
// many there were.
std::size_t split_words(const text_line &line, const char **begins, const char **ends, std::size_t max_words) {
    // The count goes on past max_words, so a caller with 5 slots can still report a line of 9
    // words. Only the first min(count, max_words) entries of begins and ends are set; the others
    // stay uninitialised and must not be read.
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
    // The 64-bit value cannot wrap: before each step it is at most max, so below 2^32, and ten
    // times that plus 9 still fits. With max 65535, "70000" passes 7, 70, 700 and 7000 and is
    // refused at 70000. Leading zeros are accepted.
    std::uint64_t value = 0;
    for (const char *p = begin; p != end; ++p) {
        if (*p < '0' || *p > '9') return false;
        value = value * 10 + static_cast<unsigned>(*p - '0');
        if (value > max) return false;
    }
    *out = static_cast<std::uint32_t>(value);
    return true;
}

// Tells whether a word is made of digits alone, whatever its size. Callers ask this first, so that
// a later failure of parse_decimal can only mean a number out of range, and the two cases get
// different messages.
bool is_decimal(const char *begin, const char *end) {
    for (const char *p = begin; p != end; ++p)
        if (*p < '0' || *p > '9') return false;
    // An empty word passes the loop untouched, so it has to be refused here.
    return begin != end;
}

// The word as a quoted, shortened string for a message; a default one is
// empty, for text that is not quoted.
struct quoted {
    // Both forms below fit the 40 bytes. A word of up to 36 characters is kept whole and takes 39
    // with its two quotes and the NUL; a longer one is cut to 33 characters, which with quotes,
    // three dots and the NUL is 39 as well.
    char text[40] = "";
    quoted() = default;
    quoted(const char *begin, const char *end) {
        const std::size_t length = static_cast<std::size_t>(end - begin);
        if (length < sizeof text - 3)
            std::snprintf(text, sizeof text, "\"%.*s\"", static_cast<int>(length), begin);
        else
            std::snprintf(text, sizeof text, "\"%.*s...\"", static_cast<int>(sizeof text - 7), begin);
    }
};

} // namespace

void write_reason(char *error, std::size_t error_size, const char *format, ...) {
    // With no room there is nothing to write, not even a terminator, so error may be null in that
    // case. Otherwise vsnprintf cuts the text to fit and ends it with a NUL.
    if (error_size == 0) return;
    va_list args;
    va_start(args, format);
    std::vsnprintf(error, error_size, format, args);
    va_end(args);
}

// Works in one pass over the lines: the first that is not blank sets the count and the array, and
// each later one fills the next element. The program is built in locals and handed to *out only
// after the last check, so each early return leaves *out empty.
bool bpf_program_parse(const char *text, std::size_t length, bpf_program *out, char *error,
                       std::size_t error_size, filter_text_origin origin) {
    *out = bpf_program();
    const bool quote = origin == filter_text_origin::command_line;
    malloc_ptr<sock_filter[]> instructions;
    std::uint32_t declared = 0;
    std::uint32_t parsed = 0;
    bool have_count = false;

    const char *const text_end = text + length;
    const char *p = text;
    unsigned line_number = 0;
    while (p != text_end) {
        const text_line line = next_line(&p, text_end, ++line_number);

        // One slot more than the four words of an instruction, so that a quoted bad first line can
        // show a fifth word.
        const char *begins[5];
        const char *ends[5];
        const std::size_t words = split_words(line, begins, ends, 5);
        if (words == 0) continue; // blank lines, a trailing line break
        if (!have_count) {
            // For a file, both ways the first line can be wrong end here in one message that
            // repeats none of its text. The two checks that follow are therefore reached with a
            // bad line only for command line text, and they quote it.
            if (!quote && (words != 1 || !is_decimal(begins[0], ends[0]))) {
                write_reason(error, error_size,
                    "line %u: the first line is the instruction count (as tcpdump -ddd prints it), not a number",
                    line.number);
                return false;
            }
            if (words != 1) {
                write_reason(error, error_size,
                    "line %u: the first line is the instruction count (as tcpdump -ddd prints it), not %s",
                    line.number, quoted(begins[0], ends[words < 5 ? words - 1 : 4]).text);
                return false;
            }
            if (!is_decimal(begins[0], ends[0])) {
                write_reason(error, error_size, "line %u: the instruction count %s is not a number", line.number,
                    quoted(begins[0], ends[0]).text);
                return false;
            }
            // The word is known to be all digits by now, so the only failure left is a count above
            // BPF_MAXINSNS. This limit also bounds the allocation below and lets the count fit the
            // unsigned short length.
            if (!parse_decimal(begins[0], ends[0], BPF_MAXINSNS, &declared)) {
                if (quote)
                    write_reason(error, error_size, "line %u: %s instructions are more than the kernel takes (%d)",
                        line.number, quoted(begins[0], ends[0]).text, BPF_MAXINSNS);
                else
                    write_reason(error, error_size, "line %u: the instruction count is more than the kernel takes (%d)",
                        line.number, BPF_MAXINSNS);
                return false;
            }
            if (declared == 0) {
                write_reason(error, error_size, "line %u: a program of 0 instructions filters nothing", line.number);
                return false;
            }
            instructions.reset(allocate_zeroed<sock_filter>(declared));
            if (!instructions) {
                if (quote)
                    write_reason(error, error_size, "out of memory for %u instructions", declared);
                else
                    write_reason(error, error_size, "out of memory");
                return false;
            }
            have_count = true;
            continue;
        }
        if (words != 4) {
            write_reason(error, error_size, "line %u: an instruction is four numbers \"code jt jf k\", this line has %zu words",
                line.number, words);
            return false;
        }
        // The limits are the widths of the sock_filter members: 16 bits for code, 8 for each jump
        // offset, 32 for k. They are what makes the narrowing casts further down lossless.
        static const char *const kFieldNames[4] = {"code", "jt", "jf", "k"};
        static const std::uint32_t kFieldMax[4] = {0xffff, 0xff, 0xff, 0xffffffff};
        std::uint32_t fields[4];
        for (int i = 0; i < 4; ++i) {
            const quoted word = quote ? quoted(begins[i], ends[i]) : quoted();
            const char *const space = quote ? " " : "";
            if (!is_decimal(begins[i], ends[i])) {
                write_reason(error, error_size, "line %u: %s%s%s is not a decimal number", line.number, kFieldNames[i],
                    space, word.text);
                return false;
            }
            if (!parse_decimal(begins[i], ends[i], kFieldMax[i], &fields[i])) {
                write_reason(error, error_size, "line %u: %s%s%s is out of range (at most %u)", line.number, kFieldNames[i],
                    space, word.text, kFieldMax[i]);
                return false;
            }
        }
        // Must come before the store below: the array holds exactly declared elements, so one more
        // line would write past its end.
        if (parsed == declared) {
            if (quote)
                write_reason(error, error_size, "line %u: the count on the first line says %u instructions, but more follow",
                    line.number, declared);
            else
                write_reason(error, error_size, "line %u: more instructions follow than the count on the first line says",
                    line.number);
            return false;
        }
        instructions[parsed++] = sock_filter{static_cast<std::uint16_t>(fields[0]), static_cast<std::uint8_t>(fields[1]),
                                             static_cast<std::uint8_t>(fields[2]), fields[3]};
    }
    if (!have_count) {
        write_reason(error, error_size, "the filter program is empty");
        return false;
    }
    // More lines than declared were refused inside the loop, so a difference here means too few.
    if (parsed != declared) {
        if (quote)
            write_reason(error, error_size, "the count on the first line says %u instructions, but %u follow", declared,
                parsed);
        else
            write_reason(error, error_size, "the count on the first line says more instructions than follow (%u)", parsed);
        return false;
    }
    // The move hands over the array itself, so the filter pointer has to be taken from
    // instructions_ afterwards; the local no longer owns anything by then.
    out->instructions_ = std::move(instructions);
    out->length_ = static_cast<unsigned short>(declared);
    out->fprog_.len = out->length_;
    out->fprog_.filter = out->instructions_.get();
    return true;
}

bool filter_text_read_file(const char *path, malloc_ptr<char[]> *text, std::size_t *length, char *error,
                           std::size_t error_size) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        write_reason(error, error_size, "cannot open %s: %s", path, std::strerror(errno));
        return false;
    }
    // The extra byte does two jobs. Reading into it shows that the file is over the limit without
    // asking for its size, which also works for a pipe; and in a file within the limit it is never
    // written, so it stays zero and ends the text.
    malloc_ptr<char[]> read_text(allocate_zeroed<char>(kMaxFileBytes + 1));
    if (!read_text) {
        close(fd);
        write_reason(error, error_size, "out of memory reading %s", path);
        return false;
    }
    std::size_t read_length = 0;
    // A read may return less than was asked for, so the loop goes on until end of file or until
    // the extra byte is filled. The size passed to read never reaches 0 here, so a result of 0
    // does mean end of file.
    while (read_length <= kMaxFileBytes) {
        const ssize_t n = read(fd, read_text.get() + read_length, kMaxFileBytes + 1 - read_length);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Saved first because close may change errno before the message is made.
            const int saved = errno;
            close(fd);
            write_reason(error, error_size, "cannot read %s: %s", path, std::strerror(saved));
            return false;
        }
        if (n == 0) break;
        read_length += static_cast<std::size_t>(n);
    }
    close(fd);
    if (read_length > kMaxFileBytes) {
        write_reason(error, error_size, "%s: larger than any filter (%zu bytes at most)", path, kMaxFileBytes);
        return false;
    }
    *text = std::move(read_text);
    *length = read_length;
    return true;
}

bool bpf_program_read_file(const char *path, bpf_program *out, char *error, std::size_t error_size) {
    *out = bpf_program();
    malloc_ptr<char[]> text;
    std::size_t length = 0;
    if (!filter_text_read_file(path, &text, &length, error, error_size)) return false;
    // The parser needs a buffer of its own: its reason is formatted into error behind the path,
    // and vsnprintf must not read from the buffer it is writing.
    char reason[200];
    if (!bpf_program_parse(text.get(), length, out, reason, sizeof reason, filter_text_origin::file)) {
        write_reason(error, error_size, "%s: %s", path, reason);
        return false;
    }
    return true;
}

bool bpf_program::assign(const sock_filter *instructions, std::size_t count) {
    if (count == 0 || count > BPF_MAXINSNS) return false;
    // The copy is complete before the old array is let go. A failed allocation therefore changes
    // nothing, and instructions may even point into the program being replaced.
    malloc_ptr<sock_filter[]> copy(allocate_zeroed<sock_filter>(count));
    if (!copy) return false;
    std::memcpy(copy.get(), instructions, count * sizeof *instructions);
    instructions_ = std::move(copy);
    length_ = static_cast<unsigned short>(count);
    fprog_.len = length_;
    fprog_.filter = instructions_.get();
    return true;
}

bool bpf_program_text_is_program(const char *text, std::size_t length) {
    const char *const text_end = text + length;
    const char *p = text;
    while (p != text_end) {
        // The line number is 0 because no message is made here.
        const text_line line = next_line(&p, text_end, 0);
        const char *begins[2];
        const char *ends[2];
        // Two slots are enough: the count tells one word from several, and only the first word is
        // looked at.
        const std::size_t words = split_words(line, begins, ends, 2);
        if (words == 0) continue;
        // The first line with any word decides, and later lines are not looked at. "80" alone is
        // therefore taken as a program, while "udp port 53" has three words and is not.
        return words == 1 && is_decimal(begins[0], ends[0]);
    }
    return false;
}

namespace {

// The ancillary loads (SKF_AD_OFF + SKF_AD_*) a kernel knows; a load of
// another offset at or above SKF_AD_OFF is refused. SKF_AD_MAX is the end
// of those this kernel's headers name.
bool known_ancillary(std::uint32_t k) {
    const std::uint32_t base = static_cast<std::uint32_t>(SKF_AD_OFF);
    if (k < base) return true; // packet data, or SKF_NET_OFF / SKF_LL_OFF relative
    // SKF_AD_OFF is negative, so as an unsigned number it lies near the top of the 32-bit range
    // and the subtraction cannot wrap. The fields are 4 apart: offset 4 is accepted, while 2 lies
    // between two fields and is refused.
    const std::uint32_t offset = k - base;
    return offset < SKF_AD_MAX && offset % 4 == 0;
}

// Whether the instruction's class and code is one the kernel takes.
bool known_code(std::uint16_t code) {
    // The whole code is compared, not its parts, so a valid class with a stray bit set is refused.
    // For example 21 is BPF_JMP | BPF_JEQ | BPF_K and 6 is BPF_RET | BPF_K.
    switch (code) {
    case BPF_ALU | BPF_ADD | BPF_K: case BPF_ALU | BPF_ADD | BPF_X:
    case BPF_ALU | BPF_SUB | BPF_K: case BPF_ALU | BPF_SUB | BPF_X:
    case BPF_ALU | BPF_MUL | BPF_K: case BPF_ALU | BPF_MUL | BPF_X:
    case BPF_ALU | BPF_DIV | BPF_K: case BPF_ALU | BPF_DIV | BPF_X:
    case BPF_ALU | BPF_MOD | BPF_K: case BPF_ALU | BPF_MOD | BPF_X:
    case BPF_ALU | BPF_AND | BPF_K: case BPF_ALU | BPF_AND | BPF_X:
    case BPF_ALU | BPF_OR | BPF_K: case BPF_ALU | BPF_OR | BPF_X:
    case BPF_ALU | BPF_XOR | BPF_K: case BPF_ALU | BPF_XOR | BPF_X:
    case BPF_ALU | BPF_LSH | BPF_K: case BPF_ALU | BPF_LSH | BPF_X:
    case BPF_ALU | BPF_RSH | BPF_K: case BPF_ALU | BPF_RSH | BPF_X:
    case BPF_ALU | BPF_NEG:
    case BPF_LD | BPF_W | BPF_ABS: case BPF_LD | BPF_H | BPF_ABS: case BPF_LD | BPF_B | BPF_ABS:
    case BPF_LD | BPF_W | BPF_LEN:
    case BPF_LD | BPF_W | BPF_IND: case BPF_LD | BPF_H | BPF_IND: case BPF_LD | BPF_B | BPF_IND:
    case BPF_LD | BPF_IMM: case BPF_LD | BPF_MEM:
    case BPF_LDX | BPF_W | BPF_LEN: case BPF_LDX | BPF_B | BPF_MSH:
    case BPF_LDX | BPF_IMM: case BPF_LDX | BPF_MEM:
    case BPF_ST: case BPF_STX:
    case BPF_MISC | BPF_TAX: case BPF_MISC | BPF_TXA:
    case BPF_RET | BPF_K: case BPF_RET | BPF_A:
    case BPF_JMP | BPF_JA:
    case BPF_JMP | BPF_JEQ | BPF_K: case BPF_JMP | BPF_JEQ | BPF_X:
    case BPF_JMP | BPF_JGE | BPF_K: case BPF_JMP | BPF_JGE | BPF_X:
    case BPF_JMP | BPF_JGT | BPF_K: case BPF_JMP | BPF_JGT | BPF_X:
    case BPF_JMP | BPF_JSET | BPF_K: case BPF_JMP | BPF_JSET | BPF_X:
        return true;
    default:
        return false;
    }
}

// True for the jumps that use jt and jf. BPF_JA is left out because it takes its offset from k.
bool is_conditional_jump(std::uint16_t code) {
    return BPF_CLASS(code) == BPF_JMP && BPF_OP(code) != BPF_JA;
}

} // namespace

// Makes two passes. The first looks at each instruction alone and proves that jump targets and
// scratch slots are in range; the second follows the scratch memory along the paths and uses those
// values as indexes and shift counts without checking them again, so the order must stay.
bool bpf_program_check(const sock_filter *instructions, std::size_t count, char *error, std::size_t error_size,
                       filter_text_origin origin) {
    if (count == 0) {
        write_reason(error, error_size, "a program of 0 instructions filters nothing");
        return false;
    }
    if (count > BPF_MAXINSNS) {
        write_reason(error, error_size, "%zu instructions are more than the kernel takes (%d)", count, BPF_MAXINSNS);
        return false;
    }
    // Numbered from 1 in messages, as the lines after the count are.
    auto fault = [&](std::size_t pc, const char *why) {
        // Returns false each time, so that a check can give its reason and leave in one statement.
        const sock_filter &f = instructions[pc];
        if (origin == filter_text_origin::command_line)
            write_reason(error, error_size, "instruction %zu (%u %u %u %u) %s", pc + 1, f.code, f.jt, f.jf, f.k, why);
        else
            write_reason(error, error_size, "instruction %zu %s", pc + 1, why);
        return false;
    };
    for (std::size_t pc = 0; pc < count; ++pc) {
        const sock_filter &f = instructions[pc];
        if (!known_code(f.code)) return fault(pc, "is not an instruction the kernel knows");
        // Offsets count from the next instruction, so a jump is valid when its offset is below
        // this number. With 5 instructions and pc 2 it is 2: offsets 0 and 1 land on 3 and 4, and
        // 2 would land past the end. Comparing this way also avoids adding a large k to pc.
        const std::size_t after = count - pc - 1; // instructions after this one
        switch (f.code) {
        case BPF_ALU | BPF_DIV | BPF_K:
        case BPF_ALU | BPF_MOD | BPF_K:
            if (f.k == 0) return fault(pc, "divides by 0");
            break;
        case BPF_ALU | BPF_LSH | BPF_K:
        case BPF_ALU | BPF_RSH | BPF_K:
            if (f.k >= 32) return fault(pc, "shifts by 32 or more");
            break;
        case BPF_LD | BPF_MEM: case BPF_LDX | BPF_MEM: case BPF_ST: case BPF_STX:
            if (f.k >= BPF_MEMWORDS) return fault(pc, "uses scratch memory past M[15]");
            break;
        case BPF_JMP | BPF_JA:
            if (f.k >= after) return fault(pc, "jumps past the end");
            break;
        case BPF_LD | BPF_W | BPF_ABS: case BPF_LD | BPF_H | BPF_ABS: case BPF_LD | BPF_B | BPF_ABS:
            if (!known_ancillary(f.k)) return fault(pc, "loads an ancillary field the kernel does not know");
            break;
        default:
            if (is_conditional_jump(f.code) && (f.jt >= after || f.jf >= after))
                return fault(pc, "jumps past the end");
            break;
        }
    }
    // Since jumps only go forward and stay inside, a return in last place means that no path can
    // run off the end.
    const std::uint16_t last = instructions[count - 1].code;
    if (last != (BPF_RET | BPF_K) && last != (BPF_RET | BPF_A))
        return fault(count - 1, "ends the program without returning (the last must be a return)");

    // Scratch memory read before any store on some path: the slots stored
    // on every path into an instruction, as the kernel's
    // check_load_and_stores works it out (jumps only go forward).
    malloc_ptr<std::uint16_t[]> valid_on_entry(allocate_zeroed<std::uint16_t>(count));
    if (!valid_on_entry) {
        write_reason(error, error_size, "out of memory checking %zu instructions", count);
        return false;
    }
    // All bits set means that nothing has reached the instruction yet. Each jump to it then
    // clears, by AND, the slots which that path has not stored.
    for (std::size_t pc = 0; pc < count; ++pc)
        valid_on_entry[pc] = 0xffff;
    // One bit for each slot M[0] to M[15], none of them stored at the start.
    std::uint16_t valid = 0;
    for (std::size_t pc = 0; pc < count; ++pc) {
        // Joins the path that falls through with the jumps that land here. Take a conditional jump
        // with jt 0 and jf 1, then a store to M[0], then a load of M[0]: the jump puts 0 into both
        // targets, the store sets bit 0, and the AND with the load's entry clears it again, so
        // instruction 3 is refused.
        valid &= valid_on_entry[pc];
        const sock_filter &f = instructions[pc];
        switch (f.code) {
        case BPF_ST: case BPF_STX:
            valid = static_cast<std::uint16_t>(valid | 1u << f.k);
            break;
        case BPF_LD | BPF_MEM: case BPF_LDX | BPF_MEM:
            if (!(valid & 1u << f.k)) return fault(pc, "reads scratch memory that no path has stored to");
            break;
        case BPF_JMP | BPF_JA:
            // The target lies ahead of pc, so its entry is complete by the time the loop gets
            // there.
            valid_on_entry[pc + 1 + f.k] &= valid;
            valid = 0xffff; // the next instruction is reached only by a jump
            break;
        default:
            if (is_conditional_jump(f.code)) {
                valid_on_entry[pc + 1 + f.jt] &= valid;
                valid_on_entry[pc + 1 + f.jf] &= valid;
                // The next instruction is not forgotten: if jt or jf is 0, its entry has just
                // received the mask, and the AND at the top of the loop brings it back.
                valid = 0xffff;
            }
            break; // a return leaves valid as it is, as the kernel's check does
        }
    }
    return true;
}

int bpf_program_kernel_check(const bpf_program &program) {
    // An empty program has a null fprog(), so it is answered here with the errno the kernel uses
    // for a bad program.
    if (program.empty()) return EINVAL;
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return errno;
    int error = 0;
    // errno is kept at once because the close below may change it. Closing the socket also drops
    // the attached filter, so no separate detach is needed.
    if (setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, program.fprog(), sizeof *program.fprog()) != 0) error = errno;
    close(fd);
    return error;
}
