// SPDX-License-Identifier: BSD-2-Clause
#include "capture_filter.h"

#include <linux/if_packet.h>

#include <cstdio>
#include <cstring>

#include "libpcap_loader.h"
#include "link_type.h"

namespace {

bool is_blank_text(const char *text, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i)
        if (text[i] != ' ' && text[i] != '\t' && text[i] != '\n' && text[i] != '\r') return false;
    return true;
}

// The first hardware type of kRecordedHardware with the link type of entry
// i: one program serves every hardware type of a link type.
constexpr std::size_t first_of_link_type(std::size_t i) {
    std::size_t first = 0;
    while (kRecordedHardware[first].link_type != kRecordedHardware[i].link_type)
        ++first;
    return first;
}

constexpr std::uint32_t kAncillaryPacketType = static_cast<std::uint32_t>(SKF_AD_OFF + SKF_AD_PKTTYPE);
constexpr std::uint32_t kAncillaryHardwareType = static_cast<std::uint32_t>(SKF_AD_OFF + SKF_AD_HATYPE);

// The instructions of a program being put together; at most BPF_MAXINSNS
// (more is an error when it is finished). From allocate_zeroed: empty.
struct program_builder {
    sock_filter instructions[BPF_MAXINSNS];
    std::size_t count;
    bool overflow;
    std::size_t add(sock_filter instruction) {
        if (count == BPF_MAXINSNS) {
            overflow = true;
            return count;
        }
        instructions[count] = instruction;
        return count++;
    }
    void add(const bpf_program &program) {
        for (unsigned i = 0; i < program.length(); ++i)
            add(program.instructions()[i]);
    }
};

sock_filter statement(std::uint16_t code, std::uint32_t k) {
    return sock_filter{code, 0, 0, k};
}

sock_filter jump(std::uint16_t code, std::uint32_t k, std::uint8_t jt, std::uint8_t jf) {
    return sock_filter{code, jt, jf, k};
}

// The direction test: takes nothing of the other direction, then goes on
// with the next instruction.
void add_direction(program_builder *b, packet_direction direction) {
    if (direction == packet_direction::inout) return;
    b->add(statement(BPF_LD | BPF_W | BPF_ABS, kAncillaryPacketType));
    if (direction == packet_direction::in)
        b->add(jump(BPF_JMP | BPF_JEQ | BPF_K, PACKET_OUTGOING, 0, 1));
    else
        b->add(jump(BPF_JMP | BPF_JEQ | BPF_K, PACKET_OUTGOING, 1, 0));
    b->add(statement(BPF_RET | BPF_K, 0));
}

// The outermost VLAN tag, as tcpdump tests it on Linux. The kernel takes
// an 802.1Q or 802.1ad tag out of a frame it receives (the frame the filter
// sees, and the recorder's ring, hold it apart; the recorder puts it back
// into the file), and libpcap compiles a live handle's first "vlan" test
// against that tag (the ancillary loads SKF_AD_VLAN_TAG_PRESENT and
// SKF_AD_VLAN_TAG) where the tag was taken out: then it is true without
// moving the offsets of what follows (the frame holds no tag), and so are
// the tests before it, which see the frame without its tag. A dead
// handle's program, compiled for the frame with its tags, tests the wrong
// bytes there. So for a frame with its tag taken out the program is the
// expression compiled again with that first "vlan [N]" written as a test
// of the tag apart, which moves no offset: a load of a marked offset that
// no frame reaches, made the ancillary load. Frames without (an
// interface that leaves tags in place, loopback) get the program as
// compiled, which is what libpcap's code does for them too.
constexpr std::uint32_t kMarkedTagPresent = 0x7fff0000;
constexpr std::uint32_t kMarkedTag = 0x7fff0004;
constexpr std::uint32_t kAncillaryTagPresent = static_cast<std::uint32_t>(SKF_AD_OFF + SKF_AD_VLAN_TAG_PRESENT);
constexpr std::uint32_t kAncillaryTag = static_cast<std::uint32_t>(SKF_AD_OFF + SKF_AD_VLAN_TAG);

