// SPDX-License-Identifier: BSD-2-Clause
#include "support/peer_tools.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "support/capture_builder.h"

namespace test_support {

// Runs other capture tools through the shell and turns what they print into values that can be
// compared with the library's. The main path is expect_library_reads_like_tshark: walk_file counts
// the packets before the first foreign block, tshark_packets gives tshark's view, and the packets
// the library delivers are compared with it one by one, their times converted by record_time. The
// remaining helpers look for tools, have tcpdump compile a filter, or log a test's outcome.
std::string python() { return have_tool("/usr/bin/python3") ? "/usr/bin/python3" : "python3"; }

// Makes one shell word of a path or filter expression that has no single quote of its own, so its
// spaces, parentheses and $ reach the tool unchanged.
std::string quote(const std::string &s) { return "'" + s + "'"; }

bool have_scapy() {
    int status = -1;
    run_command(python() + " -c 'import scapy.all' >/dev/null 2>&1", &status);
    return status == 0;
}

void run_or_fail(const std::string &command) {
    int status = -1;
    const std::string out = run_command(command + " 2>&1", &status);
    ASSERT_EQ(status, 0) << command << "\n" << out;
}

std::string tcpdump_program(const std::string &dir, std::uint32_t link_type, const std::string &expression) {
    const std::string path = dir + "/linktype-" + std::to_string(link_type) + ".pcap";
    // tcpdump takes the link type from the file's header, so no live interface is needed. The type
    // is also in the file name, which keeps programs for different types apart in one dir.
    write_file(path, pcap_file({}, false, link_type, 262144));
    int status = -1;
    std::string text = run_command("tcpdump -r " + quote(path) + " -ddd " + quote(expression) + " 2>/dev/null", &status);
    return status == 0 ? text : std::string();
}

// tshark's packets: fields in one pass, raw bytes from its JSON in another.
std::vector<ToolPacket> tshark_packets(const std::string &path) {
    int status = -1;
    const std::string fields = run_command(
        "tshark -r " + quote(path) +
            " -T fields -E separator=/t -e frame.time_epoch -e frame.len -e frame.cap_len -e frame.interface_name"
            " 2>/dev/null",
        &status);
    // The function returns a value, so this failure is recorded without ending the test, and
    // parsing goes on with whatever was printed.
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
        // std::stoul throws on an empty column, so a line without lengths ends the test with an
        // exception and does not pass as zero.
        p.length = static_cast<std::uint32_t>(std::stoul(length));
        p.captured = static_cast<std::uint32_t>(std::stoul(captured));
        packets.push_back(p);
    }
    const std::string json = run_command("tshark -r " + quote(path) + " -T json -x 2>/dev/null");
    std::istringstream json_lines(json);
    // Every packet opens with "_index"; an empty one has no frame_raw.
    std::size_t index = 0;
    while (std::getline(json_lines, line)) {
        // index counts packets from 1, so the current one is packets[index - 1]. Counting here,
        // not at frame_raw, keeps later bytes with their own packet when an empty one comes
        // between.
        if (line.find("\"_index\":") != std::string::npos) ++index;
        if (line.find("\"frame_raw\": [") == std::string::npos) continue;
        // The hex string stands on the line after the opening bracket, between the first and last
        // quote.
        std::getline(json_lines, line);
        const std::size_t open = line.find('"'), close = line.rfind('"');
        // More JSON objects than field lines must not write past the vector; the mismatch is
        // reported after the loop.
        if (index >= 1 && index <= packets.size() && open != std::string::npos && close > open)
            packets[index - 1].data = from_hex(line.substr(open + 1, close - open - 1));
    }
    EXPECT_EQ(index, packets.size()) << "one JSON object per packet";
    return packets;
}

// Reads the file as little-endian only. A foreign block type sets stops_early, but a length below
// 12 or past the end of the file stops the walk without setting it.
FileShape walk_file(const Bytes &file) {
    FileShape shape;
    std::vector<int> resolutions; // per interface of the current section
    const auto u16 = [&](std::size_t at) { return static_cast<std::uint32_t>(file[at] | file[at + 1] << 8); };
    const auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
    std::size_t at = 0;
    // 12 bytes is the smallest block: type, length and the length repeated at the end.
    while (at + 12 <= file.size()) {
        const std::uint32_t type = u32(at), length = u32(at + 4);
        if (length < 12 || at + length > file.size()) break;
        if (type == kShbType) {
            // Interface ids start again from 0 in each section.
            resolutions.clear();
        } else if (type == kIdbType) {
            // Without an if_tsresol option the resolution is 6, microseconds.
            int resolution = 6;
            // Options begin after the 8-byte block header and 8 bytes of link type, reserved field
            // and snap length, and end before the trailing 4-byte length.
            for (std::size_t o = at + 16; o + 4 <= at + length - 4;) {
                const std::uint32_t code = u16(o), value_length = u16(o + 2);
                if (code == 0) break;
                if (code == 9 && value_length == 1) resolution = file[o + 4];
                // Values are padded to four bytes: a one-byte value advances 4 + 4 = 8, an empty
                // one 4.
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

RecordTime record_time(const std::string &time) {
    const std::size_t dot = time.find('.');
    // The seconds may be negative (a negative if_tsoffset); the fraction
    // follows them unsigned.
    const auto seconds = static_cast<std::uint64_t>(std::stoll(time.substr(0, dot)));
    std::string fraction = dot == std::string::npos ? "" : time.substr(dot + 1);
    // Cuts or pads to six digits: "000001999" becomes "000001", so 1, and "5" becomes "500000".
    // With "-1.250000000" the seconds become 4294967295 and the fraction 250000.
    fraction.resize(6, '0');
    return {static_cast<std::uint32_t>(seconds), static_cast<std::uint32_t>(std::stoul(fraction))};
}

void expect_library_reads_like_tshark(const std::string &path, std::size_t expected_packets) {
    const FileShape shape = walk_file(read_file(path));
    const std::vector<ToolPacket> tool = tshark_packets(path);
    // tshark goes on past a foreign block, so it may list more packets than the walk found. Fewer
    // would make tool[i] in the loop below run out of range.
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
        const RecordTime time = record_time(tool[i].time);
        EXPECT_EQ(d.ts_sec, time.ts_sec);
        EXPECT_EQ(d.ts_usec, time.ts_usec);
        // When the library gives no name, tshark must show none either, as "unknown" or an empty
        // column.
        if (d.interface_name) {
            EXPECT_EQ(*d.interface_name, tool[i].interface_name);
        } else {
            EXPECT_TRUE(tool[i].interface_name == "unknown" || tool[i].interface_name.empty()) << tool[i].interface_name;
        }
        EXPECT_EQ(d.link_type, 1u) << "Ethernet";
    }
}

void record_interop(const std::string &writer, const std::string &reader, std::size_t packets,
                    const std::string &compared) {
    const char *path = std::getenv("TINYPCAPNG_INTEROP_RESULTS");
    // An empty variable counts as unset.
    if (path == nullptr || *path == '\0') return;
    // Append mode keeps the rows other tests have already written.
    std::ofstream(path, std::ios::app) << writer << '\t' << reader << '\t' << packets << '\t' << compared << '\t'
                                       << (::testing::Test::HasFailure() ? "FAIL" : "pass") << '\n';
}

} // namespace test_support
