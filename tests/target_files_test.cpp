// SPDX-License-Identifier: BSD-2-Clause
// A sample capture written by the library on another target (a cross build,
// run under emulation): it must hold exactly the bytes this host writes, and
// tshark, libpcap and this host's reader must find the packets that were
// written in it.
//
//   target_files_test FILE     (FILE: written by write_sample_capture)

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/capture_builder.h"
#include "support/sample_capture.h"
#include "support/sample_capture_checks.h"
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
        EXPECT_EQ(delivered[i].ts_sec, p.ts_sec);
        EXPECT_EQ(delivered[i].ts_usec, static_cast<std::uint32_t>(p.ts_usec));
        EXPECT_EQ(delivered[i].original_length, p.original);
        EXPECT_EQ(delivered[i].flags, p.direction);
        EXPECT_TRUE(delivered[i].data == sample::packet_data(i));
    }
}

TEST(TargetFile, TsharkReadsTheWrittenPackets) {
    REQUIRE_TOOL("tshark");
    read_target_file();
    sample::expect_tshark_reads(target_file);
}

TEST(TargetFile, LibpcapReadsTheWrittenPackets) {
    read_target_file();
    sample::expect_libpcap_reads(target_file);
}

} // namespace

int main(int argc, char **argv) {
    testing::InitGoogleTest(&argc, argv);
    if (argc > 1) target_file = argv[1];
    return RUN_ALL_TESTS();
}