bool is_word_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
           c == '-' || c == ':' || c == '\\';
}

// The expression with its first "vlan" or "vlan N" (a keyword of libpcap's,
// which spells it only so: "VLAN" and "\vlan" are other words) written as
// a test of the tag the kernel took out, into *out; false when it has none,
// or when a "geneve" comes first (the tests after it are of the inner frame,
// which libpcap never tests by the tag apart).
bool mark_outer_vlan(const char *expression, malloc_ptr<char[]> *out) {
    const std::size_t length = std::strlen(expression);
    std::size_t i = 0;
    while (i < length) {
        if (!is_word_character(expression[i])) {
            ++i;
            continue;
        }
        const std::size_t begin = i;
        while (i < length && is_word_character(expression[i]))
            ++i;
        const std::size_t word_length = i - begin;
        if (word_length == 6 && std::memcmp(expression + begin, "geneve", 6) == 0) return false;
        if (word_length != 4 || std::memcmp(expression + begin, "vlan", 4) != 0) continue;
        // Its number, if one follows: the word after it when that starts
        // with a digit (decimal, 0x hex or octal, as libpcap reads it).
        std::size_t end = i;
        std::size_t number = i;
        while (number < length && (expression[number] == ' ' || expression[number] == '\t' ||
                                   expression[number] == '\n' || expression[number] == '\r'))
            ++number;
        std::size_t number_end = number;
        if (number < length && expression[number] >= '0' && expression[number] <= '9') {
            while (number_end < length && is_word_character(expression[number_end]))
                ++number_end;
            end = number_end;
        }
        // The test, with the number as the user wrote it, however long.
        char test[64];
        if (end != i)
            std::snprintf(test, sizeof test, "(ether[%u:2] & 0xfff = ", kMarkedTag);
        else
            std::snprintf(test, sizeof test, "(ether[%u] = 1)", kMarkedTagPresent);
        const std::size_t test_length = std::strlen(test);
        const std::size_t number_length = end != i ? number_end - number + 1 : 0; // and ")"
        out->reset(allocate_zeroed<char>(length - (end - begin) + test_length + number_length + 1));
        if (!*out) return false;
        char *p = out->get();
        std::memcpy(p, expression, begin);
        p += begin;
        std::memcpy(p, test, test_length);
        p += test_length;
        if (end != i) {
            std::memcpy(p, expression + number, number_end - number);
            p += number_end - number;
            *p++ = ')';
        }
        std::memcpy(p, expression + end, length - end);
        return true;
    }
    return false;
}

// The marked loads made the ancillary ones; false when a load of a marked
// offset is left in another form (relative to X), which the kernel would
// take as one past the frame's end.
bool unmark_loads(sock_filter *instructions, std::size_t count) {
    for (std::size_t pc = 0; pc < count; ++pc) {
        sock_filter &f = instructions[pc];
        if (BPF_CLASS(f.code) != BPF_LD && BPF_CLASS(f.code) != BPF_LDX) continue;
        const bool marked = f.k == kMarkedTagPresent || f.k == kMarkedTag;
        if (!marked) continue;
        if (BPF_CLASS(f.code) != BPF_LD || BPF_MODE(f.code) != BPF_ABS) return false;
        f.k = f.k == kMarkedTagPresent ? kAncillaryTagPresent : kAncillaryTag;
    }
    return true;
}

bool loads_marked_offset(const bpf_program &program) {
    for (unsigned pc = 0; pc < program.length(); ++pc) {
        const sock_filter &f = program.instructions()[pc];
        if ((BPF_CLASS(f.code) == BPF_LD || BPF_CLASS(f.code) == BPF_LDX) &&
            (f.k == kMarkedTagPresent || f.k == kMarkedTag))
            return true;
    }
    return false;
}

} // namespace

