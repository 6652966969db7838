/* SPDX-License-Identifier: BSD-2-Clause */
// Running the peer tools (tshark, editcap, text2pcap, scapy, dumpcap) and
// comparing their view of a file with the library's; and recording each
// pairing's outcome for the interoperability matrix.
#ifndef TINYPCAPNG_TEST_PEER_TOOLS_H
#define TINYPCAPNG_TEST_PEER_TOOLS_H

#include <cstdint>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace test_support {

// Debian's python3, which has scapy, before whatever else is on PATH.
std::string python();
std::string quote(const std::string &s);
// True when that python can import scapy.
bool have_scapy();
// Runs a shell command; a non-zero status fails the test with its output.
void run_or_fail(const std::string &command);

// The program tcpdump compiles for expression on an interface of link_type,
// as `tcpdump -ddd` prints it (read from an empty pcap file of that link
// type, written in dir); "" when tcpdump refuses the expression.
std::string tcpdump_program(const std::string &dir, std::uint32_t link_type, const std::string &expression);

struct ToolPacket {
    std::string time;       // tshark's frame.time_epoch: seconds '.' nine digits
    std::uint32_t length;   // frame.len
    std::uint32_t captured; // frame.cap_len
    std::string interface_name;
    Bytes data;
};

// tshark's packets: fields in one pass, raw bytes from its JSON in another.
std::vector<ToolPacket> tshark_packets(const std::string &path);

// What the file holds, walked independently of the library: for each packet
// before the first block of another type, its interface's if_tsresol.
struct FileShape {
    std::vector<int> packet_resolutions;
    bool stops_early = false; // a block outside the subset ends the read
};
FileShape walk_file(const Bytes &file);

// tshark's frame.time_epoch ("[-]seconds.nanoseconds") as the reader's
// record gives it: the seconds' low 32 bits, the fraction cut to microseconds.
struct RecordTime {
    std::uint32_t ts_sec;
    std::uint32_t ts_usec;
};
RecordTime record_time(const std::string &time);

// The library reads exactly expected_packets (those before any foreign
// block), each as tshark sees it: bytes, lengths, time to the microsecond,
// interface name, Ethernet.
void expect_library_reads_like_tshark(const std::string &path, std::size_t expected_packets);

// Appends one row (writer, reader, packets, what was compared, and pass or
// FAIL from the current test's state) to $TINYPCAPNG_INTEROP_RESULTS, when
// set; scripts/render_interop.py turns the rows into docs/interop.md. Call it
// last in a test.
void record_interop(const std::string &writer, const std::string &reader, std::size_t packets,
                    const std::string &compared);

} // namespace test_support

#endif // TINYPCAPNG_TEST_PEER_TOOLS_H
