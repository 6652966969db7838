// SPDX-License-Identifier: BSD-2-Clause
// Files written by other tools (editcap, tshark, text2pcap, scapy, dumpcap),
// and files crafted at other timestamp resolutions, read by the library and
// compared with tshark's view of the same file.
//
// The library reads a subset: it delivers every packet up to the first block
// of another type. So the expected packets are tshark's up to that block,
// each at tshark's time cut to the microsecond.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <ctime>
#include <limits>
#include <optional>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "support/capture_builder.h"
#include "support/network_namespace.h"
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
    EXPECT_EQ(shape.packet_resolutions[0], 9) << "text2pcap writes nanoseconds";
    expect_library_reads_like_tshark(out, 3);
    record_interop("text2pcap -F pcapng (nanosecond if_tsresol)", "tinypcapng", 3, kComparedWithTshark);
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

// A live capture by dumpcap on one end of a veth pair in a network namespace
// of the test's own: its if_tsresol is nanoseconds and it ends the file with
// an Interface Statistics Block, where the library's read ends with 0 after
// every packet.
TEST(ReadsDumpcapFiles, LiveCaptureInANetworkNamespace) {
    REQUIRE_ROOT();
    REQUIRE_TOOL("tshark");
    REQUIRE_TOOL("dumpcap");
    REQUIRE_TOOL("ip");
    ASSERT_NO_FATAL_FAILURE(enter_network_namespace());
    const std::string sender = interface_name("tda"), receiver = interface_name("tdb");
    ASSERT_NO_FATAL_FAILURE(add_veth_pair(sender, receiver));
    ScratchDir dir;
    const std::string out = dir.path("live.pcapng"), log = dir.path("dumpcap.log");
    const std::time_t started = std::time(nullptr);
    const pid_t dumpcap = fork();
    ASSERT_GE(dumpcap, 0);
    if (dumpcap == 0) {
        if (std::freopen(log.c_str(), "w", stderr) == nullptr) _exit(126);
        execlp("dumpcap", "dumpcap", "-q", "-i", receiver.c_str(), "-f", "ether proto 0x88b5", "-c", "5", "-a",
               "duration:60", "-w", out.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    // Send until dumpcap has its five frames: it may start capturing late.
    // At most 3000 frames, one per 20 ms.
    int status = 0;
    for (std::uint32_t i = 0; i < 3000 && waitpid(dumpcap, &status, WNOHANG) == 0; ++i) {
        send_frame(sender, test_frame(i, 60 + i % 200));
        usleep(20000);
    }
    if (waitpid(dumpcap, &status, WNOHANG) == 0) {
        kill(dumpcap, SIGKILL);
        waitpid(dumpcap, &status, 0);
    }
    const Bytes messages = read_file(log);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << std::string(messages.begin(), messages.end());
    const FileShape shape = walk_file(read_file(out));
    EXPECT_TRUE(shape.stops_early) << "the file ends with an Interface Statistics Block";
    EXPECT_EQ(shape.packet_resolutions, std::vector<int>(5, 9)) << "dumpcap writes nanoseconds";
    expect_library_reads_like_tshark(out, 5);
    // tshark and the library agreeing is not enough: both could be wrong.
    std::vector<Delivered> delivered;
    pcapng_file_read(out.c_str(), collect_packet, &delivered);
    for (const Delivered &d : delivered) {
        EXPECT_GE(static_cast<std::time_t>(d.ts_sec), started);
        EXPECT_LE(static_cast<std::time_t>(d.ts_sec), std::time(nullptr));
    }
    record_interop("dumpcap on a veth (live, nanoseconds, ends with an Interface Statistics Block)", "tinypcapng", 5,
                   kComparedWithTshark + std::string(", read ends with 0 at that block"));
}

// Crafted files at resolutions other writers use, with and without an
// offset, a negative one included: tshark's times, cut to the microsecond.
// Only resolutions that tshark converts exactly: it multiplies the remainder
// by 10^9 in 64 bits, which overflows for units finer than about 10^-10 or
// 2^-34 (the reader's own cases test those).
// One case per resolution, so that they run side by side.
struct CraftedResolution {
    std::uint8_t tsresol;
    std::optional<std::int64_t> tsoffset;
    std::vector<std::uint64_t> counts;
};
constexpr std::uint64_t kMaxCount = ~0ull;
const CraftedResolution kCraftedResolutions[] = {
    {9, std::nullopt, {1700000000123456789ull, 1700000000999999999ull, kMaxCount}},
    {3, std::nullopt, {1700000000123ull, kMaxCount}},
    {0, std::nullopt, {1700000000ull, 0xFFFFFFFFull}},
    {0x80 | 10, std::nullopt, {(1700000000ull << 10) | 1023, 1ull << 20}},
    {0x80 | 20, std::nullopt, {(1700000000ull << 20) | 12345, kMaxCount}},
    {0x80 | 30, int64_t{3600}, {(1700000000ull << 30) | 0x3FFFFFFF, kMaxCount}},
    {6, int64_t{1700000000}, {1000001, 999999}},
    {9, int64_t{-1700000000}, {1000000001ull, 1800000000123456789ull, 5}},
    {6, std::numeric_limits<std::int64_t>::min(), {kMaxCount, 0}},
    {0x80 | 0, int64_t{-1}, {0, 1700000000}},
};

class ReadsCraftedResolutions : public testing::TestWithParam<CraftedResolution> {};

TEST_P(ReadsCraftedResolutions, AsTsharkDoes) {
    REQUIRE_TOOL("tshark");
    const CraftedResolution &r = GetParam();
    ScratchDir dir;
    SCOPED_TRACE(testing::Message() << "if_tsresol " << int{r.tsresol} << " if_tsoffset "
                                    << (r.tsoffset ? std::to_string(*r.tsoffset) : "none"));
    Bytes options = option(2, "crafted");
    options = concat({options, option(9, Bytes{r.tsresol})});
    if (r.tsoffset) options = concat({options, option(14, ByteBuilder().u64(static_cast<std::uint64_t>(*r.tsoffset)).bytes())});
    Bytes file = concat({section_header_block(), interface_block(1, concat({options, end_of_options()}))});
    for (std::uint64_t count : r.counts) file = concat({file, packet_block(0, count, test_frame(1), 60, {})});
    const std::string path = dir.path("crafted.pcapng");
    write_file(path, file);
    expect_library_reads_like_tshark(path, r.counts.size());
}

INSTANTIATE_TEST_SUITE_P(EachResolution, ReadsCraftedResolutions, testing::ValuesIn(kCraftedResolutions));

} // namespace