bool capture_filter::prepare(const filter_request &request, char *error, std::size_t error_size) {
    origin_ = request.from_file ? filter_text_origin::file : filter_text_origin::command_line;
    direction_ = request.direction;
    snap_length_ = request.snap_length;
    filters_ = direction_ != packet_direction::inout;
    if (request.text == nullptr || is_blank_text(request.text, request.length)) return true;
    filters_ = true;
    if (bpf_program_text_is_program(request.text, request.length)) {
        if (!bpf_program_parse(request.text, request.length, &given_, error, error_size, origin_)) return false;
        return bpf_program_check(given_.instructions(), given_.length(), error, error_size, origin_);
    }
    expression_.reset(allocate_zeroed<char>(request.length + 1));
    if (!expression_) {
        write_reason(error, error_size, "out of memory");
        return false;
    }
    std::memcpy(expression_.get(), request.text, request.length);
    // A NUL would end the expression early: what follows it would be
    // silently dropped from the filter.
    if (std::memchr(request.text, '\0', request.length) != nullptr) {
        write_reason(error, error_size, "the expression holds a NUL byte");
        return false;
    }
    if (request.from_file) {
        for (std::size_t i = 0; i < request.length; ++i)
            if (expression_[i] == '#')
                while (i < request.length && expression_[i] != '\n')
                    expression_[i++] = ' ';
    }
    return true;
}

bool capture_filter::load_compiler(char *error, std::size_t error_size) {
    if (!expression_) return true;
    char reason[256];
    if (!compiler_.load(reason, sizeof reason)) {
        write_reason(error, error_size,
            "a filter expression is compiled by libpcap (Debian package %s), which cannot be loaded (%s); "
            "install it, or give the program as `tcpdump -ddd EXPRESSION` prints it, which needs no libpcap",
            TINYPCAPNG_LIBPCAP_PACKAGE, reason);
        return false;
    }
    return true;
}

bool capture_filter::expression_program(int link_type, bpf_program *out, char *error, std::size_t error_size,
                                        bool *out_of_memory) {
    if (!load_compiler(error, error_size)) return false;
    bpf_program framed;
    bool framed_takes_nothing = false;
    const bool framed_compiled = compiler_.compile(expression_.get(), link_type, snap_length_, &framed, error,
                                                   error_size, origin_, out_of_memory, &framed_takes_nothing);
    if (framed_compiled && loads_marked_offset(framed)) {
        *out = std::move(framed);
        return true;
    }
    malloc_ptr<char[]> marked;
    if (link_type != kLinkTypeEthernet || !mark_outer_vlan(expression_.get(), &marked)) {
        if (framed_compiled) *out = std::move(framed);
        return framed_compiled;
    }
    bpf_program apart;
    bool apart_takes_nothing = false;
    const bool apart_compiled = compiler_.compile(marked.get(), link_type, snap_length_, &apart, nullptr, 0, origin_,
                                                  nullptr, &apart_takes_nothing);
    // One of the two may take nothing ("udp and vlan" of a frame that holds
    // its tag: the tag's type is not IP's), which libpcap refuses to
    // compile; the other then decides, as in tcpdump's one program.
    const sock_filter take_nothing = statement(BPF_RET | BPF_K, 0);
    if (!framed_compiled) {
        if (!framed_takes_nothing || !apart_compiled || !framed.assign(&take_nothing, 1)) return false;
    }
    if (!apart_compiled) {
        if (!apart_takes_nothing || !apart.assign(&take_nothing, 1)) {
            *out = std::move(framed);
            return true;
        }
    }
    // A tag taken out: the program of the tag apart; else the one compiled.
    malloc_ptr<program_builder> b(allocate_zeroed<program_builder>(1));
    if (!b) {
        write_reason(error, error_size, "out of memory");
        if (out_of_memory != nullptr) *out_of_memory = true;
        return false;
    }
    b->add(statement(BPF_LD | BPF_B | BPF_ABS, kAncillaryTagPresent));
    b->add(jump(BPF_JMP | BPF_JEQ | BPF_K, 1, 0, 1));
    const std::size_t to_apart = b->add(statement(BPF_JMP | BPF_JA, 0));
    b->add(statement(BPF_LD | BPF_IMM, 0)); // A as the kernel starts a program with it
    b->add(framed);
    const std::size_t apart_start = b->add(statement(BPF_LD | BPF_IMM, 0));
    b->add(apart);
    if (b->overflow) {
        write_reason(error, error_size,
            "the program for frames with and without the VLAN tag the kernel takes out is longer than the kernel "
            "takes (%d)", BPF_MAXINSNS);
        return false;
    }
    if (!unmark_loads(b->instructions + apart_start + 1, apart.length())) {
        if (framed_compiled) *out = std::move(framed);
        return framed_compiled;
    }
    b->instructions[to_apart].k = static_cast<std::uint32_t>(apart_start - to_apart - 1);
    if (!out->assign(b->instructions, b->count)) {
        write_reason(error, error_size, "out of memory");
        if (out_of_memory != nullptr) *out_of_memory = true;
        return false;
    }
    return true;
}

