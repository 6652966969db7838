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

TEST(PrintProgram, ReportsWhatItCannotPrint) {
    ScratchDir dir;
    const Bytes packet = packet_block_with_direction(0, 1700000000000000, {1, 2, 3}, 1);
    const Bytes head = concat({section_header_block(), interface_block_named(1, "eth0"), packet});
    write_file(dir.path("malformed.pcapng"),
               concat({head, ByteBuilder().block(kEpbType, Bytes(12)).bytes()}));
    write_file(dir.path("unread-block.pcapng"),
               concat({head, ByteBuilder().block(4, Bytes(4)).bytes(), packet}));
    write_file(dir.path("text.pcapng"),
               Bytes{'n', 'o', 't', ' ', 'a', ' ', 'c', 'a', 'p', 't', 'u', 'r', 'e', '\n'});

    struct Case {
        std::string args;
        int status;
        std::string message;
        std::size_t lines;
    };
    const Case cases[] = {
        {"'" + dir.path("absent.pcapng") + "'", 66, "cannot open", 0},
        {"'" + dir.path("malformed.pcapng") + "'", 65, "malformed block after 1 packets", 1},
        {"'" + dir.path("unread-block.pcapng") + "'", 65,
         "stopped after 1 packets at a block this library does not read (at byte " +
             std::to_string(head.size()) + ")",
         1},
        {"'" + dir.path("text.pcapng") + "'", 65, "stopped after 0 packets", 0},
        {"'" + dir.dir() + "'", 74, "Is a directory", 0},
        {"-x 65 '" + dir.path("malformed.pcapng") + "'", 64, "usage: tinypcapng-print", 0},
        {"", 64, "usage: tinypcapng-print", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        const Output o = run_print(dir, c.args);
        EXPECT_EQ(o.status, c.status);
        EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
        EXPECT_EQ(static_cast<std::size_t>(std::count(o.out.begin(), o.out.end(), '\n')), c.lines) << o.out;
    }
}

} // namespace
