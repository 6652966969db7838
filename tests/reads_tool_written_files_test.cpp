// Files written by other tools (editcap, tshark, text2pcap, scapy), read by
// the library and compared with tshark's view of the same file.
//
// The library reads a subset: it delivers every packet up to the first block
// of another type, and takes every timestamp count as microseconds. So the
// expected packets are tshark's up to that block, with tshark's time turned
// back into the count stored in the file (at the interface's if_tsresol) and
// split as microseconds.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/capture_builder.h"
#include "support/test_support.h"
#include "tinypcapng.h"

using namespace test_support;

namespace {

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

std::string python() { return have_tool("/usr/bin/python3") ? "/usr/bin/python3" : "python3"; }

std::string quote(const std::string &s) { return "'" + s + "'"; }

void run_or_fail(const std::string &command) {
    int status = -1;
    const std::string out = run_command(command + " 2>&1", &status);
    ASSERT_EQ(status, 0) << command << "\n" << out;
}

struct ToolPacket {
    std::string time;      // tshark's frame.time_epoch: seconds '.' nine digits
    std::uint32_t length;  // frame.len
    std::uint32_t captured; // frame.cap_len
    std::string interface_name;
    Bytes data;
};

// tshark's packets: fields in one pass, raw bytes from its JSON in another.
std::vector<ToolPacket> tshark_packets(const std::string &path) {
    int status = -1;
    const std::string fields = run_command(
        "tshark -r " + quote(path) +
            " -T fields -E separator=/t -e frame.time_epoch -e frame.len -e frame.cap_len -e frame.interface_name"
            " 2>/dev/null",
        &status);
    EXPECT_EQ(status, 0);
    std::vector<ToolPacket> packets;
    std::istringstream lines(fields);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream columns(line);
        ToolPacket p;
        std::string length, captured;
        std::getline(columns, p.time, '\t');
        std::getline(columns, length, '\t');
        std::getline(columns, captured, '\t');
        std::getline(columns, p.interface_name, '\t');
        p.length = static_cast<std::uint32_t>(std::stoul(length));
        p.captured = static_cast<std::uint32_t>(std::stoul(captured));
        packets.push_back(p);
    }
    const std::string json = run_command("tshark -r " + quote(path) + " -T json -x 2>/dev/null");
    std::istringstream json_lines(json);
    std::size_t index = 0;
    while (std::getline(json_lines, line)) {
        if (line.find("\"frame_raw\": [") == std::string::npos) continue;
        std::getline(json_lines, line);
        const std::size_t open = line.find('"'), close = line.rfind('"');
        if (index < packets.size() && open != std::string::npos && close > open)
            packets[index].data = from_hex(line.substr(open + 1, close - open - 1));
        ++index;
    }
    EXPECT_EQ(index, packets.size()) << "one frame_raw per packet";
    return packets;
}

// What the file holds, walked independently of the library: for each packet
// before the first block of another type, its interface's if_tsresol.
struct FileShape {
    std::vector<int> packet_resolutions;
    bool stops_early = false; // a block outside the subset ends the read
};

FileShape walk_file(const Bytes &file) {
    FileShape shape;
    std::vector<int> resolutions; // per interface of the current section
    const auto u16 = [&](std::size_t at) { return static_cast<std::uint32_t>(file[at] | file[at + 1] << 8); };
    const auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
    std::size_t at = 0;
    while (at + 12 <= file.size()) {
        const std::uint32_t type = u32(at), length = u32(at + 4);
        if (length < 12 || at + length > file.size()) break;
        if (type == kShbType) {
            resolutions.clear();
        } else if (type == kIdbType) {
            int resolution = 6;
            for (std::size_t o = at + 16; o + 4 <= at + length - 4;) {
                const std::uint32_t code = u16(o), value_length = u16(o + 2);
                if (code == 0) break;
                if (code == 9 && value_length == 1) resolution = file[o + 4];
                o += 4 + ((value_length + 3) & ~3u);
            }
            resolutions.push_back(resolution);
        } else if (type == kEpbType) {
            const std::uint32_t id = u32(at + 8);
            shape.packet_resolutions.push_back(id < resolutions.size() ? resolutions[id] : 6);
        } else {
            shape.stops_early = true;
            break;
        }
        at += length;
    }
    return shape;
}

