// SPDX-License-Identifier: BSD-2-Clause
// The recorder's receive path and its filter programs. The parser is checked
// on a table of texts; the receive path on real traffic: each test enters a
// network namespace of its own with a veth pair, sends known Ethernet frames
// into one end with a packet socket and records the other end, through the
// memory-mapped ring and through recvmmsg, writes what it received with the
// library and checks the file with the library's reader and with tshark.
// Needs root for the namespace and CAP_NET_RAW; without it the network tests
// skip, except in CI.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/capability.h>
#include <fcntl.h>
#include <linux/if_packet.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "programs/capture/bpf_program.h"
#include "programs/capture/capture_filter.h"
#include "programs/capture/pcap_compiler.h"
#include "programs/capture/packet_source.h"
#include "support/capture_builder.h"
#include "support/network_namespace.h"
#include "support/peer_tools.h"
#include "support/test_support.h"
#include "tinypcapng.hpp"

using namespace test_support;

namespace {

// ---- Filter programs --------------------------------------------------------

// What tcpdump -i lo -ddd 'udp port 9' prints (libpcap 1.10).
const char kUdpPort9[] = "20\n40 0 0 12\n21 0 6 34525\n48 0 0 20\n21 0 15 17\n40 0 0 54\n21 12 0 9\n"
                         "40 0 0 56\n21 10 11 9\n21 0 10 2048\n48 0 0 23\n21 0 8 17\n40 0 0 20\n"
                         "69 6 0 8191\n177 0 0 14\n72 0 0 14\n21 2 0 9\n72 0 0 16\n21 0 1 9\n"
                         "6 0 0 262144\n6 0 0 0\n";

std::string repeat_line(const std::string &line, int count) {
    std::string text;
    for (int i = 0; i < count; ++i)
        text += line;
    return text;
}

TEST(BpfProgram, ParsesTcpdumpOutputInEachAcceptedForm) {
    struct Case {
        const char *name;
        std::string text;
    };
    const std::string commas = [] {
        std::string t = kUdpPort9;
        for (char &c : t)
            if (c == '\n') c = ',';
        return t;
    }();
    const std::string crlf = [] {
        std::string t;
        for (const char c : std::string(kUdpPort9)) {
            if (c == '\n') t += '\r';
            t += c;
        }
        return t;
    }();
    const Case cases[] = {
        {"as printed", kUdpPort9},
        {"commas for line breaks", commas},
        {"CRLF line ends", crlf},
        {"no final line break, blank lines, spaces", "\n  20 \n" + std::string(kUdpPort9 + 3, sizeof kUdpPort9 - 5) +
                                                          "\n\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        bpf_program program;
        char error[200] = "";
        ASSERT_TRUE(bpf_program_parse(c.text.data(), c.text.size(), &program, error, sizeof error)) << error;
        ASSERT_EQ(program.length(), 20);
        ASSERT_NE(program.fprog(), nullptr);
        EXPECT_EQ(program.fprog()->len, 20);
        const sock_filter *insns = program.fprog()->filter;
        EXPECT_EQ(insns[0].code, 40);
        EXPECT_EQ(insns[0].k, 12u);
        EXPECT_EQ(insns[1].code, 21);
        EXPECT_EQ(insns[1].jt, 0);
        EXPECT_EQ(insns[1].jf, 6);
        EXPECT_EQ(insns[1].k, 34525u);
        EXPECT_EQ(insns[18].k, 262144u);
        EXPECT_EQ(insns[19].code, 6);
        EXPECT_EQ(insns[19].k, 0u);
    }
    // The largest values of each field, and the largest program.
    bpf_program program;
    const std::string largest = "1\n65535 255 255 4294967295\n";
    ASSERT_TRUE(bpf_program_parse(largest.data(), largest.size(), &program, nullptr, 0));
    EXPECT_EQ(program.instructions()[0].code, 65535);
    EXPECT_EQ(program.instructions()[0].jt, 255);
    EXPECT_EQ(program.instructions()[0].jf, 255);
    EXPECT_EQ(program.instructions()[0].k, 4294967295u);
    const std::string longest = std::to_string(BPF_MAXINSNS) + "\n" + repeat_line("6 0 0 0\n", BPF_MAXINSNS);
    ASSERT_TRUE(bpf_program_parse(longest.data(), longest.size(), &program, nullptr, 0));
    EXPECT_EQ(program.length(), BPF_MAXINSNS);
}

// Text from the command line is quoted in the reason; a file's (-F, read
// as root) never is: the reason says the line and what is wrong.
TEST(BpfProgram, RefusesBadTextSayingWhereAndWhy) {
    struct Case {
        const char *name;
        std::string text;
        const char *reason;      // given on the command line: a part of it
        const char *file_reason; // read from a file: all of it
    };
    const char *const kNotACount = "line 1: the first line is the instruction count (as tcpdump -ddd prints it), "
                                   "not a number";
    const Case cases[] = {
        {"empty", "", "the filter program is empty", "the filter program is empty"},
        {"only blanks", " \n\t\n,\n", "the filter program is empty", "the filter program is empty"},
        {"count not a number", "two\n6 0 0 0\n", "line 1: the instruction count \"two\" is not a number", kNotACount},
        {"count negative", "-1\n", "line 1: the instruction count \"-1\" is not a number", kNotACount},
        {"count and more on line 1", "1 6 0 0 0\n", "line 1: the first line is the instruction count", kNotACount},
        {"tcpdump -dd form", "{ 0x6, 0, 0, 0x00040000 },\n", "line 1: the first line is the instruction count",
         kNotACount},
        {"a password file", "root:$6$Zq9xSECRET$hash:19000:0:99999:7:::\n", "line 1: the instruction count \"root:$6$",
         kNotACount},
        {"count 0", "0\n", "line 1: a program of 0 instructions filters nothing",
         "line 1: a program of 0 instructions filters nothing"},
        {"count above the kernel's limit", "4097\n", "line 1: \"4097\" instructions are more than the kernel takes (4096)",
         "line 1: the instruction count is more than the kernel takes (4096)"},
        {"count overflowing", "99999999999999999999\n", "more than the kernel takes",
         "line 1: the instruction count is more than the kernel takes (4096)"},
        {"fewer than counted", "3\n6 0 0 0\n6 0 0 1\n", "the count on the first line says 3 instructions, but 2 follow",
         "the count on the first line says more instructions than follow (2)"},
        {"a lone number (a PIN)", "2718\n", "the count on the first line says 2718 instructions, but 0 follow",
         "the count on the first line says more instructions than follow (0)"},
        {"more than counted", "1\n6 0 0 0\n6 0 0 1\n", "line 3: the count on the first line says 1 instructions, but more follow",
         "line 3: more instructions follow than the count on the first line says"},
        {"three fields", "1\n6 0 0\n", "line 2: an instruction is four numbers \"code jt jf k\", this line has 3 words",
         "line 2: an instruction is four numbers \"code jt jf k\", this line has 3 words"},
        {"five fields", "1\n6 0 0 0 0\n", "line 2: an instruction is four numbers \"code jt jf k\", this line has 5 words",
         "line 2: an instruction is four numbers \"code jt jf k\", this line has 5 words"},
        {"hex k", "1\n6 0 0 0x40000\n", "line 2: k \"0x40000\" is not a decimal number",
         "line 2: k is not a decimal number"},
        {"negative jt", "1\n21 -1 0 0\n", "line 2: jt \"-1\" is not a decimal number",
         "line 2: jt is not a decimal number"},
        {"word in code", "2\n6 0 0 0\nret 0 0 0\n", "line 3: code \"ret\" is not a decimal number",
         "line 3: code is not a decimal number"},
        {"a secret on a later line", "2\n6 0 0 0\n6 0 0 SECRET-7f3a\n", "line 3: k \"SECRET-7f3a\" is not a decimal number",
         "line 3: k is not a decimal number"},
        {"code too large", "1\n65536 0 0 0\n", "line 2: code \"65536\" is out of range (at most 65535)",
         "line 2: code is out of range (at most 65535)"},
        {"jf too large", "1\n21 0 256 0\n", "line 2: jf \"256\" is out of range (at most 255)",
         "line 2: jf is out of range (at most 255)"},
        {"k too large", "1\n6 0 0 4294967296\n", "line 2: k \"4294967296\" is out of range (at most 4294967295)",
         "line 2: k is out of range (at most 4294967295)"},
        {"NUL byte", std::string("1\n6 0 0 0\0", 10) + "\n", "line 2: k \"0", "line 2: k is not a decimal number"},
        {"long word shortened", "1\n6 0 0 " + std::string(100, 'x') + "\n", "is not a decimal number",
         "line 2: k is not a decimal number"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        bpf_program program;
        char error[200] = "";
        EXPECT_FALSE(bpf_program_parse(c.text.data(), c.text.size(), &program, error, sizeof error));
        EXPECT_NE(std::string(error).find(c.reason), std::string::npos) << error;
        EXPECT_TRUE(program.empty());
        EXPECT_EQ(program.fprog(), nullptr);
        EXPECT_LT(std::strlen(error), 120u) << "a reason fits a line";

        std::strcpy(error, "");
        EXPECT_FALSE(bpf_program_parse(c.text.data(), c.text.size(), &program, error, sizeof error,
                                       filter_text_origin::file));
        EXPECT_STREQ(error, c.file_reason);
        EXPECT_TRUE(program.empty());
        // No word of the text is in the reason (one- and two-character
        // words are also the reason's own: "0", "k").
        std::string words = c.text;
        std::replace(words.begin(), words.end(), ',', ' ');
        std::istringstream split(words);
        for (std::string word; split >> word;) {
            if (word.size() <= 2) continue;
            EXPECT_EQ(std::string(error).find(word), std::string::npos) << word;
        }
    }
    // A failed parse also empties a program parsed before.
    bpf_program program;
    ASSERT_TRUE(bpf_program_parse(kUdpPort9, std::strlen(kUdpPort9), &program, nullptr, 0));
    EXPECT_FALSE(bpf_program_parse("x", 1, &program, nullptr, 0));
    EXPECT_TRUE(program.empty());
}

TEST(BpfProgram, ReadsAFileAndNamesItInItsReasons) {
    ScratchDir dir;
    struct Case {
        const char *name;
        std::string path;
        std::string content; // not written when empty
        const char *reason;  // null: parses
    };
    const Case cases[] = {
        {"tcpdump's output", dir.path("udp9.bpf"), kUdpPort9, nullptr},
        {"missing file", dir.path("missing.bpf"), "", "missing.bpf: No such file or directory"},
        {"bad content", dir.path("bad.bpf"), "2\n6 0 0 0\n", "bad.bpf: the count on the first line says more"},
        {"content not quoted", dir.path("secret.bpf"), "1\n6 0 0 SECRET-7f3a\n",
         "secret.bpf: line 2: k is not a decimal number"},
        {"far too large", dir.path("large.bpf"), std::string(300 * 1024, '\n'), "large.bpf: larger than any filter (262144 bytes at most)"},
        {"a directory", dir.dir(), "", "cannot read"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.content.empty()) write_file(c.path, Bytes(c.content.begin(), c.content.end()));
        bpf_program program;
        char error[300] = "";
        const bool parsed = bpf_program_read_file(c.path.c_str(), &program, error, sizeof error);
        if (c.reason == nullptr) {
            ASSERT_TRUE(parsed) << error;
            EXPECT_EQ(program.length(), 20);
        } else {
            EXPECT_FALSE(parsed);
            EXPECT_NE(std::string(error).find(c.reason), std::string::npos) << error;
        }
    }
}

// ---- The receive path on real traffic -----------------------------------------

const std::uint8_t kRecorderMac[6] = {0x02, 0, 0, 0, 0, 0x01};
const std::uint8_t kSenderMac[6] = {0x02, 0, 0, 0, 0, 0x02};

// A frame from the sender to the recorder's end, telling its number.
Bytes frame_to_recorder(int number, std::size_t length, int vlan = -1) {
    Bytes frame;
    frame.insert(frame.end(), kRecorderMac, kRecorderMac + 6);
    frame.insert(frame.end(), kSenderMac, kSenderMac + 6);
    if (vlan >= 0) {
        frame.insert(frame.end(), {0x81, 0x00, static_cast<std::uint8_t>(vlan >> 8), static_cast<std::uint8_t>(vlan)});
    }
    frame.push_back(kTestEtherType >> 8);
    frame.push_back(kTestEtherType & 0xff);
    frame.push_back(static_cast<std::uint8_t>(number >> 8));
    frame.push_back(static_cast<std::uint8_t>(number));
    while (frame.size() < length)
        frame.push_back(static_cast<std::uint8_t>(frame.size() * 7 + static_cast<std::size_t>(number)));
    return frame;
}

// A packet socket bound to the interface named name, to send test frames
// out of it (on lo each comes back as the outgoing and the incoming copy).
// @return its descriptor, or -1.
int packet_socket_on(const char *name) {
    const int fd = socket(AF_PACKET, SOCK_RAW, 0);
    if (fd < 0) return -1;
    sockaddr_ll address{};
    address.sll_family = AF_PACKET;
    address.sll_ifindex = static_cast<int>(if_nametoindex(name));
    if (bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool is_test_frame(const std::uint8_t *data, std::uint32_t length) {
    if (length < 14) return false;
    std::size_t type_at = 12;
    if (data[12] == 0x81 && data[13] == 0x00) type_at = 16;
    return length >= type_at + 2 && data[type_at] == (kTestEtherType >> 8) && data[type_at + 1] == (kTestEtherType & 0xff);
}

struct Received {
    Bytes data;
    std::uint32_t original_length;
    std::int64_t ts_sec;
    std::uint32_t ts_usec;
    int ifindex;
    std::uint8_t packet_type;
    std::uint16_t hardware_type;
};

void collect(void *ctx, const source_packet &packet) {
    if (!is_test_frame(packet.data, packet.captured_length)) return; // the kernel's own traffic
    static_cast<std::vector<Received> *>(ctx)->push_back(
        {Bytes(packet.data, packet.data + packet.captured_length), packet.original_length, packet.ts_sec,
         packet.ts_usec, packet.ifindex, packet.packet_type, packet.hardware_type});
}

int run(const std::string &command) {
    int status = -1;
    run_command(command + " 2>&1", &status);
    return status;
}

// The test's network namespace: a veth pair, "rec0" (recorded) and "snd0"
// (sent from), with fixed addresses and IPv6 off (no router solicitations).
class PacketSource : public testing::TestWithParam<bool> {
  protected:
    void SetUp() override {
        if (geteuid() != 0) {
            if (running_in_ci()) FAIL() << "the packet source tests need root";
            GTEST_SKIP() << "the packet source tests need root (a network namespace and CAP_NET_RAW)";
        }
        REQUIRE_TOOL("ip");
        ASSERT_NO_FATAL_FAILURE(enter_network_namespace());
        write_file("/proc/sys/net/ipv6/conf/all/disable_ipv6", {'1', '\n'});
        ASSERT_NO_FATAL_FAILURE(
            ip("link add rec0 address 02:00:00:00:00:01 type veth peer name snd0 address 02:00:00:00:00:02"));
        ASSERT_NO_FATAL_FAILURE(ip("link set rec0 up"));
        ASSERT_NO_FATAL_FAILURE(ip("link set snd0 up"));
        wait_until_up();
        sender_ = socket(AF_PACKET, SOCK_RAW, 0);
        ASSERT_GE(sender_, 0) << std::strerror(errno);
        sockaddr_ll address{};
        address.sll_family = AF_PACKET;
        address.sll_ifindex = static_cast<int>(if_nametoindex("snd0"));
        ASSERT_EQ(bind(sender_, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
    }
    void TearDown() override {
        source_close(source_);
        if (sender_ >= 0) close(sender_);
    }

    // Until the kernel has both ends running (it switches them over a moment
    // after they are set up), frames sent are dropped before they leave.
    static void wait_until_up() {
        for (int waits = 0; waits < 500; ++waits) {
            if (run("ip -o link show up | grep -c 'state UP' | grep -qx 2") == 0) return;
            usleep(10000);
        }
        ADD_FAILURE() << "the veth pair did not come up";
    }

    source_options options(const char *interface = "rec0") const {
        source_options o;
        o.interface = interface;
        o.use_ring = GetParam();
        return o;
    }

    // Opens source_; false (with a failure) when it cannot.
    bool open(const source_options &o) {
        const int error = source_open(o, &source_);
        EXPECT_EQ(error, 0) << std::strerror(error);
        if (error != 0) return false;
        // Under emulation the ring is not there, and the source reads without it.
        if (!running_under_emulation()) {
            EXPECT_EQ(source_uses_ring(source_), o.use_ring);
        }
        return true;
    }

    void send_frame(const Bytes &frame) { ASSERT_EQ(::send(sender_, frame.data(), frame.size(), 0), static_cast<ssize_t>(frame.size())); }

    // Dispatches until count test frames have come (or 10 s have passed,
    // which only a fault takes).
    void receive(std::vector<Received> *into, std::size_t count) {
        for (int waits = 0; into->size() < count && waits < 1000; ++waits) {
            pollfd ready = {source_fd(source_), POLLIN, 0};
            poll(&ready, 1, 10);
            ASSERT_GE(source_dispatch(source_, collect, into, 0), 0);
        }
    }

    // Polls and dispatches for about ms milliseconds, collecting every
    // result of source_dispatch that is not 0.
    std::vector<long> dispatch_for(int ms, std::vector<Received> *into) {
        std::vector<long> results;
        for (int waited = 0; waited < ms; waited += 10) {
            pollfd ready = {source_fd(source_), POLLIN, 0};
            poll(&ready, 1, 10);
            const long n = source_dispatch(source_, collect, into, 0);
            if (n != 0) results.push_back(n);
        }
        return results;
    }

    packet_source *source_ = nullptr;
    int sender_ = -1;
};

// Whether VLAN tags can be put back: qemu-user does not pass PACKET_AUXDATA
// on, so under emulation the kernel's word on them never arrives.
constexpr bool vlan_tags = !running_under_emulation();
bool tagged(int frame_number) {
    return vlan_tags && frame_number % 10 == 3;
}

std::string mode_name(const testing::TestParamInfo<bool> &info) {
    return info.param ? "Ring" : "Recvmmsg";
}

std::int64_t now_usec() {
    timeval now;
    gettimeofday(&now, nullptr);
    return now.tv_sec * 1000000LL + now.tv_usec;
}

// Frames of every length from the smallest to a full one, some with VLAN
// tags (which the kernel takes out, and the source puts back), arrive whole
// and in order with their interface, direction, hardware type and a time
// stamp from their sending; written with the library, the library's reader
// and tshark read the same frames back.
TEST_P(PacketSource, DeliversEveryFrameWholeAndTheFileReadsBack) {
    REQUIRE_TOOL("tshark");
    ASSERT_TRUE(open(options()));
    const source_interface &bound = source_bound_interface(source_);
    EXPECT_STREQ(bound.name, "rec0");
    EXPECT_EQ(bound.ifindex, static_cast<int>(if_nametoindex("rec0")));
    EXPECT_EQ(bound.hardware_type, ARPHRD_ETHER);
    EXPECT_FALSE(bound.loopback);

    std::vector<Bytes> sent;
    for (int i = 0; i < 400; ++i)
        sent.push_back(frame_to_recorder(i, 16 + static_cast<std::size_t>(i * 37) % 1499, tagged(i) ? i : -1));
    const std::int64_t before = now_usec();
    for (const Bytes &frame : sent)
        send_frame(frame);
    std::vector<Received> received;
    receive(&received, sent.size());
    const std::int64_t after = now_usec();
    ASSERT_EQ(received.size(), sent.size());

    ScratchDir dir;
    const std::string path = dir.path("rec0.pcapng");
    {
        tinypcapng::writer out(path.c_str());
        ASSERT_TRUE(out && out.write_section() && out.write_interface("rec0", 1, 262144));
        for (std::size_t i = 0; i < sent.size(); ++i) {
            SCOPED_TRACE("frame " + std::to_string(i));
            const Received &r = received[i];
            EXPECT_EQ(r.data, sent[i]);
            EXPECT_EQ(r.original_length, sent[i].size());
            EXPECT_EQ(r.ifindex, bound.ifindex);
            EXPECT_EQ(r.packet_type, PACKET_HOST);
            EXPECT_EQ(r.hardware_type, ARPHRD_ETHER);
            const std::int64_t stamp = r.ts_sec * 1000000 + r.ts_usec;
            EXPECT_LT(r.ts_usec, 1000000u);
            EXPECT_GE(stamp, before);
            EXPECT_LE(stamp, after);
            const pcapng_packet_header header = {static_cast<std::int32_t>(r.ts_sec), static_cast<std::int32_t>(r.ts_usec),
                                                 static_cast<std::uint32_t>(r.data.size()), r.original_length};
            ASSERT_TRUE(out.write_packet(r.data.data(), header, tinypcapng::direction::inbound));
        }
    }
    std::vector<Delivered> read_back;
    ASSERT_EQ(pcapng_file_read(path.c_str(), collect_packet, &read_back), 0);
    ASSERT_EQ(read_back.size(), sent.size());
    std::string expected_view;
    for (std::size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(read_back[i].data, sent[i]) << "frame " << i;
        EXPECT_EQ(read_back[i].interface_name, std::optional<std::string>("rec0"));
        expected_view += std::to_string(sent[i].size()) + "\t" + (tagged(static_cast<int>(i)) ? std::to_string(i) : "") + "\t" +
                         std::to_string(received[i].ts_sec) + "." + [&] {
                             char usec[8];
                             std::snprintf(usec, sizeof usec, "%06u", received[i].ts_usec);
                             return std::string(usec);
                         }() + "\n";
    }
    int status = -1;
    const std::string view = run_command("tshark -r '" + path +
                                             "' -T fields -e frame.len -e vlan.id -e frame.time_epoch 2>/dev/null | "
                                             "sed 's/\\.\\([0-9]\\{6\\}\\)[0-9]*$/.\\1/'",
                                         &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(view, expected_view);

    // The kernel's counts (which qemu-user does not pass on).
    std::uint64_t packets = 0, drops = 0;
    if (source_stats(source_, &packets, &drops)) {
        EXPECT_GE(packets, sent.size());
        EXPECT_EQ(drops, 0u);
    } else {
        EXPECT_TRUE(running_under_emulation()) << std::strerror(errno);
    }
}

// The snap length cuts every frame; the length on the wire stays.
TEST_P(PacketSource, KeepsAtMostTheSnapLength) {
    source_options o = options();
    o.snap_length = 60;
    ASSERT_TRUE(open(o));
    const Bytes shorter = frame_to_recorder(1, 59), cut = frame_to_recorder(2, 1500), tagged = frame_to_recorder(3, 200, vlan_tags ? 7 : -1);
    send_frame(shorter);
    send_frame(cut);
    send_frame(tagged);
    std::vector<Received> received;
    receive(&received, 3);
    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(received[0].data, shorter);
    EXPECT_EQ(received[1].data, Bytes(cut.begin(), cut.begin() + 60));
    EXPECT_EQ(received[1].original_length, 1500u);
    EXPECT_EQ(received[2].data, Bytes(tagged.begin(), tagged.begin() + 60));
    EXPECT_EQ(received[2].original_length, 200u);
}

// tcpdump's own program for 'udp port 9', attached by the source, lets
// through only the datagrams to port 9 from the first packet on.
TEST_P(PacketSource, AttachesATcpdumpFilterBeforeAnyPacketArrives) {
    REQUIRE_TOOL("tcpdump");
    int status = -1;
    const std::string text = run_command("tcpdump -i rec0 -ddd 'udp port 9' 2>/dev/null", &status);
    ASSERT_EQ(status, 0);
    bpf_program program;
    char error[200] = "";
    ASSERT_TRUE(bpf_program_parse(text.data(), text.size(), &program, error, sizeof error)) << error << text;
    source_options o = options();
    o.filter = program.fprog();
    ASSERT_TRUE(open(o));

    // UDP over IPv4 from the sender to the recorder, to ports 9 and 10 in turn.
    std::vector<Bytes> wanted;
    for (int i = 0; i < 40; ++i) {
        const std::uint16_t port = i % 2 == 0 ? 9 : 10;
        Bytes frame;
        frame.insert(frame.end(), kRecorderMac, kRecorderMac + 6);
        frame.insert(frame.end(), kSenderMac, kSenderMac + 6);
        frame.insert(frame.end(), {0x08, 0x00, 0x45, 0, 0, 32, 0, 0, 0x40, 0, 64, 17, 0, 0, 10, 0, 0, 2, 10, 0, 0, 1,
                                   0x30, 0x39, static_cast<std::uint8_t>(port >> 8), static_cast<std::uint8_t>(port),
                                   0, 12, 0, 0, static_cast<std::uint8_t>(i), 1, 2, 3});
        send_frame(frame);
        if (port == 9) wanted.push_back(frame);
    }
    send_frame(frame_to_recorder(99, 64)); // not UDP at all
    // Everything sent is queued or refused once the marker arrives: the
    // marker itself passes the filter, being UDP to port 9 too.
    Bytes marker = wanted.back();
    marker[44] = 0xff;
    send_frame(marker);
    wanted.push_back(marker);

    std::vector<Bytes> received;
    auto keep = [](void *ctx, const source_packet &p) {
        static_cast<std::vector<Bytes> *>(ctx)->emplace_back(p.data, p.data + p.captured_length);
    };
    for (int waits = 0; received.size() < wanted.size() && waits < 1000; ++waits) {
        pollfd ready = {source_fd(source_), POLLIN, 0};
        poll(&ready, 1, 10);
        ASSERT_GE(source_dispatch(source_, keep, &received, 0), 0);
    }
    EXPECT_EQ(received, wanted);
}

// A program the kernel cannot run is refused when the source opens.
TEST_P(PacketSource, RefusesAFilterTheKernelRejects) {
    const std::string text = "1\n21 5 0 0\n"; // a jump past the end, and no return
    bpf_program program;
    ASSERT_TRUE(bpf_program_parse(text.data(), text.size(), &program, nullptr, 0));
    source_options o = options();
    o.filter = program.fprog();
    EXPECT_EQ(source_open(o, &source_), EINVAL);
    EXPECT_EQ(source_, nullptr);
}

// Promiscuous by default, not when asked to stay out; the mode ends with
// the source.
TEST_P(PacketSource, EntersPromiscuousModeUnlessAskedNotTo) {
    auto promiscuity = [] {
        return run_command("ip -d link show rec0 | sed -n 's/.* promiscuity \\([0-9]*\\).*/\\1/p'");
    };
    ASSERT_EQ(promiscuity(), "0\n");
    ASSERT_TRUE(open(options()));
    if (running_under_emulation() && !source_promiscuous(source_)) {
        GTEST_SKIP() << "the emulator does not pass PACKET_ADD_MEMBERSHIP on";
    }
    EXPECT_TRUE(source_promiscuous(source_));
    EXPECT_EQ(promiscuity(), "1\n");
    source_close(source_);
    source_ = nullptr;
    EXPECT_EQ(promiscuity(), "0\n");
    source_options o = options();
    o.promiscuous = false;
    ASSERT_TRUE(open(o));
    EXPECT_FALSE(source_promiscuous(source_));
    EXPECT_EQ(promiscuity(), "0\n");
}

// A stop: whatever arrived before it is delivered, even what the ring had
// not yet handed over; nothing after it is.
TEST_P(PacketSource, FinishDeliversWhatCameBeforeTheStopOnly) {
    ASSERT_TRUE(open(options()));
    for (int i = 0; i < 30; ++i)
        send_frame(frame_to_recorder(i, 100));
    std::vector<Received> received;
    long n;
    while ((n = source_finish(source_, collect, &received, 0)) > 0) {
    }
    EXPECT_EQ(n, 0);
    EXPECT_EQ(received.size(), 30u);
    send_frame(frame_to_recorder(30, 100));
    usleep(2 * kRetireTimeoutMs * 1000);
    EXPECT_EQ(source_finish(source_, collect, &received, 0), 0);
    EXPECT_EQ(source_dispatch(source_, collect, &received, 0), 0);
    EXPECT_EQ(received.size(), 30u);
}

// max_packets bounds one call; the rest comes with the next ones, in order.
TEST_P(PacketSource, DeliversAtMostMaxPacketsPerCall) {
    ASSERT_TRUE(open(options()));
    for (int i = 0; i < 25; ++i)
        send_frame(frame_to_recorder(i, 100));
    std::vector<Received> received;
    std::vector<long> results;
    for (int waits = 0; received.size() < 25 && waits < 1000; ++waits) {
        pollfd ready = {source_fd(source_), POLLIN, 0};
        poll(&ready, 1, 10);
        const long n = source_dispatch(source_, collect, &received, 10);
        ASSERT_GE(n, 0);
        ASSERT_LE(n, 10);
        if (n > 0) results.push_back(n);
    }
    ASSERT_EQ(received.size(), 25u);
    if (GetParam()) {
        EXPECT_EQ(results, (std::vector<long>{10, 10, 5})); // one block of 25
    }
    for (int i = 0; i < 25; ++i)
        EXPECT_EQ(received[static_cast<std::size_t>(i)].data, frame_to_recorder(i, 100));
}

// An interface set down is reported once, and recorded again when it comes
// back up; one removed ends the source with ENODEV, also when it was down
// (when the kernel says nothing more on the socket).
TEST_P(PacketSource, ReportsAnInterfaceDownOnceAndGoneForGood) {
    ASSERT_TRUE(open(options()));
    send_frame(frame_to_recorder(0, 100));
    std::vector<Received> received;
    receive(&received, 1);
    ASSERT_EQ(received.size(), 1u);

    ASSERT_EQ(run("ip link set rec0 down"), 0);
    EXPECT_EQ(dispatch_for(300, &received), std::vector<long>{-ENETDOWN});
    ASSERT_EQ(run("ip link set rec0 up"), 0);
    wait_until_up();
    for (int i = 1; i <= 3; ++i)
        send_frame(frame_to_recorder(i, 100));
    receive(&received, 4);
    ASSERT_EQ(received.size(), 4u);
    EXPECT_EQ(received[3].data, frame_to_recorder(3, 100));

    // Removed while up: the kernel reports the interface down first, and
    // it may be read while the interface is still listed.
    ASSERT_EQ(run("ip link del rec0"), 0);
    std::vector<long> results = dispatch_for(300, &received);
    results.erase(std::unique(results.begin(), results.end()), results.end());
    if (results.size() == 2) {
        EXPECT_EQ(results[0], -ENETDOWN);
    }
    EXPECT_EQ(results.back(), -ENODEV);
    EXPECT_EQ(source_dispatch(source_, collect, &received, 0), -ENODEV);
    EXPECT_EQ(source_finish(source_, collect, &received, 0), 0);
    EXPECT_EQ(received.size(), 4u);
    source_close(source_);
    source_ = nullptr;

    // Removed while down.
    ASSERT_EQ(run("ip link add rec0 type veth peer name snd1 && ip link set rec0 up && ip link set snd1 up"), 0);
    ASSERT_TRUE(open(options()));
    ASSERT_EQ(run("ip link set rec0 down"), 0);
    EXPECT_EQ(dispatch_for(300, &received), std::vector<long>{-ENETDOWN});
    ASSERT_EQ(run("ip link del rec0"), 0);
    EXPECT_EQ(dispatch_for(100, &received), std::vector<long>(10, -ENODEV));
}

// The kernel's counts: received counts every frame that passed the filter,
// those dropped for want of room included; they accumulate over calls
// (the kernel resets its own with each read), and what was delivered is
// exactly the difference.
TEST_P(PacketSource, CountsWhatTheKernelDroppedAndAccumulates) {
    source_options o = options();
    o.snap_length = 1500;
    o.buffer_bytes = 64 * 1024; // the smallest ring, or a small SO_RCVBUF
    ASSERT_TRUE(open(o));
    std::uint64_t received = 0, dropped = 0;
    if (!source_stats(source_, &received, &dropped)) {
        ASSERT_TRUE(running_under_emulation()) << std::strerror(errno);
        GTEST_SKIP() << "the emulator does not pass PACKET_STATISTICS on";
    }
    EXPECT_EQ(received, 0u);
    constexpr int kSent = 4000; // 4 MB, more than the ring or buffer holds
    for (int i = 0; i < kSent / 2; ++i)
        send_frame(frame_to_recorder(i, 1000));
    ASSERT_TRUE(source_stats(source_, &received, &dropped));
    const std::uint64_t received_first = received, dropped_first = dropped;
    for (int i = kSent / 2; i < kSent; ++i)
        send_frame(frame_to_recorder(i, 1000));
    std::vector<Received> delivered;
    long n;
    while ((n = source_finish(source_, collect, &delivered, 0)) > 0) {
    }
    ASSERT_EQ(n, 0);
    ASSERT_TRUE(source_stats(source_, &received, &dropped));
    EXPECT_EQ(received, static_cast<std::uint64_t>(kSent));
    EXPECT_GT(dropped, 0u);
    EXPECT_GE(received, received_first);
    EXPECT_GE(dropped, dropped_first);
    EXPECT_EQ(delivered.size(), received - dropped);
    // What was delivered came in order, with none twice.
    for (std::size_t i = 1; i < delivered.size(); ++i)
        EXPECT_LT((delivered[i - 1].data[14] << 8 | delivered[i - 1].data[15]),
                  (delivered[i].data[14] << 8 | delivered[i].data[15]));
}

// "any": one socket on every interface, each packet with its own interface
// index and hardware type, which name the interface it came from.
TEST_P(PacketSource, AnyDeliversEachInterfaceWithItsOwnIndexAndType) {
    ASSERT_TRUE(open(options("any")));
    const source_interface &bound = source_bound_interface(source_);
    EXPECT_EQ(bound.ifindex, 0);
    EXPECT_STREQ(bound.name, "any");
    EXPECT_EQ(bound.hardware_type, ARPHRD_VOID);

    // A test frame on lo too, sent by a packet socket there.
    const int on_lo = packet_socket_on("lo");
    ASSERT_GE(on_lo, 0) << std::strerror(errno);
    send_frame(frame_to_recorder(1, 100));
    Bytes on_loopback = frame_to_recorder(2, 80);
    std::fill(on_loopback.begin(), on_loopback.begin() + 6, 0); // to lo's own address
    ASSERT_EQ(::send(on_lo, on_loopback.data(), on_loopback.size(), 0), 80);
    close(on_lo);

    std::vector<Received> received;
    receive(&received, 4); // snd0 leaving, rec0 arriving, lo leaving and arriving
    ASSERT_EQ(received.size(), 4u);
    struct Seen {
        std::string name;
        std::uint16_t hardware_type;
        std::uint8_t packet_type;
        bool operator==(const Seen &) const = default;
        bool operator<(const Seen &other) const {
            return std::tie(name, hardware_type, packet_type) <
                   std::tie(other.name, other.hardware_type, other.packet_type);
        }
    };
    std::vector<Seen> seen;
    for (const Received &r : received) {
        source_interface found{};
        ASSERT_EQ(source_lookup_interface(source_, r.ifindex, &found), 0);
        EXPECT_EQ(found.hardware_type, r.hardware_type);
        seen.push_back({found.name, r.hardware_type, r.packet_type});
    }
    std::sort(seen.begin(), seen.end());
    std::vector<Seen> expected = {{"snd0", ARPHRD_ETHER, PACKET_OUTGOING},
                                        {"rec0", ARPHRD_ETHER, PACKET_HOST},
                                        {"lo", ARPHRD_LOOPBACK, PACKET_OUTGOING},
                                        {"lo", ARPHRD_LOOPBACK, PACKET_HOST}};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(seen, expected);
    source_interface none{};
    EXPECT_EQ(source_lookup_interface(source_, 9999, &none), ENODEV);
}

// A UDP datagram over IPv4 from 10.0.0.2 to 10.0.0.1, to port, carrying
// number: the IP packet alone, as a tun device takes and delivers it.
Bytes udp_packet(std::uint16_t port, std::uint8_t number) {
    return ipv4_udp_packet(0x0a000002, 0x0a000001, port, {number, 0xaa, 0xbb, 0xcc});
}

// The same in an Ethernet frame from the sender to the recorder's end.
Bytes udp_frame(std::uint16_t port, std::uint8_t number) {
    Bytes frame(kRecorderMac, kRecorderMac + 6);
    frame.insert(frame.end(), kSenderMac, kSenderMac + 6);
    frame.insert(frame.end(), {0x08, 0x00});
    const Bytes packet = udp_packet(port, number);
    frame.insert(frame.end(), packet.begin(), packet.end());
    return frame;
}

// What a filtered source let through of the datagrams above: interface,
// direction, port and number, from the IP header wherever it starts.
struct Datagram {
    std::string interface;
    std::uint8_t packet_type;
    std::uint16_t port;
    std::uint8_t number;
    bool operator==(const Datagram &) const = default;
    bool operator<(const Datagram &o) const {
        return std::tie(interface, packet_type, port, number) < std::tie(o.interface, o.packet_type, o.port, o.number);
    }
};

struct Datagrams {
    packet_source *source;
    std::vector<Datagram> seen;
};

void collect_datagram(void *ctx, const source_packet &p) {
    auto *into = static_cast<Datagrams *>(ctx);
    const std::size_t ip = p.hardware_type == ARPHRD_NONE ? 0 : 14;
    if (p.captured_length < ip + 32 || p.data[ip] != 0x45 || p.data[ip + 9] != 17 || p.data[ip + 29] != 0xaa) return;
    source_interface found{};
    char name[IF_NAMESIZE] = "?";
    if (p.ifindex != 0 && source_lookup_interface(into->source, p.ifindex, &found) == 0) std::memcpy(name, found.name, sizeof name);
    into->seen.push_back({name, p.packet_type,
                          static_cast<std::uint16_t>(p.data[ip + 22] << 8 | p.data[ip + 23]), p.data[ip + 28]});
}

std::vector<Datagram> sorted(std::vector<Datagram> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// -i any sees Ethernet (veth), loopback and raw IP (tun) devices through one
// socket: an expression filters each by the program compiled for its own
// link type. A -ddd program, compiled for Ethernet, filters the Ethernet
// and loopback ones and takes nothing of the tun device (as the note says)
// rather than misreading its packets; -Q in leaves the packets sent out.
TEST_P(PacketSource, AnyFiltersEachDeviceByAProgramForItsLinkType) {
    REQUIRE_TOOL("tcpdump");
    pcap_compiler probe;
    char why[256];
    REQUIRE_LIBPCAP(probe.load(why, sizeof why));
    const int tun = open_tun("tun0");
    ASSERT_GE(tun, 0) << std::strerror(errno);
    const int on_lo = packet_socket_on("lo");
    ASSERT_GE(on_lo, 0) << std::strerror(errno);

    // tcpdump's program for Ethernet, in a directory of its own: the ring
    // and recvmmsg cases run side by side.
    const ScratchDir scratch;
    const std::string ddd = tcpdump_program(scratch.dir(), 1, "udp port 9");
    ASSERT_FALSE(ddd.empty());

    struct Case {
        const char *name;
        std::string filter;
        packet_direction direction;
        bool note;
        std::vector<Datagram> wanted;
    };
    const std::vector<Case> cases = {
        {"an expression", "udp port 9", packet_direction::inout, false,
         {{"snd0", PACKET_OUTGOING, 9, 1}, {"rec0", PACKET_HOST, 9, 1}, {"lo", PACKET_OUTGOING, 9, 3},
          {"lo", PACKET_HOST, 9, 3}, {"tun0", PACKET_HOST, 9, 5}}},
        {"an expression, -Q in", "udp port 9", packet_direction::in, false,
         {{"rec0", PACKET_HOST, 9, 1}, {"lo", PACKET_HOST, 9, 3}, {"tun0", PACKET_HOST, 9, 5}}},
        {"a -ddd program", ddd, packet_direction::inout, true,
         {{"snd0", PACKET_OUTGOING, 9, 1}, {"rec0", PACKET_HOST, 9, 1}, {"lo", PACKET_OUTGOING, 9, 3},
          {"lo", PACKET_HOST, 9, 3}}},
        {"-Q out alone", "", packet_direction::out, false,
         {{"snd0", PACKET_OUTGOING, 9, 1}, {"snd0", PACKET_OUTGOING, 10, 2}, {"lo", PACKET_OUTGOING, 9, 3},
          {"lo", PACKET_OUTGOING, 10, 4}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        capture_filter filter;
        filter_request request;
        request.text = c.filter.c_str();
        request.length = c.filter.size();
        request.direction = c.direction;
        char error[400] = "", note[400] = "";
        ASSERT_TRUE(filter.prepare(request, error, sizeof error)) << error;
        bpf_program program;
        ASSERT_TRUE(filter.program_for_any(&program, note, sizeof note, error, sizeof error)) << error;
        EXPECT_EQ(note[0] != '\0', c.note) << note;
        source_options o = options("any");
        o.filter = program.fprog();
        ASSERT_TRUE(open(o));

        send_frame(udp_frame(9, 1));
        send_frame(udp_frame(10, 2));
        for (std::uint8_t number : {3, 4}) {
            Bytes frame = udp_frame(number == 3 ? 9 : 10, number);
            std::fill(frame.begin(), frame.begin() + 6, 0); // to lo's own address
            ASSERT_EQ(::send(on_lo, frame.data(), frame.size(), 0), static_cast<ssize_t>(frame.size()));
        }
        for (std::uint8_t number : {5, 6}) {
            const Bytes packet = udp_packet(number == 5 ? 9 : 10, number);
            ASSERT_EQ(write(tun, packet.data(), packet.size()), static_cast<ssize_t>(packet.size()));
        }
        Datagrams got{source_, {}};
        for (int waits = 0; got.seen.size() < c.wanted.size() && waits < 1000; ++waits) {
            pollfd ready = {source_fd(source_), POLLIN, 0};
            poll(&ready, 1, 10);
            ASSERT_GE(source_dispatch(source_, collect_datagram, &got, 0), 0);
        }
        // And nothing more: what the filter should have dropped would have come by now.
        for (int i = 0; i < 25; ++i) {
            pollfd ready = {source_fd(source_), POLLIN, 0};
            poll(&ready, 1, 10);
            ASSERT_GE(source_dispatch(source_, collect_datagram, &got, 0), 0);
        }
        EXPECT_EQ(sorted(got.seen), sorted(c.wanted));
        source_close(source_);
        source_ = nullptr;
    }
    close(on_lo);
    close(tun);
}

// -Q on one interface: only what it received, only what it sent, or both,
// tested in the kernel; the source opens taking nothing and gets the
// program for its interface once it knows what that is.
TEST_P(PacketSource, KeepsOnlyTheDirectionAskedFor) {
    const int out = packet_socket_on("rec0");
    ASSERT_GE(out, 0) << std::strerror(errno);
    const std::vector<std::pair<packet_direction, std::vector<std::uint8_t>>> cases = {
        {packet_direction::in, {PACKET_HOST}},
        {packet_direction::out, {PACKET_OUTGOING}},
        {packet_direction::inout, {PACKET_HOST, PACKET_OUTGOING}},
    };
    for (const auto &[direction, wanted] : cases) {
        SCOPED_TRACE(static_cast<int>(direction));
        capture_filter filter;
        filter_request request;
        request.direction = direction;
        char error[200] = "";
        ASSERT_TRUE(filter.prepare(request, error, sizeof error)) << error;
        source_options o = options();
        o.filter = source_take_nothing();
        ASSERT_TRUE(open(o));
        send_frame(frame_to_recorder(1, 60)); // before the real filter: taken by none
        usleep(20000);
        bpf_program program;
        ASSERT_TRUE(filter.program_for(source_bound_interface(source_), &program, error, sizeof error)) << error;
        if (!program.empty()) {
            ASSERT_EQ(source_set_filter(source_, program.fprog()), 0);
        } else {
            sock_filter take_all = BPF_STMT(BPF_RET | BPF_K, 262144);
            const sock_fprog all = {1, &take_all};
            ASSERT_EQ(source_set_filter(source_, &all), 0);
        }
        send_frame(frame_to_recorder(2, 60));
        Bytes leaving = frame_to_recorder(3, 60);
        std::copy(kSenderMac, kSenderMac + 6, leaving.begin());
        std::copy(kRecorderMac, kRecorderMac + 6, leaving.begin() + 6);
        ASSERT_EQ(::send(out, leaving.data(), leaving.size(), 0), 60);
        std::vector<Received> received;
        receive(&received, wanted.size());
        dispatch_for(200, &received);
        std::vector<std::uint8_t> types;
        for (const Received &r : received) {
            types.push_back(r.packet_type);
            EXPECT_EQ(r.data[15], r.packet_type == PACKET_HOST ? 2 : 3); // never frame 1
        }
        std::sort(types.begin(), types.end());
        EXPECT_EQ(types, wanted);
        source_close(source_);
        source_ = nullptr;
    }
    close(out);
}

INSTANTIATE_TEST_SUITE_P(, PacketSource, testing::Bool(), mode_name);

// What source_open says when it cannot start.
TEST(PacketSourceOpen, ReportsEachFailureAsAnErrno) {
    packet_source *source = nullptr;
    source_options o;
    o.interface = "no-such-if0";
    EXPECT_EQ(source_open(o, &source), ENODEV);
    o.interface = "a-name-longer-than-any-interface";
    EXPECT_NE(source_open(o, &source), 0);
    o.interface = "lo";
    for (const std::uint32_t snap : {0u, 262145u}) {
        o.snap_length = snap;
        EXPECT_EQ(source_open(o, &source), EINVAL) << snap;
    }
    EXPECT_EQ(source, nullptr);
}

// Without CAP_NET_RAW (dropped from the effective set), EPERM.
TEST(PacketSourceOpen, NeedsCapNetRaw) {
    int exit_status = -1;
    const std::vector<std::int64_t> report = run_in_child(
        [](std::vector<std::int64_t> &out) {
            if (geteuid() == 0) {
                __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
                __user_cap_data_struct data[2] = {};
                if (syscall(SYS_capget, &header, data) != 0) return;
                data[CAP_NET_RAW / 32].effective &= ~(1u << (CAP_NET_RAW % 32));
                if (syscall(SYS_capset, &header, data) != 0) return;
            }
            source_options o;
            o.interface = "lo";
            packet_source *source = nullptr;
            out.push_back(source_open(o, &source));
        },
        &exit_status);
    EXPECT_EQ(exit_status, 0);
    ASSERT_EQ(report.size(), 1u);
    EXPECT_EQ(report[0], EPERM);
}

} // namespace
