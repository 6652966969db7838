// SPDX-License-Identifier: BSD-2-Clause
// tinypcapng-print: one exact line per packet, and a message with a
// non-zero status for every file it cannot print to the end.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "support/capture_builder.h"
#include "support/test_support.h"
#include "tinypcapng.h"

using namespace test_support;

namespace {

struct Output {
    int status = -1;
    std::string out, err;
};

Output run_print(const ScratchDir &dir, const std::string &args) {
    Output o;
    const std::string err_path = dir.path("print.err");
    o.out = run_command(std::string(TINYPCAPNG_PROGRAM_LAUNCHER " '") + TINYPCAPNG_PRINT_PATH + "' " + args +
                            " 2>'" + err_path + "'",
                        &o.status);
    const Bytes err = read_file(err_path);
    o.err.assign(err.begin(), err.end());
    return o;
}

TEST(PrintProgram, PrintsOneLinePerPacket) {
    ScratchDir dir;
    const std::string path = dir.path("sample.pcapng");
    pcapng_file_handle *h = pcapng_file_open(path.c_str(), 0);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(pcapng_write_section_block(h), 1);
    ASSERT_EQ(pcapng_write_interface_block(h, "eth0", 1, 65535), 0);
    ASSERT_EQ(pcapng_write_interface_block(h, "odd\x1b[2Jname", 101, 65535), 0);
    const Bytes data = {0xde, 0xad, 0xbe, 0xef, 0x00, 0x01, 0x02};
    const pcapng_packet_header headers[] = {
        {1700000000, 250, 7, 7}, {1700000001, 999999, 5, 1514}, {0, 0, 0, 0}, {1700000002, 1, 3, 60}};
    ASSERT_EQ(pcapng_write_enhanced_packet_block(h, data.data(), &headers[0], PCAPNG_DIRECTION_INBOUND, 0),
              0);
    ASSERT_EQ(pcapng_write_enhanced_packet_block(h, data.data(), &headers[1], PCAPNG_DIRECTION_OUTBOUND, 1),
              0);
    ASSERT_EQ(pcapng_write_enhanced_packet_block(h, data.data(), &headers[2], PCAPNG_DIRECTION_UNKNOWN, 0),
              0);
    ASSERT_EQ(pcapng_write_enhanced_packet_block(h, data.data(), &headers[3], PCAPNG_DIRECTION_INBOUND, 7),
              0);
    pcapng_file_close(h);

    const Output o = run_print(dir, "-x 4 '" + path + "'");
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.out, "2023-11-14 22:13:20.000250 eth0 In  7/7  de ad be ef\n"
                     "2023-11-14 22:13:21.999999 odd\\x1b[2Jname Out 5/1514  de ad be ef\n"
                     "1970-01-01 00:00:00.000000 eth0 -   0/0\n"
                     "2023-11-14 22:13:22.000001 ? In  3/60  de ad be\n");
    // The same from standard input, with the default 16 bytes.
    const Output piped = run_print(dir, "- < '" + path + "'");
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_NE(piped.out.find(" In  7/7  de ad be ef 00 01 02\n"), std::string::npos) << piped.out;
}

// Every way a read ends before the end of the file gets its reason, with the
// block's offset (and type), and status 65; the packets before it are printed.
TEST(PrintProgram, SaysWhyAReadEndsEarly) {
    ScratchDir dir;
    const Bytes packet = packet_block_with_direction(0, 1700000000000000, {1, 2, 3}, 1);
    const Bytes head = concat({section_header_block(), interface_block_named(1, "eth0"), packet});
    const std::string at = std::to_string(head.size());
    Bytes big_endian_section = section_header_block();
    std::reverse(big_endian_section.begin() + 4, big_endian_section.begin() + 8);   // total length
    std::reverse(big_endian_section.begin() + 8, big_endian_section.begin() + 12);  // byte-order magic
    std::reverse(big_endian_section.end() - 4, big_endian_section.end());           // trailing length
    const Bytes name_resolution = ByteBuilder().block(4, Bytes(4)).bytes();
    Bytes short_length = name_resolution;
    short_length[4] = 8; // below the 9 bytes of the shortest block

    struct Case {
        const char *name;
        Bytes file;
        std::string message;
        std::size_t lines;
    };
    const Case cases[] = {
        {"malformed", concat({head, ByteBuilder().block(kEpbType, Bytes(12)).bytes()}),
         "malformed block after 1 packets", 1},
        {"unread-block", concat({head, name_resolution, packet}),
         "stopped after 1 packets at byte " + at + ": a block of type 0x00000004 (Name Resolution), which this "
                                                   "reader does not read",
         1},
        {"short-length", concat({head, short_length, packet}),
         "stopped after 1 packets at byte " + at + ": a block of type 0x00000004 with a length of 8 bytes, "
                                                   "out of range",
         1},
        {"big-endian", concat({head, big_endian_section, interface_block_named(1, "eth1")}),
         "stopped after 1 packets at byte " + at + ": a big-endian section", 1},
        {"cut-in-block", concat({head, Bytes(packet.begin(), packet.end() - 5)}),
         "cut short after 1 packets: the block at byte " + at + " is " + std::to_string(packet.size()) +
             " bytes long, the file ends " + std::to_string(packet.size() - 5) + " bytes into it",
         1},
        {"cut-in-head", concat({head, Bytes(packet.begin(), packet.begin() + 6)}),
         "cut short after 1 packets: the file ends 6 bytes into the head of a block at byte " + at, 1},
        {"pcap", Bytes{0xd4, 0xc3, 0xb2, 0xa1, 2, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 1, 0, 0, 0},
         "a pcap file, not pcapng", 0},
        {"text", Bytes{'n', 'o', 't', ' ', 'a', ' ', 'c', 'a', 'p', 't', 'u', 'r', 'e', '\n'},
         "not a pcapng file", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.path(std::string(c.name) + ".pcapng");
        write_file(path, c.file);
        // From the file, and the same through a pipe: the reason needs no seeking.
        for (const std::string &args : {"'" + path + "'", "- < '" + path + "'"}) {
            const Output o = run_print(dir, args);
            EXPECT_EQ(o.status, 65) << args;
            EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
            EXPECT_EQ(static_cast<std::size_t>(std::count(o.out.begin(), o.out.end(), '\n')), c.lines) << o.out;
        }
    }
}

TEST(PrintProgram, ReportsUsageAndFilesItCannotRead) {
    ScratchDir dir;
    struct Case {
        std::string args;
        int status;
        std::string message;
    };
    const Case cases[] = {
        {"'" + dir.path("absent.pcapng") + "'", 66, "cannot open"},
        {"'" + dir.dir() + "'", 74, "Is a directory"},
        {"-x 65 file", 64, "-x 65: the byte count is from 0 to 64"},
        {"-x", 64, "-x needs a value"},
        {"-q file", 64, "-q is not an option"},
        {"", 64, "usage: tinypcapng-print"},
        {"a b", 64, "usage: tinypcapng-print"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        const Output o = run_print(dir, c.args);
        EXPECT_EQ(o.status, c.status);
        EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
        EXPECT_EQ(o.out, "");
    }
    const Output help = run_print(dir, "-h");
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("usage: tinypcapng-print [-x BYTES] FILE\n", 0), 0u) << help.out;
    EXPECT_EQ(help.err, "");
}

} // namespace
