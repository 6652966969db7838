// SPDX-License-Identifier: BSD-2-Clause
// The recorder's filters without a network: the check of a classic program
// against the kernel's own (the same table of faults attached to a socket),
// -ddd text told from an expression, expressions compiled through libpcap
// loaded at run time as tcpdump compiles them for each link type, and the
// programs put together for -i any and for -Q. What the programs let
// through on real interfaces is in packet_source_test.cpp.
#include <gtest/gtest.h>

#include <linux/filter.h>
#include <linux/if_packet.h>
#include <net/if_arp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "programs/capture/bpf_program.h"
#include "programs/capture/capture_filter.h"
#include "programs/capture/link_type.h"
#include "programs/capture/pcap_compiler.h"
#include "support/peer_tools.h"
#include "support/test_support.h"

using namespace test_support;

namespace {

using Program = std::vector<sock_filter>;

bool same(const Program &a, const sock_filter *b, std::size_t count) {
    if (a.size() != count) return false;
    for (std::size_t i = 0; i < count; ++i)
        if (a[i].code != b[i].code || a[i].jt != b[i].jt || a[i].jf != b[i].jf || a[i].k != b[i].k) return false;
    return true;
}

std::string text_of(const sock_filter *instructions, std::size_t count) {
    std::string text = std::to_string(count) + "\n";
    for (std::size_t i = 0; i < count; ++i)
        text += std::to_string(instructions[i].code) + " " + std::to_string(instructions[i].jt) + " " +
                std::to_string(instructions[i].jf) + " " + std::to_string(instructions[i].k) + "\n";
    return text;
}

int kernel_check(const Program &program) {
    bpf_program p;
    if (p.assign(program.data(), program.size())) return bpf_program_kernel_check(p);
    // More than a bpf_program holds: attached as it is.
    sock_fprog fprog{static_cast<unsigned short>(program.size()), const_cast<sock_filter *>(program.data())};
    const int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
    const int error = setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &fprog, sizeof fprog) == 0 ? 0 : errno;
    close(fd);
    return error;
}

constexpr std::uint16_t kRet = BPF_RET | BPF_K;
constexpr std::uint32_t kAdHatype = static_cast<std::uint32_t>(SKF_AD_OFF + SKF_AD_HATYPE);
constexpr std::uint32_t kAdPkttype = static_cast<std::uint32_t>(SKF_AD_OFF + SKF_AD_PKTTYPE);

