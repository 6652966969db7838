// SPDX-License-Identifier: BSD-2-Clause
// Files written by other tools (editcap, tshark, text2pcap, scapy, dumpcap), read by
// the library and compared with tshark's view of the same file.
//
// The library reads a subset: it delivers every packet up to the first block
// of another type, and takes every timestamp count as microseconds. So the
// expected packets are tshark's up to that block, with tshark's time turned
// back into the count stored in the file (at the interface's if_tsresol) and
// split as microseconds.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "support/capture_builder.h"
#include "support/peer_tools.h"
#include "support/test_support.h"
#include "tinypcapng.h"

using namespace test_support;

namespace {

const char kComparedWithTshark[] = "bytes, lengths, timestamps, interface names, as tshark reads the file";

// Three packets with known times, as a text2pcap hex dump (UTC).
const char kHexDump[] =
    "2023-11-14 22:13:20.123456\n"
    "0000  ff ff ff ff ff ff 00 11 22 33 44 55 08 00 45 00\n"
    "0010  00 1c 00 01 00 00 40 11 7c ce 7f 00 00 01 7f 00\n"
    "0020  00 01 04 d2 16 2e 00 08 00 00\n"
    "\n"
    "2023-11-14 22:13:21.000001\n"
    "0000  01 02 03 04 05 06 07 08 09 0a 0b 0c 08 06 00 01\n"
    "0010  08 00 06 04 00 01\n"
    "\n"
    "2023-11-14 22:13:59.999999\n"
    "0000  0a 0b 0c 0d 0e 0f 01 02 03 04 05 06 86 dd 60 00\n"
    "0010  00 00 00 00 3b 40\n";

class ReadsToolWrittenFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        REQUIRE_TOOL("tshark");
        REQUIRE_TOOL("editcap");
        REQUIRE_TOOL("text2pcap");
        dump_ = dir_.path("packets.txt");
        std::ofstream(dump_) << kHexDump;
        pcap_ = dir_.path("packets.pcap");
        run_or_fail("TZ=UTC text2pcap -q -F pcap -t '%Y-%m-%d %H:%M:%S.' " + quote(dump_) + " " + quote(pcap_));
    }
    std::string path(const std::string &name) const { return dir_.path(name); }

    ScratchDir dir_;
    std::string dump_, pcap_;
};

// The pcap file converted to pcapng by a peer tool.
struct Conversion {
    const char *name;
    std::string (*command)(const std::string &pcap, const std::string &out);
    const char *writer; // its row in the interop matrix
};

void PrintTo(const Conversion &c, std::ostream *out) { *out << c.name; }

const Conversion kConversions[] = {
    {"EditcapFromPcap", [](const std::string &pcap, const std::string &out) {
         return "editcap -F pcapng " + quote(pcap) + " " + quote(out);
     }, "editcap -F pcapng (from pcap)"},
    {"TsharkFromPcap", [](const std::string &pcap, const std::string &out) {
         return "tshark -r " + quote(pcap) + " -F pcapng -w " + quote(out);
     }, "tshark -F pcapng (from pcap)"},
    {"EditcapWithPacketComments", [](const std::string &pcap, const std::string &out) {
         return "editcap -F pcapng -a '1:a first comment' -a '3:another one' " + quote(pcap) + " " + quote(out);
     }, "editcap -a (packet comments)"},
};

class ConvertedFromPcap : public ReadsToolWrittenFiles, public testing::WithParamInterface<Conversion> {};

TEST_P(ConvertedFromPcap, ReadsLikeTshark) {
    const std::string out = path("converted.pcapng");
    run_or_fail(GetParam().command(pcap_, out));
    expect_library_reads_like_tshark(out, 3);
    record_interop(GetParam().writer, "tinypcapng", 3, kComparedWithTshark);
}

INSTANTIATE_TEST_SUITE_P(ReadsToolWrittenFiles, ConvertedFromPcap, testing::ValuesIn(kConversions),
                         [](const testing::TestParamInfo<Conversion> &info) { return std::string(info.param.name); });

TEST_F(ReadsToolWrittenFiles, Text2pcapNanosecondPcapng) {
    const std::string out = path("text2pcap.pcapng");
    run_or_fail("TZ=UTC text2pcap -q -F pcapng -t '%Y-%m-%d %H:%M:%S.' " + quote(dump_) + " " + quote(out));
    const FileShape shape = walk_file(read_file(out));
    ASSERT_FALSE(shape.packet_resolutions.empty());
    EXPECT_EQ(shape.packet_resolutions[0], 9) << "text2pcap writes nanoseconds; read as microseconds";
    expect_library_reads_like_tshark(out, 3);
    record_interop("text2pcap -F pcapng (nanosecond if_tsresol)", "tinypcapng", 3,
                   kComparedWithTshark + std::string(", counts read as microseconds"));
}