// tshark's decimal time as the count of 10^-resolution seconds it came from.
std::uint64_t stored_count(const std::string &time, int resolution) {
    const std::size_t dot = time.find('.');
    std::uint64_t count = std::stoull(time.substr(0, dot));
    std::string fraction = dot == std::string::npos ? "" : time.substr(dot + 1);
    fraction.resize(static_cast<std::size_t>(resolution), '0');
    for (char digit : fraction) count = count * 10 + static_cast<std::uint64_t>(digit - '0');
    return count;
}

void expect_library_reads_like_tshark(const std::string &path, std::size_t expected_packets) {
    const FileShape shape = walk_file(read_file(path));
    const std::vector<ToolPacket> tool = tshark_packets(path);
    ASSERT_LE(shape.packet_resolutions.size(), tool.size());
    ASSERT_EQ(shape.packet_resolutions.size(), expected_packets) << "packets before any foreign block";

    std::vector<Delivered> delivered;
    EXPECT_EQ(pcapng_file_read(path.c_str(), collect_packet, &delivered), 0);
    ASSERT_EQ(delivered.size(), expected_packets);
    for (std::size_t i = 0; i < delivered.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "packet " << i << " at " << tool[i].time);
        const Delivered &d = delivered[i];
        EXPECT_EQ(d.original_length, tool[i].length);
        EXPECT_EQ(d.captured_length, tool[i].captured);
        EXPECT_EQ(to_hex(d.data), to_hex(tool[i].data));
        const std::uint64_t count = stored_count(tool[i].time, shape.packet_resolutions[i]);
        EXPECT_EQ(d.ts_sec, static_cast<std::uint32_t>(count / 1000000));
        EXPECT_EQ(d.ts_usec, count % 1000000);
        if (d.interface_name) {
            EXPECT_EQ(*d.interface_name, tool[i].interface_name);
        } else {
            EXPECT_TRUE(tool[i].interface_name == "unknown" || tool[i].interface_name.empty()) << tool[i].interface_name;
        }
        EXPECT_EQ(d.link_type, 1u) << "Ethernet";
    }
}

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

TEST_F(ReadsToolWrittenFiles, EditcapFromPcap) {
    const std::string out = path("editcap.pcapng");
    run_or_fail("editcap -F pcapng " + quote(pcap_) + " " + quote(out));
    expect_library_reads_like_tshark(out, 3);
}

TEST_F(ReadsToolWrittenFiles, TsharkFromPcap) {
    const std::string out = path("tshark.pcapng");
    run_or_fail("tshark -r " + quote(pcap_) + " -F pcapng -w " + quote(out));
    expect_library_reads_like_tshark(out, 3);
}

TEST_F(ReadsToolWrittenFiles, Text2pcapNanosecondPcapng) {
    const std::string out = path("text2pcap.pcapng");
    run_or_fail("TZ=UTC text2pcap -q -F pcapng -t '%Y-%m-%d %H:%M:%S.' " + quote(dump_) + " " + quote(out));
    const FileShape shape = walk_file(read_file(out));
    ASSERT_FALSE(shape.packet_resolutions.empty());
    EXPECT_EQ(shape.packet_resolutions[0], 9) << "text2pcap writes nanoseconds; read as microseconds";
    expect_library_reads_like_tshark(out, 3);
}

TEST_F(ReadsToolWrittenFiles, EditcapWithPacketComments) {
    const std::string out = path("comments.pcapng");
    run_or_fail("editcap -F pcapng -a '1:a first comment' -a '3:another one' " + quote(pcap_) + " " + quote(out));
    expect_library_reads_like_tshark(out, 3);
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
}

TEST(ReadsScapyFiles, Wrpcapng) {
    REQUIRE_TOOL("tshark");
    int status = -1;
    run_command(python() + " -c 'import scapy.all' >/dev/null 2>&1", &status);
    if (status != 0) {
        if (running_in_ci()) FAIL() << "scapy is not installed";
        GTEST_SKIP() << "scapy is not installed";
    }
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
}

} // namespace