// Each fault the kernel refuses a program for, refused here with the reason
// and the instruction, and by the kernel itself (EINVAL) when attached.
TEST(BpfCheck, RefusesWhatTheKernelRefusesSayingWhere) {
    struct Case {
        const char *name;
        Program program;
        const char *reason;
    };
    const std::vector<Case> cases = {
        {"a conditional jump past the end", {{BPF_JMP | BPF_JEQ | BPF_K, 5, 0, 0}, {kRet, 0, 0, 0}},
         "instruction 1 (21 5 0 0) jumps past the end"},
        {"its false branch past the end", {{BPF_JMP | BPF_JGT | BPF_K, 0, 1, 0}, {kRet, 0, 0, 0}},
         "instruction 1 (37 0 1 0) jumps past the end"},
        {"a long jump past the end", {{BPF_JMP | BPF_JA, 0, 0, 1}, {kRet, 0, 0, 0}},
         "instruction 1 (5 0 0 1) jumps past the end"},
        {"no return at the end", {{BPF_LD | BPF_IMM, 0, 0, 1}},
         "instruction 1 (0 0 0 1) ends the program without returning"},
        {"a division by a constant 0", {{BPF_ALU | BPF_DIV | BPF_K, 0, 0, 0}, {BPF_RET | BPF_A, 0, 0, 0}},
         "instruction 1 (52 0 0 0) divides by 0"},
        {"a remainder of 0", {{BPF_ALU | BPF_MOD | BPF_K, 0, 0, 0}, {BPF_RET | BPF_A, 0, 0, 0}}, "divides by 0"},
        {"a shift by 32", {{BPF_ALU | BPF_LSH | BPF_K, 0, 0, 32}, {BPF_RET | BPF_A, 0, 0, 0}}, "shifts by 32"},
        {"scratch memory past M[15]", {{BPF_ST, 0, 0, 16}, {kRet, 0, 0, 0}}, "past M[15]"},
        {"a read of memory never stored", {{BPF_LD | BPF_MEM, 0, 0, 3}, {BPF_RET | BPF_A, 0, 0, 0}},
         "instruction 1 (96 0 0 3) reads scratch memory that no path has stored to"},
        {"a read of memory stored on one path only",
         {{BPF_LD | BPF_H | BPF_ABS, 0, 0, 12},
          {BPF_JMP | BPF_JEQ | BPF_K, 0, 1, 0x800},
          {BPF_ST, 0, 0, 0},
          {BPF_LD | BPF_MEM, 0, 0, 0},
          {BPF_RET | BPF_A, 0, 0, 0}},
         "instruction 4 (96 0 0 0) reads scratch memory"},
        {"a read after a return, stored before it only on the way to the return",
         {{BPF_JMP | BPF_JEQ | BPF_K, 1, 0, 0}, {BPF_ST, 0, 0, 0}, {kRet, 0, 0, 0}, {BPF_LDX | BPF_MEM, 0, 0, 0},
          {kRet, 0, 0, 0}},
         "instruction 4 (97 0 0 0) reads scratch memory"},
        {"an unknown instruction", {{0xff, 0, 0, 0}, {kRet, 0, 0, 0}},
         "instruction 1 (255 0 0 0) is not an instruction the kernel knows"},
        {"a load with an unknown size", {{BPF_LD | BPF_H | BPF_IMM, 0, 0, 0}, {kRet, 0, 0, 0}},
         "is not an instruction the kernel knows"},
        {"an unknown ancillary load", {{BPF_LD | BPF_W | BPF_ABS, 0, 0, static_cast<std::uint32_t>(SKF_AD_OFF + 200)},
                                       {kRet, 0, 0, 0}},
         "loads an ancillary field the kernel does not know"},
        {"more than BPF_MAXINSNS", Program(BPF_MAXINSNS + 1, {kRet, 0, 0, 0}), "more than the kernel takes (4096)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        char error[200] = "";
        EXPECT_FALSE(bpf_program_check(c.program.data(), c.program.size(), error, sizeof error));
        EXPECT_NE(std::strstr(error, c.reason), nullptr) << error;
        EXPECT_EQ(kernel_check(c.program), EINVAL);
    }
    char error[100] = "";
    EXPECT_FALSE(bpf_program_check(nullptr, 0, error, sizeof error));
    EXPECT_STREQ(error, "a program of 0 instructions filters nothing");
}

// Programs at the edges of what the kernel takes are taken by both.
TEST(BpfCheck, AcceptsWhatTheKernelAccepts) {
    Program longest(BPF_MAXINSNS, {BPF_LD | BPF_IMM, 0, 0, 0});
    longest.back() = {kRet, 0, 0, 0xffff};
    Program farthest = longest;
    farthest[0] = {BPF_JMP | BPF_JA, 0, 0, BPF_MAXINSNS - 2}; // to the last
    const std::vector<std::pair<const char *, Program>> cases = {
        {"a lone return", {{kRet, 0, 0, 262144}}},
        {"a return of A", {{BPF_LD | BPF_W | BPF_LEN, 0, 0, 0}, {BPF_RET | BPF_A, 0, 0, 0}}},
        {"BPF_MAXINSNS instructions", longest},
        {"a long jump to the last instruction", farthest},
        {"jumps to the last instruction",
         {{BPF_JMP | BPF_JEQ | BPF_K, 1, 0, 0}, {BPF_ST, 0, 0, 15}, {kRet, 0, 0, 0}}},
        {"memory stored on every path before it is read",
         {{BPF_ST, 0, 0, 2},
          {BPF_JMP | BPF_JSET | BPF_K, 0, 1, 1},
          {BPF_STX, 0, 0, 2},
          {BPF_LD | BPF_MEM, 0, 0, 2},
          {BPF_RET | BPF_A, 0, 0, 0}}},
        {"the ancillary loads of the filters put together here",
         {{BPF_LD | BPF_W | BPF_ABS, 0, 0, kAdPkttype}, {BPF_LD | BPF_W | BPF_ABS, 0, 0, kAdHatype}, {kRet, 0, 0, 1}}},
        {"a load relative to the network header",
         {{BPF_LD | BPF_B | BPF_ABS, 0, 0, static_cast<std::uint32_t>(SKF_NET_OFF)}, {kRet, 0, 0, 1}}},
    };
    for (const auto &[name, program] : cases) {
        SCOPED_TRACE(name);
        char error[200] = "";
        EXPECT_TRUE(bpf_program_check(program.data(), program.size(), error, sizeof error)) << error;
        EXPECT_EQ(kernel_check(program), 0);
    }
}

TEST(BpfText, TellsAProgramFromAnExpression) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"4\n40 0 0 12\n21 0 1 2048\n6 0 0 262144\n6 0 0 0\n", true},
        {"4,40 0 0 12,21 0 1 2048,6 0 0 262144,6 0 0 0", true},
        {"\n  \n 4 \n", true},          // blank lines first, as a file may have
        {"4\nnot a program\n", true},   // read as one, so that the parser says where it is wrong
        {"udp port 53", false},
        {"port 53", false},
        {"ip and (tcp or udp)", false},
        {"4 and 5", false},             // two words: no instruction count
        {"10.0.0.1", false},
        {"0x800", false},
        {"", false},
        {"\n\n", false},
    };
    for (const auto &[text, is_program] : cases)
        EXPECT_EQ(bpf_program_text_is_program(text.data(), text.size()), is_program) << text;
}

