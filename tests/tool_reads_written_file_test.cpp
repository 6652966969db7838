// SPDX-License-Identifier: BSD-2-Clause
// Files the library writes, as tshark, libpcap and scapy read them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/peer_tools.h"
#include "support/sample_capture.h"
#include "support/sample_capture_checks.h"
#include "support/test_support.h"
#include "tinypcapng.h"

using namespace test_support;

namespace {

namespace sample = sample_capture;

// The sample capture: two sections, each declaring the same interfaces (see
// sample_capture.h for why), packets of many lengths and directions.
std::string write_sample(const ScratchDir &dir) {
    const std::string path = dir.path("sample.pcapng");
    EXPECT_TRUE(sample::write(path.c_str()));
    return path;
}

TEST(ToolReadsWrittenFile, TsharkSeesTheSamePackets) {
    REQUIRE_TOOL("tshark");
    ScratchDir dir;
    sample::expect_tshark_reads(write_sample(dir));
    record_interop("tinypcapng", "tshark", std::size(sample::kPackets),
                   "bytes, lengths, timestamps, interface names, directions");
}

TEST(ToolReadsWrittenFile, LibpcapSeesTheSamePackets) {
    ScratchDir dir;
    if (!sample::expect_libpcap_reads(write_sample(dir))) return;
    record_interop("tinypcapng", "libpcap (pcap_next_ex)", std::size(sample::kPackets),
                   "bytes, lengths, timestamps, link type, snap length");
}

// scapy's pcapng reader gives per packet the link type, the timestamp words
// with their resolution, the original length and the bytes, at most the
// first 65535 of them; it does not report interface names or directions.
TEST(ToolReadsWrittenFile, ScapySeesTheSamePackets) {
    ScratchDir dir;
    const std::string path = write_sample(dir);
    REQUIRE_INSTALLED(have_scapy(), "scapy");
    const std::string script_path = dir.path("read.py");
    std::ofstream(script_path) << "import sys\n"
                                  "from scapy.utils import RawPcapNgReader\n"
                                  "for data, m in RawPcapNgReader(sys.argv[1]):\n"
                                  "    print(m.linktype, m.tsresol, (m.tshigh << 32) | m.tslow, m.wirelen, len(data), data.hex())\n";
    int status = -1;
    const std::string out = run_command(python() + " " + quote(script_path) + " " + quote(path) + " 2>&1", &status);
    ASSERT_EQ(status, 0) << out;
    constexpr std::size_t kScapyMaxBytes = 65535;
    std::istringstream lines(out);
    std::string line;
    std::size_t i = 0;
    for (; std::getline(lines, line) && i < std::size(sample::kPackets); ++i) {
        const sample::Packet &p = sample::kPackets[i];
        const std::int64_t timestamp = std::int64_t{p.ts_sec} * 1000000 + p.ts_usec;
        Bytes data = sample::packet_data(i);
        if (data.size() > kScapyMaxBytes) data.resize(kScapyMaxBytes);
        std::string hex = to_hex(data);
        hex.erase(std::remove(hex.begin(), hex.end(), ' '), hex.end());
        std::ostringstream expected;
        expected << sample::kLinkType << " 1000000 " << timestamp << ' ' << p.original << ' ' << data.size() << ' ' << hex;
        EXPECT_EQ(line, expected.str()) << "packet " << i;
    }
    EXPECT_EQ(i, std::size(sample::kPackets));
    EXPECT_FALSE(std::getline(lines, line)) << "more packets than written: " << line.substr(0, 80);
    record_interop("tinypcapng", "scapy (RawPcapNgReader)", std::size(sample::kPackets),
                   "bytes (scapy gives at most 65535 of a packet), lengths, timestamps, link type");
}

} // namespace