bool capture_filter::user_program(int link_type, bpf_program *out, char *error, std::size_t error_size,
                                  bool *out_of_memory) {
    if (out_of_memory != nullptr) *out_of_memory = false;
    if (expression_) {
        if (!expression_program(link_type, out, error, error_size, out_of_memory)) return false;
        return bpf_program_check(out->instructions(), out->length(), error, error_size, origin_);
    }
    // A -ddd program as given; with no filter, only a direction, everything
    // of that direction.
    const sock_filter take_all = statement(BPF_RET | BPF_K, snap_length_);
    const bool copied = given_.empty() ? out->assign(&take_all, 1) : out->assign(given_.instructions(), given_.length());
    if (!copied) {
        write_reason(error, error_size, "out of memory");
        if (out_of_memory != nullptr) *out_of_memory = true;
    }
    return copied;
}

bool capture_filter::finish(const sock_filter *instructions, std::size_t count, bpf_program *out, char *error,
                            std::size_t error_size) {
    if (!bpf_program_check(instructions, count, error, error_size, origin_)) return false;
    if (!out->assign(instructions, count)) {
        write_reason(error, error_size, "out of memory");
        return false;
    }
    return true;
}

bool capture_filter::program_for(const source_interface &interface, bpf_program *out, char *error,
                                 std::size_t error_size) {
    *out = bpf_program();
    if (!filters_) return true;
    const int link_type = link_type_of(interface.hardware_type);
    if (link_type < 0) {
        write_reason(error, error_size, "%s has hardware type %u, which this program does not record", interface.name,
            static_cast<unsigned>(interface.hardware_type));
        return false;
    }
    if (!given_.empty()) {
        if (given_link_type_ >= 0 && given_link_type_ != link_type) {
            write_reason(error, error_size,
                "the -ddd program is compiled for one link type and %s is %s, unlike the interface before it (%s): "
                "give the filter as an expression, compiled for each",
                interface.name, link_type_name(link_type), link_type_name(given_link_type_));
            return false;
        }
        given_link_type_ = link_type;
    }
    bpf_program user;
    if (!user_program(link_type, &user, error, error_size)) return false;
    if (direction_ == packet_direction::inout) {
        *out = std::move(user);
        return true;
    }
    malloc_ptr<program_builder> b(allocate_zeroed<program_builder>(1));
    if (!b) {
        write_reason(error, error_size, "out of memory");
        return false;
    }
    add_direction(b.get(), direction_);
    b->add(statement(BPF_LD | BPF_IMM, 0)); // A as the kernel starts a program with it
    b->add(user);
    if (b->overflow) {
        write_reason(error, error_size, "the program with the direction test is longer than the kernel takes (%d)",
            BPF_MAXINSNS);
        return false;
    }
    return finish(b->instructions, b->count, out, error, error_size);
}

