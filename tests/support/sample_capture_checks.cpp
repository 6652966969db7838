// SPDX-License-Identifier: BSD-2-Clause
#include "support/sample_capture_checks.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <vector>

#if TINYPCAPNG_HAVE_LIBPCAP
#include <pcap/pcap.h>
#endif

#include "support/peer_tools.h"
#include "support/sample_capture.h"
#include "support/test_support.h"

namespace sample_capture {

namespace {
// Compares a sample capture with the table it was written from, once as tshark reads it and once
// through libpcap. Both checks go through the packets in table order and compare bytes with
// packet_data, so a missing, extra or reordered packet fails. A skip or fatal failure raised in
// this helper returns from the helper alone, so expect_libpcap_reads also returns false to tell
// its caller to stop. Builds with libpcap never call the helper, hence maybe_unused.
[[maybe_unused]] void skip_or_fail_without_libpcap() {
    if (test_support::running_in_ci()) FAIL() << "built without libpcap";
    GTEST_SKIP() << "built without libpcap (install libpcap-dev)";
}
} // namespace

void expect_tshark_reads(const std::string &path) {
    int status = -1;
    const std::string out = test_support::run_command(
        "tshark -r " + test_support::quote(path) +
            " -T fields -E separator=, -e frame.len -e frame.cap_len -e frame.time_epoch"
            " -e frame.interface_name -e frame.packet_flags_direction 2>/dev/null",
        &status);
    ASSERT_EQ(status, 0) << out;
    std::ostringstream expected;
    for (const Packet &p : kPackets) {
        char line[160];
        // tshark prints nine fraction digits, so three zeros follow the microseconds: 1 becomes
        // ".000001000".
        std::snprintf(line, sizeof line, "%u,%u,%u.%06d000,%s,0x%08x\n", p.original, p.captured, p.ts_sec,
                      p.ts_usec, kInterfaceNames[p.interface_id], p.direction);
        expected << line;
    }
    EXPECT_EQ(out, expected.str());
    const std::vector<test_support::ToolPacket> tool = test_support::tshark_packets(path);
    ASSERT_EQ(tool.size(), std::size(kPackets));
    for (std::size_t i = 0; i < tool.size(); ++i)
        EXPECT_EQ(tool[i].data, packet_data(i)) << "packet " << i;
}

bool expect_libpcap_reads(const std::string &path) {
#if TINYPCAPNG_HAVE_LIBPCAP
    char error[PCAP_ERRBUF_SIZE] = "";
    pcap_t *pcap = pcap_open_offline_with_tstamp_precision(path.c_str(), PCAP_TSTAMP_PRECISION_MICRO, error);
    EXPECT_NE(pcap, nullptr) << error;
    // The failure is already recorded; false is kept for builds without libpcap.
    if (pcap == nullptr) return true;
    EXPECT_EQ(pcap_datalink(pcap), static_cast<int>(kLinkType));
    EXPECT_EQ(pcap_snapshot(pcap), static_cast<int>(kSnapLength));
    std::size_t index = 0;
    pcap_pkthdr *header = nullptr;
    const u_char *data = nullptr;
    int rc;
    // The read comes before the index test, so one more read follows the last expected packet. It
    // must report the end of the file; an extra packet leaves rc at 1 and fails the check after
    // the loop.
    while ((rc = pcap_next_ex(pcap, &header, &data)) == 1 && index < std::size(kPackets)) {
        SCOPED_TRACE(testing::Message() << "packet " << index);
        const Packet &p = kPackets[index];
        EXPECT_EQ(header->ts.tv_sec, p.ts_sec);
        EXPECT_EQ(header->ts.tv_usec, p.ts_usec);
        EXPECT_EQ(header->caplen, p.captured);
        EXPECT_EQ(header->len, p.original);
        // libpcap may reuse its buffer at the next read, so the bytes are compared now.
        EXPECT_EQ(std::vector<std::uint8_t>(data, data + header->caplen), packet_data(index));
        ++index;
    }
    EXPECT_EQ(rc, PCAP_ERROR_BREAK) << pcap_geterr(pcap); // the end of the file, no error
    EXPECT_EQ(index, std::size(kPackets));
    pcap_close(pcap);
    return true;
#else
    (void)path;
    skip_or_fail_without_libpcap();
    return false;
#endif
}

} // namespace sample_capture
