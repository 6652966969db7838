// SPDX-License-Identifier: BSD-2-Clause
// Files the library writes, as tshark, libpcap and scapy read them.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#if TINYPCAPNG_HAVE_LIBPCAP
#include <pcap/pcap.h>
#endif

#include "support/peer_tools.h"
#include "support/test_support.h"
#include "tinypcapng.h"

using namespace test_support;

namespace {

struct WrittenPacket {
    int section;
    std::uint32_t interface_id;
    std::int32_t ts_sec, ts_usec;
    std::uint32_t captured, original, direction;
};

// Two sections. libpcap wants one link type and snap length for every
// interface of a file, so all interfaces share them. The second section
// declares its interfaces again, as a host starting a new section does;
// tshark 4.0 numbers interfaces across sections, so declaring the same names
// in the same order keeps its view comparable.
const char *const kInterfaceNames[] = {"eth0", "wlan0", "veth-long-name-1"};
const WrittenPacket kPackets[] = {
    {0, 0, 1700000000, 123456, 60, 60, 1},  {0, 1, 1700000000, 999999, 61, 1514, 2},
    {0, 2, 1700000001, 0, 1500, 1500, 0},   {0, 0, 1700000001, 1, 0, 0, 1},
    {1, 1, 1700000002, 500000, 3, 3, 2},    {1, 0, 1700000003, 42, 1514, 9000, 0},
    {1, 2, 0, 0, 64, 64, 1},
};
const std::uint32_t kLinkType = 1; // Ethernet
const std::uint32_t kSnapLength = 262144;

std::vector<std::uint8_t> packet_bytes(std::size_t index, std::uint32_t length) {
    std::vector<std::uint8_t> bytes(length);
    for (std::uint32_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>(index * 31 + i);
    return bytes;
}

std::string write_sample(const ScratchDir &dir) {
    const std::string path = dir.path("sample.pcapng");
    pcapng_file_handle *handle = pcapng_file_open(path.c_str(), 0);
    EXPECT_NE(handle, nullptr);
    int section = -1;
    for (std::size_t i = 0; i < std::size(kPackets); ++i) {
        const WrittenPacket &p = kPackets[i];
        if (p.section != section) {
            section = p.section;
            EXPECT_EQ(pcapng_write_section_block(handle), 1);
            for (const char *name : kInterfaceNames)
                EXPECT_EQ(pcapng_write_interface_block(handle, name, kLinkType, kSnapLength), 0);
        }
        const auto bytes = packet_bytes(i, p.captured);
        const pcapng_packet_header header = {p.ts_sec, p.ts_usec, p.captured, p.original};
        const std::uint8_t empty = 0;
        EXPECT_EQ(pcapng_write_enhanced_packet_block(handle, bytes.empty() ? &empty : bytes.data(), &header,
                                                     p.direction, p.interface_id),
                  0);
    }
    pcapng_file_close(handle);
    return path;
}

TEST(ToolReadsWrittenFile, TsharkSeesTheSamePackets) {
    REQUIRE_TOOL("tshark");
    ScratchDir dir;
    const std::string path = write_sample(dir);
    int status = -1;
    const std::string out = test_support::run_command(
        "tshark -r '" + path +
            "' -T fields -E separator=, -e frame.len -e frame.cap_len -e frame.time_epoch"
            " -e frame.interface_name -e frame.packet_flags_direction 2>/dev/null",
        &status);
    ASSERT_EQ(status, 0) << out;

    std::ostringstream expected;
    for (const WrittenPacket &p : kPackets) {
        char time[64];
        std::snprintf(time, sizeof time, "%d.%06d000", p.ts_sec, p.ts_usec);
        char flags[16];
        std::snprintf(flags, sizeof flags, "0x%08x", p.direction);
        expected << p.original << ',' << p.captured << ',' << time << ',' << kInterfaceNames[p.interface_id]
                 << ',' << flags << '\n';
    }
    EXPECT_EQ(out, expected.str());
    const std::vector<ToolPacket> tool = tshark_packets(path);
    ASSERT_EQ(tool.size(), std::size(kPackets));
    for (std::size_t i = 0; i < tool.size(); ++i) EXPECT_EQ(tool[i].data, packet_bytes(i, kPackets[i].captured)) << i;
    record_interop("tinypcapng", "tshark", std::size(kPackets), "bytes, lengths, timestamps, interface names, directions");
}

TEST(ToolReadsWrittenFile, LibpcapSeesTheSamePackets) {
#if TINYPCAPNG_HAVE_LIBPCAP
    ScratchDir dir;
    const std::string path = write_sample(dir);
    char error[PCAP_ERRBUF_SIZE] = "";
    pcap_t *pcap = pcap_open_offline_with_tstamp_precision(path.c_str(), PCAP_TSTAMP_PRECISION_MICRO, error);
    ASSERT_NE(pcap, nullptr) << error;
    EXPECT_EQ(pcap_datalink(pcap), static_cast<int>(kLinkType));
    EXPECT_EQ(pcap_snapshot(pcap), static_cast<int>(kSnapLength));
    std::size_t index = 0;
    pcap_pkthdr *header = nullptr;
    const u_char *data = nullptr;
    int rc;
    while ((rc = pcap_next_ex(pcap, &header, &data)) == 1) {
        ASSERT_LT(index, std::size(kPackets));
        const WrittenPacket &p = kPackets[index];
        SCOPED_TRACE(index);
        EXPECT_EQ(header->ts.tv_sec, p.ts_sec);
        EXPECT_EQ(header->ts.tv_usec, p.ts_usec);
        EXPECT_EQ(header->caplen, p.captured);
        EXPECT_EQ(header->len, p.original);
        EXPECT_EQ(std::vector<std::uint8_t>(data, data + header->caplen), packet_bytes(index, p.captured));
        ++index;
    }
    EXPECT_EQ(rc, PCAP_ERROR_BREAK) << pcap_geterr(pcap); // end of file, no error
    EXPECT_EQ(index, std::size(kPackets));
    pcap_close(pcap);
    record_interop("tinypcapng", "libpcap (pcap_next_ex)", std::size(kPackets),
                   "bytes, lengths, timestamps, link type, snap length");
#else
    if (test_support::running_in_ci()) FAIL() << "built without libpcap";
    GTEST_SKIP() << "built without libpcap (install libpcap-dev)";
#endif
}

// scapy's pcapng reader gives per packet the link type, the timestamp words
// with their resolution, the original length and the bytes; it does not
// report interface names or directions.
TEST(ToolReadsWrittenFile, ScapySeesTheSamePackets) {
    ScratchDir dir;
    const std::string path = write_sample(dir);
    int status = -1;
    run_command(python() + " -c 'import scapy.all' >/dev/null 2>&1", &status);
    if (status != 0) {
        if (running_in_ci()) FAIL() << "scapy is not installed";
        GTEST_SKIP() << "scapy is not installed";
    }
    const std::string script_path = dir.path("read.py");
    std::ofstream(script_path) << "import sys\n"
                                  "from scapy.utils import RawPcapNgReader\n"
                                  "for data, m in RawPcapNgReader(sys.argv[1]):\n"
                                  "    print(m.linktype, m.tsresol, (m.tshigh << 32) | m.tslow, m.wirelen, len(data), data.hex())\n";
    const std::string out = run_command(python() + " " + quote(script_path) + " " + quote(path) + " 2>&1", &status);
    ASSERT_EQ(status, 0) << out;
    std::ostringstream expected;
    for (std::size_t i = 0; i < std::size(kPackets); ++i) {
        const WrittenPacket &p = kPackets[i];
        const std::int64_t timestamp = std::int64_t{p.ts_sec} * 1000000 + p.ts_usec;
        std::string hex;
        for (std::uint8_t byte : packet_bytes(i, p.captured)) {
            char digits[3];
            std::snprintf(digits, sizeof digits, "%02x", byte);
            hex += digits;
        }
        expected << kLinkType << " 1000000 " << timestamp << ' ' << p.original << ' ' << p.captured << ' ' << hex << '\n';
    }
    EXPECT_EQ(out, expected.str());
    record_interop("tinypcapng", "scapy (RawPcapNgReader)", std::size(kPackets),
                   "bytes, lengths, timestamps, link type");
}

} // namespace