// A second section that opens with a Decryption Secrets Block: the packets of
// the first section are delivered, the read ends quietly at that block.
TEST_F(ReadsToolWrittenFiles, ReadEndsAtAForeignBlock) {
    const std::string first = path("first.pcapng"), second = path("second.pcapng"), keys = path("keys.txt");
    std::ofstream(keys) << "CLIENT_RANDOM 00 11\n";
    run_or_fail("editcap -F pcapng " + quote(pcap_) + " " + quote(first));
    run_or_fail("editcap -F pcapng --inject-secrets tls," + quote(keys) + " " + quote(pcap_) + " " + quote(second));
    const std::string joined = path("joined.pcapng");
    write_file(joined, concat({read_file(first), read_file(second)}));
    ASSERT_TRUE(walk_file(read_file(joined)).stops_early);
    ASSERT_EQ(tshark_packets(joined).size(), 6u) << "tshark reads both sections";
    expect_library_reads_like_tshark(joined, 3);
    record_interop("editcap --inject-secrets (second section opens with a Decryption Secrets Block)", "tinypcapng", 3,
                   kComparedWithTshark + std::string(", read ends with 0 at that block"));
}

TEST(ReadsScapyFiles, Wrpcapng) {
    REQUIRE_TOOL("tshark");
    REQUIRE_INSTALLED(have_scapy(), "scapy");
    ScratchDir dir;
    const std::string out = dir.path("scapy.pcapng");
    const std::string script =
        "from scapy.all import Ether, IP, UDP, TCP, Raw, wrpcapng\n"
        "p = [Ether()/IP(dst='10.0.0.1')/UDP(sport=1234, dport=5678)/Raw(b'hello'),\n"
        "     Ether()/IP(dst='10.0.0.2')/TCP(), Ether()/Raw(b'x' * 1400)]\n"
        "for i, t in enumerate((1700000000.5, 1700000001.25, 1700000002.000007)): p[i].time = t\n"
        "wrpcapng('" + out + "', p)\n";
    const std::string script_path = dir.path("write.py");
    std::ofstream(script_path) << script;
    run_or_fail(python() + " " + quote(script_path));
    expect_library_reads_like_tshark(out, 3);
    record_interop("scapy wrpcapng", "tinypcapng", 3, kComparedWithTshark);
}

// A live capture on the loopback interface: dumpcap's if_tsresol is
// nanoseconds and it ends the file with an Interface Statistics Block, where
// the library's read ends with 0 after every packet.
TEST(ReadsDumpcapFiles, LiveCaptureOnLoopback) {
    REQUIRE_TOOL("tshark");
    REQUIRE_TOOL("dumpcap");
    ScratchDir dir;
    const std::string out = dir.path("live.pcapng"), log = dir.path("dumpcap.log");
    const int udp = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(udp, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof to;
    // A port no one listens on: bound here, so the datagrams are received and
    // nothing else on the machine sends to it.
    ASSERT_EQ(bind(udp, reinterpret_cast<sockaddr *>(&to), sizeof to), 0);
    ASSERT_EQ(getsockname(udp, reinterpret_cast<sockaddr *>(&to), &length), 0);
    const pid_t dumpcap = fork();
    ASSERT_GE(dumpcap, 0);
    if (dumpcap == 0) {
        const std::string filter = "udp dst port " + std::to_string(ntohs(to.sin_port));
        if (std::freopen(log.c_str(), "w", stderr) == nullptr) _exit(126);
        execlp("dumpcap", "dumpcap", "-q", "-i", "lo", "-f", filter.c_str(), "-c", "5", "-a", "duration:60", "-w",
               out.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    // Send until dumpcap has its five packets: it may start capturing late.
    int status = 0;
    for (int i = 0; i < 3000 && waitpid(dumpcap, &status, WNOHANG) == 0; ++i) {
        const std::string payload = "tinypcapng " + std::to_string(i);
        sendto(udp, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
        usleep(20000);
    }
    if (waitpid(dumpcap, &status, WNOHANG) == 0) {
        kill(dumpcap, SIGKILL);
        waitpid(dumpcap, &status, 0);
    }
    close(udp);
    const Bytes messages = read_file(log);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << std::string(messages.begin(), messages.end());
    const FileShape shape = walk_file(read_file(out));
    EXPECT_TRUE(shape.stops_early) << "the file ends with an Interface Statistics Block";
    expect_library_reads_like_tshark(out, 5);
    record_interop("dumpcap -i lo (live, ends with an Interface Statistics Block)", "tinypcapng", 5,
                   kComparedWithTshark + std::string(", read ends with 0 at that block"));
}

} // namespace