source_interface interface_of(std::uint16_t hardware_type, const char *name) {
    source_interface i{};
    i.ifindex = 1;
    std::snprintf(i.name, sizeof i.name, "%s", name);
    i.hardware_type = hardware_type;
    return i;
}

bool prepare(capture_filter *filter, const std::string &text, packet_direction direction = packet_direction::inout,
             std::string *error = nullptr, bool from_file = false) {
    filter_request request;
    request.text = text.c_str();
    request.length = text.size();
    request.direction = direction;
    request.from_file = from_file;
    char reason[512] = "";
    const bool ok = filter->prepare(request, reason, sizeof reason);
    if (error != nullptr) *error = reason;
    return ok;
}

// An expression gives, for each interface's link type, the very program
// tcpdump compiles for that link type; one libpcap cannot compile for it is
// refused with libpcap's reason.
TEST(CaptureFilter, CompilesAnExpressionAsTcpdumpDoesForEachLinkType) {
    REQUIRE_TOOL("tcpdump");
    pcap_compiler probe;
    char why[256];
    REQUIRE_LIBPCAP(probe.load(why, sizeof why));
    const ScratchDir dir;
    const std::vector<std::string> expressions = {"udp port 53", "host 10.0.0.1 and tcp", "icmp or arp",
                                                  "ip6 and not udp", "ether host 02:00:00:00:00:01",
                                                  "ip[8] < 5 or len > 1000"};
    const std::vector<std::pair<std::uint16_t, int>> types = {
        {ARPHRD_ETHER, kLinkTypeEthernet}, {ARPHRD_LOOPBACK, kLinkTypeEthernet}, {ARPHRD_NONE, kLinkTypeRaw},
        {ARPHRD_IEEE80211, kLinkTypeIeee80211}, {ARPHRD_IEEE80211_RADIOTAP, kLinkTypeRadiotap}};
    int compiled = 0, refused = 0;
    for (const std::string &expression : expressions) {
        for (const auto &[hardware_type, link_type] : types) {
            SCOPED_TRACE(expression + " for link type " + std::to_string(link_type));
            capture_filter filter;
            ASSERT_TRUE(prepare(&filter, expression));
            EXPECT_TRUE(filter.is_expression());
            bpf_program ours;
            char error[300] = "";
            const bool ok = filter.program_for(interface_of(hardware_type, "if0"), &ours, error, sizeof error);
            const std::string theirs = tcpdump_program(dir.dir(), static_cast<std::uint32_t>(link_type), expression);
            if (theirs.empty()) {
                EXPECT_FALSE(ok);
                EXPECT_NE(std::strstr(error, link_type_name(link_type)), nullptr) << error;
                ++refused;
                continue;
            }
            ASSERT_TRUE(ok) << error;
            EXPECT_EQ(text_of(ours.instructions(), ours.length()), theirs);
            ++compiled;
        }
    }
    EXPECT_GT(compiled, 20);
    EXPECT_GT(refused, 0); // "ether host" on raw IP, at least
}

