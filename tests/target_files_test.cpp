// SPDX-License-Identifier: BSD-2-Clause
// A sample capture written by the library on another target (a cross build,
// run under emulation): it must hold exactly the bytes this host writes, and
// tshark, libpcap and this host's reader must find the packets that were
// written in it.
//
//   target_files_test FILE     (FILE: written by write_sample_capture)

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#if TINYPCAPNG_HAVE_LIBPCAP
#include <pcap/pcap.h>
#endif

#include "support/capture_builder.h"
#include "support/sample_capture.h"
#include "support/test_support.h"
#include "tinypcapng.h"

using namespace test_support;
namespace sample = sample_capture;

namespace {

std::string target_file; // from the command line

Bytes read_target_file() {
    EXPECT_FALSE(target_file.empty()) << "usage: target_files_test FILE";
    EXPECT_GE(file_length(target_file), 0) << target_file << " is missing";
    return read_file(target_file);
}

TEST(TargetFile, HoldsTheBytesThisHostWrites) {
    const Bytes target = read_target_file();
    ScratchDir dir;
    const std::string host_path = dir.path("host.pcapng");
    ASSERT_TRUE(sample::write(host_path.c_str()));
    const Bytes host = read_file(host_path);
    std::size_t first_difference = 0;
    while (first_difference < host.size() && first_difference < target.size() &&
           host[first_difference] == target[first_difference])
        ++first_difference;
    EXPECT_EQ(target.size(), host.size());
    EXPECT_EQ(first_difference, host.size()) << "the files differ from byte " << first_difference;
}

TEST(TargetFile, ThisHostReadsThePacketsBack) {
    read_target_file();
    std::vector<Delivered> delivered;
    ASSERT_EQ(pcapng_file_read(target_file.c_str(), collect_packet, &delivered), 0);
    ASSERT_EQ(delivered.size(), std::size(sample::kPackets));
    for (std::size_t i = 0; i < delivered.size(); ++i) {
        SCOPED_TRACE(i);
        const sample::Packet &p = sample::kPackets[i];
        EXPECT_EQ(delivered[i].interface_name, std::optional<std::string>(sample::kInterfaceNames[p.interface_id]));
        EXPECT_EQ(delivered[i].link_type, sample::kLinkType);
        EXPECT_EQ(delivered[i].ts_sec, static_cast<std::uint32_t>(p.ts_sec));
        EXPECT_EQ(delivered[i].ts_usec, static_cast<std::uint32_t>(p.ts_usec));
        EXPECT_EQ(delivered[i].original_length, p.original);
        EXPECT_EQ(delivered[i].flags, p.direction);
        EXPECT_TRUE(delivered[i].data == sample::packet_data(i));
    }
}

TEST(TargetFile, TsharkReadsTheWrittenPackets) {
    REQUIRE_TOOL("tshark");
    read_target_file();
    int status = -1;
    const std::string out = run_command("tshark -r '" + target_file +
                                            "' -T fields -E separator=, -e frame.len -e frame.cap_len"
                                            " -e frame.time_epoch -e frame.interface_name"
                                            " -e frame.packet_flags_direction 2>/dev/null",
                                        &status);
    ASSERT_EQ(status, 0) << out;
    std::ostringstream expected;
    for (const sample::Packet &p : sample::kPackets) {
        char line[160];
        std::snprintf(line, sizeof line, "%u,%u,%d.%06d000,%s,0x%08x\n", p.original, p.captured, p.ts_sec,
                      p.ts_usec, sample::kInterfaceNames[p.interface_id], p.direction);
        expected << line;
    }
    EXPECT_EQ(out, expected.str());
}

TEST(TargetFile, LibpcapReadsTheWrittenPackets) {
#if TINYPCAPNG_HAVE_LIBPCAP
    read_target_file();
    char error[PCAP_ERRBUF_SIZE] = "";
    pcap_t *pcap = pcap_open_offline_with_tstamp_precision(target_file.c_str(), PCAP_TSTAMP_PRECISION_MICRO, error);
    ASSERT_NE(pcap, nullptr) << error;
    EXPECT_EQ(pcap_datalink(pcap), static_cast<int>(sample::kLinkType));
    EXPECT_EQ(pcap_snapshot(pcap), static_cast<int>(sample::kSnapLength));
    std::size_t index = 0;
    pcap_pkthdr *header = nullptr;
    const u_char *data = nullptr;
    int rc;
    while ((rc = pcap_next_ex(pcap, &header, &data)) == 1 && index < std::size(sample::kPackets)) {
        SCOPED_TRACE(index);
        const sample::Packet &p = sample::kPackets[index];
        EXPECT_EQ(header->ts.tv_sec, p.ts_sec);
        EXPECT_EQ(header->ts.tv_usec, p.ts_usec);
        EXPECT_EQ(header->caplen, p.captured);
        EXPECT_EQ(header->len, p.original);
        EXPECT_TRUE(Bytes(data, data + header->caplen) == sample::packet_data(index));
        ++index;
    }
    EXPECT_EQ(rc, PCAP_ERROR_BREAK) << pcap_geterr(pcap); // the end of the file, no error
    EXPECT_EQ(index, std::size(sample::kPackets));
    pcap_close(pcap);
#else
    if (running_in_ci()) FAIL() << "built without libpcap";
    GTEST_SKIP() << "built without libpcap (install libpcap-dev)";
#endif
}

} // namespace

int main(int argc, char **argv) {
    testing::InitGoogleTest(&argc, argv);
    if (argc > 1) target_file = argv[1];
    return RUN_ALL_TESTS();
}