bool capture_filter::program_for_any(bpf_program *out, char *note, std::size_t note_size, char *error,
                                     std::size_t error_size) {
    *out = bpf_program();
    if (note_size > 0) note[0] = '\0';
    if (!filters_) return true;

    // One program per link type, shared by the hardware types of that link
    // type (Ethernet and loopback).
    constexpr std::size_t kTypes = sizeof kRecordedHardware / sizeof kRecordedHardware[0];
    bpf_program programs[kTypes];
    bool have[kTypes] = {};
    std::size_t written = 0; // of note
    auto add_note = [&](const char *format, const char *a, const char *b) {
        if (written >= note_size) return;
        const int n = std::snprintf(note + written, note_size - written, format, a, b);
        if (n > 0) written += static_cast<std::size_t>(n);
    };
    if (!given_.empty())
        add_note("the -ddd program is taken as compiled for %s and applied to Ethernet and loopback devices "
                 "only: no packets of other devices (raw IP: tun, WireGuard; 802.11) are recorded%s",
                 link_type_name(kLinkTypeEthernet), "; give the filter as an expression to filter those too");
    std::size_t usable = 0;
    for (std::size_t i = 0; i < kTypes; ++i) {
        const int link_type = kRecordedHardware[i].link_type;
        if (first_of_link_type(i) != i) continue; // compiled already, for the first type of this link type
        if (!given_.empty() && link_type != kLinkTypeEthernet) continue;
        char reason[256];
        bool out_of_memory = false;
        if (!user_program(link_type, &programs[i], reason, sizeof reason, &out_of_memory)) {
            if (out_of_memory) {
                write_reason(error, error_size, "%s", reason);
                return false;
            }
            add_note("%sno packets of %s devices are recorded", written ? "; " : "", link_type_name(link_type));
            add_note(": %s%s", reason, "");
            continue;
        }
        have[i] = true;
        ++usable;
    }
    if (usable == 0) {
        write_reason(error, error_size, "%s", written ? note : "no link type to filter");
        return false;
    }

    malloc_ptr<program_builder> b(allocate_zeroed<program_builder>(1));
    if (!b) {
        write_reason(error, error_size, "out of memory");
        return false;
    }
    add_direction(b.get(), direction_);
    b->add(statement(BPF_LD | BPF_W | BPF_ABS, kAncillaryHardwareType));
    // A table of (jeq type; ja to its program), then "take nothing" for a
    // type without one. Long jumps (ja's 32-bit offset) reach programs of
    // any length; the conditional jumps' 8-bit ones only skip the ja.
    std::size_t table_jumps[kTypes];
    std::size_t program_of[kTypes];
    std::size_t entries = 0;
    for (std::size_t i = 0; i < kTypes; ++i) {
        const std::size_t same = first_of_link_type(i);
        if (!have[same]) continue;
        b->add(jump(BPF_JMP | BPF_JEQ | BPF_K, kRecordedHardware[i].hardware_type, 0, 1));
        table_jumps[entries] = b->add(statement(BPF_JMP | BPF_JA, 0));
        program_of[entries++] = same;
    }
    b->add(statement(BPF_RET | BPF_K, 0));
    std::size_t start_of[kTypes] = {};
    for (std::size_t i = 0; i < kTypes; ++i) {
        if (!have[i]) continue;
        start_of[i] = b->add(statement(BPF_LD | BPF_IMM, 0)); // A as the kernel starts a program with it
        b->add(programs[i]);
    }
    if (b->overflow) {
        write_reason(error, error_size, "the program for every link type of -i any is longer than the kernel takes (%d)",
            BPF_MAXINSNS);
        return false;
    }
    for (std::size_t e = 0; e < entries; ++e)
        b->instructions[table_jumps[e]].k = static_cast<std::uint32_t>(start_of[program_of[e]] - table_jumps[e] - 1);
    return finish(b->instructions, b->count, out, error, error_size);
}