// libpcap's reason, which quotes the expression, is given for one from the
// command line and withheld for one from a file (-F, read as root).
TEST(CaptureFilter, RefusesAnExpressionLibpcapCannotCompile) {
    pcap_compiler probe;
    char why[256];
    REQUIRE_LIBPCAP(probe.load(why, sizeof why));
    const char *const kWithheld = "libpcap cannot compile the expression for Ethernet; its message is withheld, "
                                  "as it may quote the file: give the expression with -f to see it";
    struct Case {
        const char *expression;
        bool from_file;
        const char *reason; // exact
    };
    const Case cases[] = {
        {"udp prot 53", false, "syntax error (compiled for Ethernet)"},
        {"ip proto Zq9xSECRET", false, "unknown ip proto 'Zq9xSECRET' (compiled for Ethernet)"},
        {"udp prot 53", true, kWithheld},
        {"ip proto Zq9xSECRET", true, kWithheld},
        {"# a comment\nip proto Zq9xSECRET # as in /etc/protocols\n", true, kWithheld},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expression);
        capture_filter filter;
        ASSERT_TRUE(prepare(&filter, c.expression, packet_direction::inout, nullptr, c.from_file));
        bpf_program program;
        char error[300] = "";
        EXPECT_FALSE(filter.program_for(interface_of(ARPHRD_ETHER, "eth0"), &program, error, sizeof error));
        EXPECT_NE(std::strstr(error, c.reason), nullptr) << error;
        EXPECT_TRUE(program.empty());
        if (!c.from_file) continue;
        EXPECT_STREQ(error, c.reason);
        // With -i any too: the reason of each link type is in the note
        // and the error, withheld.
        char note[1000] = "", any_error[1000] = "";
        EXPECT_FALSE(filter.program_for_any(&program, note, sizeof note, any_error, sizeof any_error));
        EXPECT_NE(std::strstr(any_error, kWithheld), nullptr) << any_error;
        EXPECT_NE(std::strstr(any_error, "no packets of raw IP devices are recorded: libpcap cannot compile the "
                                         "expression for raw IP; its message is withheld"),
                  nullptr)
            << any_error;
        EXPECT_EQ(std::strstr(any_error, "SECRET"), nullptr) << any_error;
        EXPECT_EQ(std::strstr(any_error, "prot"), nullptr) << any_error;
    }
}

// -F files may comment as tcpdump's do; the comment is no part of the filter.
TEST(CaptureFilter, TakesCommentsInAFileAsTcpdumpDoes) {
    pcap_compiler probe;
    char why[256];
    REQUIRE_LIBPCAP(probe.load(why, sizeof why));
    const std::string text = "# DNS only\nudp port 53 # and nothing else\n";
    filter_request request;
    request.text = text.c_str();
    request.length = text.size();
    request.from_file = true;
    capture_filter commented, plain;
    char error[300] = "";
    ASSERT_TRUE(commented.prepare(request, error, sizeof error)) << error;
    ASSERT_TRUE(prepare(&plain, "udp port 53"));
    bpf_program a, b;
    ASSERT_TRUE(commented.program_for(interface_of(ARPHRD_ETHER, "eth0"), &a, error, sizeof error)) << error;
    ASSERT_TRUE(plain.program_for(interface_of(ARPHRD_ETHER, "eth0"), &b, error, sizeof error)) << error;
    EXPECT_EQ(text_of(a.instructions(), a.length()), text_of(b.instructions(), b.length()));

    request.from_file = false; // from -f, '#' is the expression's own (and libpcap refuses it)
    capture_filter argument;
    ASSERT_TRUE(argument.prepare(request, error, sizeof error));
    EXPECT_FALSE(argument.program_for(interface_of(ARPHRD_ETHER, "eth0"), &a, error, sizeof error));
}

const std::string kEthernetIpProgram = "4\n40 0 0 12\n21 0 1 2048\n6 0 0 262144\n6 0 0 0\n"; // tcpdump -ddd ip

// A -ddd program is applied as given to interfaces of one link type, and
// refused for a second link type: it cannot be right for both.
TEST(CaptureFilter, AppliesADddProgramToOneLinkTypeOnly) {
    capture_filter filter;
    ASSERT_TRUE(prepare(&filter, kEthernetIpProgram));
    EXPECT_FALSE(filter.is_expression());
    bpf_program program;
    char error[400] = "";
    ASSERT_TRUE(filter.program_for(interface_of(ARPHRD_ETHER, "eth0"), &program, error, sizeof error)) << error;
    EXPECT_EQ(text_of(program.instructions(), program.length()), kEthernetIpProgram);
    ASSERT_TRUE(filter.program_for(interface_of(ARPHRD_LOOPBACK, "lo"), &program, error, sizeof error)) << error;
    EXPECT_FALSE(filter.program_for(interface_of(ARPHRD_NONE, "wg0"), &program, error, sizeof error));
    EXPECT_STREQ(error, "the -ddd program is compiled for one link type and wg0 is raw IP, unlike the interface "
                        "before it (Ethernet): give the filter as an expression, compiled for each");

    capture_filter alone; // on a tun device alone, it is taken as compiled for it
    ASSERT_TRUE(prepare(&alone, "1\n6 0 0 100\n"));
    ASSERT_TRUE(alone.program_for(interface_of(ARPHRD_NONE, "tun0"), &program, error, sizeof error)) << error;
    EXPECT_EQ(program.length(), 1);
}

// A -ddd program the kernel would refuse, or one that does not parse, is
// refused when it is read, with the instruction or line at fault; from a
// file, without quoting the file's text or numbers.
TEST(CaptureFilter, RefusesADddProgramTheKernelWouldRefuse) {
    struct Case {
        std::string text;
        const char *reason;      // given on the command line: a part of it
        const char *file_reason; // read from a file: all of it
    };
    const Case cases[] = {
        {"1\n21 5 0 0\n", "instruction 1 (21 5 0 0) jumps past the end", "instruction 1 jumps past the end"},
        {"2\n40 0 0 12\n40 0 0 14\n", "instruction 2 (40 0 0 14) ends the program without returning",
         "instruction 2 ends the program without returning (the last must be a return)"},
        {"2\n96 0 0 1\n22 0 0 0\n", "instruction 1 (96 0 0 1) reads scratch memory",
         "instruction 1 reads scratch memory that no path has stored to"},
        {"2\n4242 0 0 0\n6 0 0 0\n", "instruction 1 (4242 0 0 0) is not an instruction",
         "instruction 1 is not an instruction the kernel knows"},
        {"3\n40 0 0 12\n6 0 0 0\nroot:Zq9xSECRET:19000\n", "line 4: an instruction is four numbers",
         "line 4: an instruction is four numbers \"code jt jf k\", this line has 1 words"},
        {"2\n40 0 0 12\n6 0 0 Zq9xSECRET\n", "line 3: k \"Zq9xSECRET\" is not a decimal number",
         "line 3: k is not a decimal number"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        capture_filter filter;
        std::string error;
        EXPECT_FALSE(prepare(&filter, c.text, packet_direction::inout, &error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        capture_filter from_file;
        EXPECT_FALSE(prepare(&from_file, c.text, packet_direction::inout, &error, true));
        EXPECT_EQ(error, c.file_reason);
    }
}

// The direction comes first, from the packet type the kernel gives the
// filter; the user's program follows it as the kernel would start it (A = 0).
TEST(CaptureFilter, TestsTheDirectionBeforeTheUserProgram) {
    const Program in = {{BPF_LD | BPF_W | BPF_ABS, 0, 0, kAdPkttype},
                        {BPF_JMP | BPF_JEQ | BPF_K, 0, 1, PACKET_OUTGOING},
                        {kRet, 0, 0, 0},
                        {BPF_LD | BPF_IMM, 0, 0, 0}};
    struct Case {
        const char *filter;
        packet_direction direction;
        Program wanted;
    };
    Program in_ip = in;
    for (const sock_filter &f : Program{{40, 0, 0, 12}, {21, 0, 1, 2048}, {6, 0, 0, 262144}, {6, 0, 0, 0}})
        in_ip.push_back(f);
    Program out_all = in;
    out_all[1] = {BPF_JMP | BPF_JEQ | BPF_K, 1, 0, PACKET_OUTGOING};
    out_all.push_back({kRet, 0, 0, 1500});
    Program in_all = in;
    in_all.push_back({kRet, 0, 0, 1500});
    const std::vector<Case> cases = {
        {"", packet_direction::inout, {}},
        {"", packet_direction::in, in_all},
        {"", packet_direction::out, out_all},
        {kEthernetIpProgram.c_str(), packet_direction::in, in_ip},
    };
    for (const Case &c : cases) {
        capture_filter filter;
        filter_request request;
        request.text = c.filter;
        request.length = std::strlen(c.filter);
        request.direction = c.direction;
        request.snap_length = 1500;
        char error[200] = "";
        ASSERT_TRUE(filter.prepare(request, error, sizeof error)) << error;
        EXPECT_EQ(filter.filters(), !c.wanted.empty());
        bpf_program program;
        ASSERT_TRUE(filter.program_for(interface_of(ARPHRD_ETHER, "eth0"), &program, error, sizeof error)) << error;
        EXPECT_TRUE(same(c.wanted, program.instructions(), program.length()))
            << text_of(program.instructions(), program.length());
        if (!program.empty()) {
            EXPECT_EQ(bpf_program_kernel_check(program), 0);
        }
    }
}

// For -i any: a table on the hardware type, each entry jumping to the
// program for its link type; a type without one takes nothing. Laid out
// here instruction by instruction for a -ddd program, which serves
// Ethernet and loopback devices only, and says so.
TEST(CaptureFilter, BranchesOnTheHardwareTypeForAny) {
    capture_filter filter;
    filter_request request;
    request.text = kEthernetIpProgram.c_str();
    request.length = kEthernetIpProgram.size();
    request.direction = packet_direction::out;
    char error[300] = "", note[400] = "";
    ASSERT_TRUE(filter.prepare(request, error, sizeof error)) << error;
    bpf_program program;
    ASSERT_TRUE(filter.program_for_any(&program, note, sizeof note, error, sizeof error)) << error;
    const Program wanted = {
        {BPF_LD | BPF_W | BPF_ABS, 0, 0, kAdPkttype},
        {BPF_JMP | BPF_JEQ | BPF_K, 1, 0, PACKET_OUTGOING},
        {kRet, 0, 0, 0},
        {BPF_LD | BPF_W | BPF_ABS, 0, 0, kAdHatype},
        {BPF_JMP | BPF_JEQ | BPF_K, 0, 1, ARPHRD_ETHER},
        {BPF_JMP | BPF_JA, 0, 0, 3},
        {BPF_JMP | BPF_JEQ | BPF_K, 0, 1, ARPHRD_LOOPBACK},
        {BPF_JMP | BPF_JA, 0, 0, 1},
        {kRet, 0, 0, 0},
        {BPF_LD | BPF_IMM, 0, 0, 0},
        {40, 0, 0, 12},
        {21, 0, 1, 2048},
        {6, 0, 0, 262144},
        {6, 0, 0, 0},
    };
    EXPECT_TRUE(same(wanted, program.instructions(), program.length()))
        << text_of(program.instructions(), program.length());
    EXPECT_EQ(bpf_program_kernel_check(program), 0);
    EXPECT_NE(std::strstr(note, "the -ddd program is taken as compiled for Ethernet and applied to Ethernet and "
                                "loopback devices only: no packets of other devices (raw IP: tun, WireGuard; "
                                "802.11) are recorded"),
              nullptr)
        << note;

    capture_filter none; // nothing asked: nothing attached
    ASSERT_TRUE(prepare(&none, ""));
    ASSERT_TRUE(none.program_for_any(&program, note, sizeof note, error, sizeof error));
    EXPECT_TRUE(program.empty());
    EXPECT_STREQ(note, "");
}

// An expression gets one program per link type, reached through ja
// instructions whose offsets reach past long programs (more than the 255 a
// conditional jump can skip); a link type it does not compile for takes
// nothing, and the note names it. All of them together may not be more
// than the kernel takes.
TEST(CaptureFilter, ComposesAnExpressionForEveryLinkTypeOfAny) {
    pcap_compiler probe;
    char why[256];
    REQUIRE_LIBPCAP(probe.load(why, sizeof why));
    auto ports = [](int count) {
        std::string expression = "ether host 02:00:00:00:00:01";
        for (int port = 1; port <= count; ++port)
            expression += (port == 1 ? " and (" : " or ") + std::string("udp port ") + std::to_string(port);
        return expression + ")";
    };
    bpf_program any, ethernet;
    char error[400] = "", note[600] = "";
    capture_filter too_long; // past BPF_MAXINSNS once every link type has its copy
    ASSERT_TRUE(prepare(&too_long, ports(60)));
    EXPECT_FALSE(too_long.program_for_any(&any, note, sizeof note, error, sizeof error));
    EXPECT_STREQ(error, "the program for every link type of -i any is longer than the kernel takes (4096)");

    capture_filter filter;
    ASSERT_TRUE(prepare(&filter, ports(100))); // too long for 802.11 alone
    ASSERT_TRUE(filter.program_for_any(&any, note, sizeof note, error, sizeof error)) << error;
    ASSERT_TRUE(filter.program_for(interface_of(ARPHRD_ETHER, "eth0"), &ethernet, error, sizeof error)) << error;
    ASSERT_GT(ethernet.length(), 255);
    EXPECT_EQ(bpf_program_kernel_check(any), 0);
    EXPECT_NE(std::strstr(note, "no packets of raw IP devices are recorded"), nullptr) << note;
    EXPECT_NE(std::strstr(note, "no packets of 802.11 devices are recorded: libpcap made a program the kernel cannot take"), nullptr) << note;

    // Every table entry jumps to an "ld #0" that starts a copy of the program
    // for its type's link type, and the Ethernet entries to the Ethernet one.
    const sock_filter *p = any.instructions();
    ASSERT_EQ(p[0].k, kAdHatype);
    std::size_t pc = 1;
    int entries = 0;
    for (; p[pc].code == (BPF_JMP | BPF_JEQ | BPF_K); pc += 2, ++entries) {
        ASSERT_EQ(p[pc + 1].code, BPF_JMP | BPF_JA);
        const std::size_t target = pc + 2 + p[pc + 1].k;
        ASSERT_LT(target, any.length());
        EXPECT_EQ(p[target].code, BPF_LD | BPF_IMM);
        if (p[pc].k == ARPHRD_ETHER || p[pc].k == ARPHRD_LOOPBACK) {
            ASSERT_LE(target + 1 + ethernet.length(), any.length());
            EXPECT_EQ(std::memcmp(p + target + 1, ethernet.instructions(), ethernet.length() * sizeof *p), 0);
        }
        EXPECT_NE(p[pc].k, ARPHRD_NONE);
    }
    EXPECT_GE(entries, 2);
    EXPECT_EQ(p[pc].code, kRet);
    EXPECT_EQ(p[pc].k, 0u);
}

} // namespace
