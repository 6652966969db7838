// SPDX-License-Identifier: BSD-2-Clause
// tinypcapng-print: one exact line per packet with a tcpdump-like summary;
// every packet tshark shows, from files the peers write (dumpcap in a network
// namespace, tshark, editcap, text2pcap, mergecap, tcpdump) and from
// hand-built big-endian, Simple Packet, obsolete Packet and pcap files; a
// message with a non-zero status for every file it cannot print to the end.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <limits.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "support/capture_builder.h"
#include "support/network_namespace.h"
#include "support/peer_tools.h"
#include "support/test_support.h"
#include "tinypcapng.h"

using namespace test_support;

namespace {

// What one run of a program left behind. The status starts at -1, which none of the expected exit
// statuses equals, so a run whose status was not filled in fails its comparison instead of passing
// as 0.
struct Output {
    int status = -1;
    std::string out, err;
};

// Standard output comes back through run_command; standard error goes to print.err in the scratch
// directory and is read back afterwards. The name is the same for each run, so a second run
// overwrites the first one's messages; the returned Output has its own copy. The program's path is
// put in single quotes, but args goes to the shell as it stands: callers quote their paths, and
// may add a redirection such as "- < 'file'", which works because the 2> follows it in the same
// command.
Output run_program(const ScratchDir &dir, const std::string &program, const std::string &args) {
    Output o;
    const std::string err_path = dir.path("print.err");
    // The launcher is a string literal that the preprocessor joins to the space and the quote
    // after it, so it has to be a literal too. Whatever it holds comes before the program's path
    // and runs as part of the same shell command.
    o.out = run_command(std::string(TINYPCAPNG_PROGRAM_LAUNCHER " '") + program + "' " + args + " 2>'" + err_path +
                            "'",
                        &o.status);
    const Bytes err = read_file(err_path);
    o.err.assign(err.begin(), err.end());
    return o;
}

Output run_print(const ScratchDir &dir, const std::string &args) { return run_program(dir, TINYPCAPNG_PRINT_PATH, args); }

// Counts newline characters, not pieces of text: a last line without its newline is not counted,
// and empty output gives 0. Tests that expect one line per packet thus also expect that line to be
// finished.
std::size_t count_lines(const std::string &text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }

// ---- Frames ---------------------------------------------------------------

const Bytes kMacA = {0x02, 0, 0, 0, 0, 0x01}, kMacB = {0x02, 0, 0, 0, 0, 0x02};

// Network byte order whatever the host's: 0x0806 becomes the bytes 08 06. Bits above the low 16
// are dropped by the casts, so lengths and ports passed in must be below 65536.
Bytes big16(unsigned v) { return Bytes{static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)}; }

// An ARP request for 192.0.2.2 from 192.0.2.1 (addresses for documentation).
Bytes arp_request() {
    // 14 bytes of Ethernet header and 28 of ARP, 42 in all: the "42/42" and "length 28" in the
    // expected lines come from these sizes. The target's hardware address is six zeros, as the
    // request asks for it. Code further down cuts the frame at byte 12 (from the EtherType) and
    // byte 14 (the ARP body), so the layout has to stay as it is.
    return concat({Bytes(6, 0xff), kMacA, big16(0x0806), big16(1), big16(0x0800), Bytes{6, 4}, big16(1), kMacA,
                   Bytes{192, 0, 2, 1}, Bytes(6, 0), Bytes{192, 0, 2, 2}});
}

// The first byte, 0x45, says version 4 and a header of five 32-bit words, hence the fixed 20 bytes
// added to the payload's size for the total length. The fragment argument is the raw 16-bit field
// of flags and offset, and the offset counts units of 8 bytes: 0x0010 means 128 bytes into the
// datagram. The header checksum stays 0.
Bytes ipv4(std::uint8_t protocol, const Bytes &payload, unsigned fragment = 0) {
    return concat({Bytes{0x45, 0}, big16(20 + static_cast<unsigned>(payload.size())), big16(1), big16(fragment),
                   Bytes{64, protocol}, big16(0), Bytes{192, 0, 2, 1}, Bytes{192, 0, 2, 2}, payload});
}

const Bytes kIpv6A = from_hex("20010db8000000000000000000000001"), kIpv6B = from_hex("ff020000000000000000000000000001");

// Unlike IPv4's total length, the length field here leaves out the 40 bytes of the header: a UDP
// datagram with 1 byte of data gives 9, in a packet of 49 bytes. The destination is a multicast
// address, which prints as ff02::1.
Bytes ipv6(std::uint8_t next, const Bytes &payload) {
    return concat({Bytes{0x60, 0, 0, 0}, big16(static_cast<unsigned>(payload.size())), Bytes{next, 64}, kIpv6A, kIpv6B,
                   payload});
}

// The length field covers the 8 header bytes as well, so 10 bytes of data give 18, while the
// summaries print the 10. The checksum is 0, which over IPv4 means that the sender computed none.
Bytes udp(unsigned from, unsigned to, const Bytes &payload) {
    return concat({big16(from), big16(to), big16(8 + static_cast<unsigned>(payload.size())), big16(0), payload});
}

// Sequence and acknowledgement numbers are the eight zero bytes. 0x50 puts the data offset at five
// words, a header of 20 bytes without options. The flags byte is what the summaries spell out:
// 0x12 is SYN and ACK, shown as [S.], and 0x18 is PSH and ACK, shown as [P.].
Bytes tcp(unsigned from, unsigned to, std::uint8_t flags, const Bytes &payload) {
    return concat({big16(from), big16(to), Bytes(8, 0), Bytes{0x50, flags}, big16(512), big16(0), big16(0), payload});
}

// The destination comes first on the wire, so the printed "A > B" order is the reverse of the byte
// order. A type value of 1500 or less is read as an IEEE 802.3 length instead of an EtherType; the
// "802.3" case passes 4 for that reason.
Bytes ethernet(unsigned type, const Bytes &payload) { return concat({kMacB, kMacA, big16(type), payload}); }

// ---- Comparing with tshark --------------------------------------------------

// A packet as both programs show it: time as seconds and microseconds since
// the epoch (UTC), interface name ("" for none), lengths.
struct Shown {
    // Kept as text such as "1700000000.000250", so that two times are compared digit by digit and
    // no rounding of a floating-point number can hide or invent a difference in the last
    // microsecond.
    std::string time;
    std::string interface_name;
    std::uint32_t captured = 0, length = 0;
    // Needed to compare whole vectors of packets with EXPECT_EQ: the two lists are equal when they
    // have the same size and agree in all four fields at each place, so a change of order fails as
    // well.
    bool operator==(const Shown &) const = default;
};

// GoogleTest finds this operator when a comparison fails and prints the packets in readable form
// instead of as raw bytes.
std::ostream &operator<<(std::ostream &out, const Shown &s) {
    return out << s.time << " [" << s.interface_name << "] " << s.captured << "/" << s.length;
}

// print's name with its \xNN escapes undone; "?" (no name) as "".
std::string unescape(const std::string &name) {
    // tshark gives an empty field for a packet without an interface name, where print shows "?".
    // Mapping one to the other lets both views be compared directly.
    if (name == "?") return "";
    std::string out;
    for (std::size_t i = 0; i < name.size(); ++i) {
        // The bound makes sure that two characters follow the "x". In "odd\x1b[2Jname" the
        // backslash is at index 3; the digits "1b" at 5 and 6 become the byte 27, the index moves
        // to 6, and the loop's own step goes on to "[" at 7. The two characters must start with a
        // hex digit, or std::stoi throws.
        if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x') {
            out += static_cast<char>(std::stoi(name.substr(i + 2, 2), nullptr, 16));
            i += 3;
        } else {
            out += name[i];
        }
    }
    return out;
}

// Parses print's default line, "date time name direction captured/length summary", back into the
// fields tshark is asked for. It reads UTC dates, so output made with a -t flag does not fit it.
std::vector<Shown> print_view(const std::string &out) {
    std::vector<Shown> shown;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '\t') continue; // hex lines
        std::istringstream fields(line);
        std::string date, clock, name, direction, lengths;
        // Reading by words skips the padding after the direction column ("In  42/60"). It also
        // means that the interface name must hold no blank, or the later fields would move by one
        // place.
        fields >> date >> clock >> name >> direction >> lengths;
        tm utc{};
        unsigned micro = 0;
        // Seven conversions must succeed, from the year to the microseconds. A line that does not
        // fit is left out here without a message; expect_like_tshark notices it, because the
        // number of parsed packets then differs from the number of lines.
        if (std::sscanf((date + " " + clock).c_str(), "%d-%d-%d %d:%d:%d.%u", &utc.tm_year, &utc.tm_mon, &utc.tm_mday,
                        &utc.tm_hour, &utc.tm_min, &utc.tm_sec, &micro) != 7)
            continue;
        // The tm structure counts years from 1900 and months from 0, so 2023-11 is stored as 123
        // and 10.
        utc.tm_year -= 1900;
        utc.tm_mon -= 1;
        char time[40];
        // timegm reads the fields as UTC, where mktime would apply the zone of the machine that
        // runs the tests. The microseconds were read as a plain number, so "000250" became 250 and
        // needs %06u to get its zeros back: 2023-11-14 22:13:20.000250 gives "1700000000.000250".
        std::snprintf(time, sizeof time, "%lld.%06u", static_cast<long long>(timegm(&utc)), micro);
        Shown s;
        s.time = time;
        s.interface_name = unescape(name);
        // Takes "42/60" apart into 42 captured bytes and 60 original ones. If the word has another
        // form both stay 0, and the comparison with tshark shows it.
        std::sscanf(lengths.c_str(), "%u/%u", &s.captured, &s.length);
        shown.push_back(s);
    }
    return shown;
}

// Asks tshark for the four values of Shown, one packet per line with tabs between them. The exit
// status is not looked at: when tshark fails at once there are no lines, and expect_like_tshark
// reports the empty list.
std::vector<Shown> tshark_view(const std::string &path) {
    int status = -1;
    const std::string out = run_command("tshark -r " + quote(path) +
                                            " -T fields -e frame.time_epoch -e frame.interface_name -e frame.cap_len"
                                            " -e frame.len 2>/dev/null",
                                        &status);
    std::vector<Shown> shown;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> f;
        std::istringstream fields(line);
        // Split at tabs, not at white space, so that an empty field keeps its place: in
        // "1798156521.5", nothing, "60", "60" the missing interface name still counts as the
        // second field and the lengths remain the third and fourth.
        for (std::string field; std::getline(fields, field, '\t');) f.push_back(field);
        if (f.size() < 4) continue;
        Shown s;
        // Seconds, and the fraction to the microsecond, cut as print cuts it.
        // No time at all (a Simple Packet block has none) print shows as 0.
        const std::size_t dot = f[0].find('.');
        // The digits after the sixth are cut, not rounded: in "1700000000.123456789" the dot is at
        // index 10, and the first 17 characters, "1700000000.123456", are kept. A time without a
        // dot gets six zeros so that the texts have the same form.
        s.time = f[0].empty() ? "0.000000" : dot == std::string::npos ? f[0] + ".000000" : f[0].substr(0, dot + 7);
        s.interface_name = f[1];
        s.captured = static_cast<std::uint32_t>(std::stoul(f[2]));
        s.length = static_cast<std::uint32_t>(std::stoul(f[3]));
        shown.push_back(s);
    }
    return shown;
}

// One line of the table that print_table writes. expect_like_tshark fills it in even when its
// expectations fail, since those are not fatal, so the table still shows the counts of a file that
// went wrong.
struct Row {
    std::string file, writer;
    std::size_t tshark_packets = 0, print_packets = 0;
    int status = -1;
};

// print shows exactly tshark's packets (minus extra_frames, records tshark
// lists that are no packets of an interface), with status 0.
Row expect_like_tshark(const ScratchDir &dir, const std::string &path, const std::string &writer,
                       std::size_t extra_frames = 0) {
    // The path is attached to the failures below, which matters because the callers go through
    // many files in a loop.
    SCOPED_TRACE(path);
    Row row;
    // If the path holds no slash, rfind returns npos, and adding 1 wraps around to 0: the whole
    // text is then the file's name.
    row.file = path.substr(path.rfind('/') + 1);
    row.writer = writer;
    const Output o = run_print(dir, quote(path));
    const std::vector<Shown> printed = print_view(o.out), tshark = tshark_view(path);
    row.tshark_packets = tshark.size();
    // Counted from the raw output, not from the parsed list. The two are compared below, so a line
    // that print_view could not read cannot drop out unnoticed. No -x is given here, hence there
    // are no hex lines to disturb the count.
    row.print_packets = count_lines(o.out);
    row.status = o.status;
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(printed.size(), row.print_packets) << o.out;
    // Without this, a file that neither program can read would compare two empty lists and pass.
    EXPECT_GT(tshark.size(), 0u) << "tshark shows no packets";
    // With extra records the lists cannot be equal. The first check then fixes how many there are,
    // and the second compares the rest in order: a record with an empty interface name is taken to
    // be one of the extras, so a file with extra_frames must name its interfaces.
    if (extra_frames == 0) {
        EXPECT_EQ(printed, tshark) << o.out;
    } else {
        EXPECT_EQ(printed.size() + extra_frames, tshark.size());
        // tshark's other records have no interface name.
        std::vector<Shown> packets;
        for (const Shown &s : tshark)
            if (!s.interface_name.empty()) packets.push_back(s);
        EXPECT_EQ(printed, packets) << o.out;
    }
    return row;
}

// Written as a Markdown table to the test's standard output. It is a report and checks nothing.
void print_table(const std::vector<Row> &rows) {
    std::cout << "| file | writer | tshark's packets | print's packets | exit status |\n|---|---|---|---|---|\n";
    for (const Row &r : rows)
        std::cout << "| " << r.file << " | " << r.writer << " | " << r.tshark_packets << " | " << r.print_packets
                  << " | " << r.status << " |\n";
}

// ---- Crafted files ------------------------------------------------------------

TEST(PrintProgram, PrintsOneLinePerPacket) {
    // The file is made with the library's own writer, so the test covers writing and reading
    // together. The two interfaces have different link types, 1 for Ethernet and 101 for raw IP,
    // which is why the datagram is written without an Ethernet header.
    ScratchDir dir;
    const std::string path = dir.path("sample.pcapng");
    pcapng_file_handle *h = pcapng_file_open(path.c_str(), 0);
    ASSERT_NE(h, nullptr);
    // The section call is expected to return 1, while both interface calls return 0. The 0 is thus
    // no interface number: interfaces are numbered by the order in which they are written, and the
    // last argument of the packet calls (0 or 1) refers to that order.
    ASSERT_EQ(pcapng_write_section_block(h), 1);
    ASSERT_EQ(pcapng_write_interface_block(h, "eth0", 1, 65535), 0);
    // The name holds an escape character, the start of a terminal control sequence. print has to
    // show it as the four characters \x1b, so that a name taken from a file cannot act on the
    // terminal; the expected text below spells that out.
    ASSERT_EQ(pcapng_write_interface_block(h, "odd\x1b[2Jname", 101, 65535), 0);
    const Bytes arp = arp_request(), datagram = ipv4(17, udp(40000, 53, Bytes{1, 2, 3, 4}));
    // Seconds, microseconds, captured length, original length. The first claims 60 original bytes
    // for 42 captured. The second has 20 + 8 + 4 = 32 bytes captured of 1514. The third has no
    // bytes at all, although a data pointer is passed with it; it prints as a truncated Ethernet
    // header with a time of 0, the start of 1970.
    const pcapng_packet_header headers[] = {{1700000000, 250, 42, 60},
                                            {1700000001, 999999, static_cast<std::uint32_t>(datagram.size()), 1514},
                                            {0, 0, 0, 0}};
    ASSERT_EQ(pcapng_write_enhanced_packet_block(h, arp.data(), &headers[0], PCAPNG_DIRECTION_INBOUND, 0), 0);
    ASSERT_EQ(pcapng_write_enhanced_packet_block(h, datagram.data(), &headers[1], PCAPNG_DIRECTION_OUTBOUND, 1), 0);
    ASSERT_EQ(pcapng_write_enhanced_packet_block(h, arp.data(), &headers[2], PCAPNG_DIRECTION_UNKNOWN, 0), 0);
    pcapng_file_close(h);

    const std::string expected =
        "2023-11-14 22:13:20.000250 eth0 In  42/60 ARP, Request who-has 192.0.2.2 tell 192.0.2.1, length 28\n"
        "2023-11-14 22:13:21.999999 odd\\x1b[2Jname Out 32/1514 IP 192.0.2.1.40000 > 192.0.2.2.53: UDP, length 4\n"
        "1970-01-01 00:00:00.000000 eth0 -   0/0 [|ether]\n";
    const Output o = run_print(dir, quote(path));
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.out, expected);
    // The same from standard input.
    const Output piped = run_print(dir, "- < " + quote(path));
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.out, expected);
}

// A file's seconds are 32 bits unsigned, to 2106: print shows the times
// past 2038-01-19 03:14:07 as tshark does, on 32-bit targets too (under the
// emulator, print is the target's; tshark the host's, on the same file).
TEST(PrintProgram, PrintsTimesTo2106AsTsharkDoes) {
    ScratchDir dir;
    const std::string path = dir.path("times.pcapng");
    const struct {
        // Held unsigned here, while the library's packet header takes a signed value; the cast
        // further down keeps the 32 bits. 0x80000000 goes in as -2147483648 and must come out as
        // the second after 03:14:07, not as a date in 1901.
        std::uint32_t ts_sec;
        std::int32_t ts_usec;
        const char *shown; // as tshark -t ud shows it
    } cases[] = {
        {0x7FFFFFFF, 999999, "2038-01-19 03:14:07.999999"},
        {0x80000000, 0, "2038-01-19 03:14:08.000000"},
        {0x80000001, 250, "2038-01-19 03:14:09.000250"},
        {0xFFFFFFFE, 0, "2106-02-07 06:28:14.000000"},
        {0xFFFFFFFF, 999999, "2106-02-07 06:28:15.999999"},
    };
    pcapng_file_handle *h = pcapng_file_open(path.c_str(), 0);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(pcapng_write_section_block(h), 1);
    ASSERT_EQ(pcapng_write_interface_block(h, "eth0", 1, 65535), 0);
    const Bytes arp = arp_request();
    std::string expected_print, expected_tshark;
    // The two expected texts are built side by side: print's full line, and for tshark just the
    // time column, one per line.
    for (const auto &c : cases) {
        const pcapng_packet_header header = {static_cast<std::int32_t>(c.ts_sec), c.ts_usec,
                                             static_cast<std::uint32_t>(arp.size()), static_cast<std::uint32_t>(arp.size())};
        ASSERT_EQ(pcapng_write_enhanced_packet_block(h, arp.data(), &header, PCAPNG_DIRECTION_INBOUND, 0), 0);
        expected_print += std::string(c.shown) +
                          " eth0 In  42/42 ARP, Request who-has 192.0.2.2 tell 192.0.2.1, length 28\n";
        expected_tshark += std::string(c.shown) + "\n";
    }
    pcapng_file_close(h);

    // print is checked against the fixed dates before tshark is asked for, so this half does not
    // depend on tshark being installed.
    const Output o = run_print(dir, quote(path));
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, expected_print);

    REQUIRE_TOOL("tshark");
    int status = -1;
    EXPECT_EQ(run_command("tshark -r " + quote(path) + " -t ud -T fields -e _ws.col.Time 2>/dev/null", &status),
              expected_tshark);
    EXPECT_EQ(status, 0);
}

// -x prints each packet in hex below its line, as tcpdump -xx does (-x BYTES
// as earlier versions took it, and -xBYTES, at most that many); -c stops
// after COUNT packets with status 0, whatever follows them.
TEST(PrintProgram, ShowsHexAndStopsAfterCount) {
    ScratchDir dir;
    const Bytes arp = arp_request();
    // The time is given in microseconds, 1700000000 seconds exactly, and the last argument is the
    // direction: 1 prints as In.
    const Bytes packet = packet_block_with_direction(0, 1700000000000000, arp, 1);
    const Bytes file = concat({section_header_block(), interface_block_named(1, "eth0"), packet, packet, packet});
    const std::string path = dir.path("three.pcapng"), cut = dir.path("cut.pcapng");
    write_file(path, file);
    // Five bytes off the end leave the third packet block incomplete while the first two stay
    // whole. "-c 2" must therefore end with status 0 before it meets the damage, and "-c 3" must
    // print two lines and end with 65.
    write_file(cut, Bytes(file.begin(), file.end() - 5));
    const std::string line = "2023-11-14 22:13:20.000000 eth0 In  42/42 ARP, Request who-has 192.0.2.2 tell 192.0.2.1, "
                             "length 28\n";
    // Sixteen bytes a row in groups of two, with the offset of the row's first byte in hex. The 42
    // bytes fill two rows and ten bytes of a third. With -x17 the second row holds the single byte
    // 08.
    const std::string hex = "\t0x0000:  ffff ffff ffff 0200 0000 0001 0806 0001\n"
                            "\t0x0010:  0800 0604 0001 0200 0000 0001 c000 0201\n"
                            "\t0x0020:  0000 0000 0000 c000 0202\n";
    struct Case {
        std::string args;
        std::string out;
        int status;
    };
    // The number may be attached to -x or stand as the next word, and 0 turns the hex lines off
    // again. A count above the number of packets, as in "-c 9", is no error.
    const Case cases[] = {
        {"-x " + quote(path), line + hex + line + hex + line + hex, 0},
        {"-xx " + quote(path), line + hex + line + hex + line + hex, 0},
        {"-x 4 " + quote(path), line + "\t0x0000:  ffff ffff\n" + line + "\t0x0000:  ffff ffff\n" + line +
                                   "\t0x0000:  ffff ffff\n",
         0},
        {"-x17 -c 1 " + quote(path), line + "\t0x0000:  ffff ffff ffff 0200 0000 0001 0806 0001\n\t0x0010:  08\n", 0},
        {"-x 0 " + quote(path), line + line + line, 0},
        {"-x0 " + quote(path), line + line + line, 0},
        {"-c 2 " + quote(path), line + line, 0},
        {"-c 2 - < " + quote(cut), line + line, 0},
        {"-c 3 " + quote(cut), line + line, 65},
        {"-c 9 " + quote(path), line + line + line, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        const Output o = run_print(dir, c.args);
        EXPECT_EQ(o.status, c.status) << o.err;
        EXPECT_EQ(o.out, c.out);
    }
}

// Every way a read ends before the end of the file gets its reason, with the
// block's offset (and type), and status 65; the packets before it are printed.
TEST(PrintProgram, SaysWhyAReadEndsEarly) {
    ScratchDir dir;
    const Bytes packet = packet_block_with_direction(0, 1700000000000000, {1, 2, 3}, 1);
    // A whole, readable start of a file with one packet. The faulty block is put straight after it
    // in most cases, so its offset is the size of this part and one line must already have been
    // printed.
    const Bytes head = concat({section_header_block(), interface_block_named(1, "eth0"), packet});
    const std::string at = std::to_string(head.size());
    // A block that print passes over, 16 bytes long: 12 of type and two lengths around 4 of
    // content. Its faults have to be found even though nothing of it would be shown.
    const Bytes name_resolution = other_block(4, Bytes(4));
    // The first length field stands at offset 4, after the type, low byte first. Changing that one
    // byte turns 16 into 8, while the copy of the length at the block's end stays 16.
    Bytes short_length = name_resolution;
    short_length[4] = 8; // below the 12 bytes of the shortest block
    Bytes odd_length = other_block(4, Bytes(4));
    // 17 is above the minimum of 12 but no multiple of 4, so it breaks the other half of the same
    // rule.
    odd_length[4] = 17;
    Bytes bad_trailer = packet;
    // The last byte of the block is the high byte of the closing length, which gives the
    // 0x77000000 added to the size in the expected message. The length at the start stays right,
    // so the two disagree.
    bad_trailer.back() = 0x77;
    Bytes bad_magic = section_header_block();
    // The byte-order magic follows the type and the length, at offset 8. The expected messages
    // stop at "0x12", the changed byte, which stands first in the file.
    bad_magic[8] = 0x12;
    // 24 bytes of file header, 16 of record header and 4 of data. Removing one byte from the end
    // leaves 3 of the 4, and the record's offset in the message is 24.
    const Bytes pcap = pcap_file({{1700000000, 5, {1, 2, 3, 4}, 4}}, false, 1, 65535);
    Bytes data_past_block = packet_block(0, 0, Bytes(8), 8, {});
    // Offset 20 comes after type, length, interface and the two halves of the time, 4 bytes each.
    data_past_block[20] = 9; // captured length 9: 12 bytes padded, 8 in the block

    // The message is searched for inside standard error, so a case may give just the part that
    // matters to it. The lines are the packets that must be on standard output before the read
    // ended.
    struct Case {
        const char *name;
        Bytes file;
        std::string message;
        std::size_t lines;
    };
    // The cases go from blocks with a wrong inner layout, over wrong lengths and magics, to files
    // that end too soon, files that are no captures, and packets over the limit. The first one
    // shows the style of the numbers: 12 bytes of content make a block of 24, less than the 32
    // that an Enhanced Packet block's fixed fields need.
    const Case cases[] = {
        {"short-packet-block", concat({head, ByteBuilder().block(kEpbType, Bytes(12)).bytes()}),
         "malformed block after 1 packets: the block at byte " + at +
             ", of type 0x00000006 (Enhanced Packet), is 24 bytes long, less than the 32 of its fixed fields",
         1},
        {"data-past-block", concat({head, data_past_block}),
         "malformed block after 1 packets: the block at byte " + at +
             ", of type 0x00000006 (Enhanced Packet), holds less packet data than its captured length says",
         1},
        {"option-past-block", concat({head, packet_block(0, 0, Bytes(4), 4, concat({Bytes{2, 0, 40, 0}, Bytes(4)}))}),
         "of type 0x00000006 (Enhanced Packet), has an option that runs past its end", 1},
        {"undeclared-interface", concat({head, packet_block_with_direction(7, 1700000000000000, {1, 2, 3}, 1)}),
         "malformed block after 1 packets: the block at byte " + at +
             ", of type 0x00000006 (Enhanced Packet), names interface 7, of 1 declared in its section",
         1},
        {"short-length", concat({head, short_length, packet}),
         "the block at byte " + at + ", of type 0x00000004 (Name Resolution), is 8 bytes long: a block is 12 or "
                                     "more, a multiple of 4",
         1},
        {"odd-length", concat({head, odd_length, packet}), "is 17 bytes long: a block is 12 or more", 1},
        {"bad-trailer", concat({head, bad_trailer}),
         "the block at byte " + at + ", of type 0x00000006 (Enhanced Packet), is " + std::to_string(packet.size()) +
             " bytes long at its start and " + std::to_string(0x77000000u | packet.size()) + " at its end",
         1},
        {"bad-magic-later", concat({head, bad_magic}),
         "the block at byte " + at + ", of type 0x0a0d0d0a (Section Header), has the byte-order magic 0x12", 1},
        {"cut-in-block", concat({head, Bytes(packet.begin(), packet.end() - 5)}),
         "cut short after 1 packets: the block at byte " + at + " is " + std::to_string(packet.size()) +
             " bytes long, the file ends " + std::to_string(packet.size() - 5) + " bytes into it",
         1},
        {"cut-in-head", concat({head, Bytes(packet.begin(), packet.begin() + 6)}),
         "cut short after 1 packets: the file ends 6 bytes into the head of a block at byte " + at, 1},
        {"cut-passed-over", concat({head, Bytes(name_resolution.begin(), name_resolution.begin() + 10)}),
         "cut short after 1 packets: the block at byte " + at, 1},
        {"pcap-cut-in-record", Bytes(pcap.begin(), pcap.end() - 1),
         "cut short after 0 packets: the packet record at byte 24 holds 4 bytes, the file ends 3 bytes into them", 0},
        {"pcap-cut-in-header", Bytes(pcap.begin(), pcap.begin() + 10),
         "cut short after 0 packets: the file ends 10 bytes into the pcap file header", 0},
        {"text", Bytes{'n', 'o', 't', ' ', 'a', ' ', 'c', 'a', 'p', 't', 'u', 'r', 'e', '\n'},
         "not a capture file: it starts with neither a pcapng section header block nor a pcap file header", 0},
        {"bad-magic", bad_magic, "not a capture file: it starts with a section header block that has the byte-order "
                                 "magic 0x12",
         0},
        {"empty", Bytes{}, "not a capture file: the file is empty", 0},
        // One byte more than libpcap and tshark take on Ethernet.
        {"packet-too-large", concat({head, packet_block(0, 0, Bytes(262145), 262145, {})}),
         "packet too large after 1 packets: the block at byte " + at +
             ", of type 0x00000006 (Enhanced Packet), holds 262145 bytes of packet, more than the 262144 of link type "
             "1 (--max-packet=BYTES reads it)",
         1},
        {"pcap-record-too-large", pcap_file({{1700000000, 5, Bytes(262145), 262145}}, false, 1, 262145),
         "packet too large after 0 packets: the packet record at byte 24 holds 262145 bytes, more than the 262144 of "
         "link type 1",
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The pcap and text cases get the same extension as the others. The expected messages
        // depend on the content alone.
        const std::string path = dir.path(std::string(c.name) + ".pcapng");
        write_file(path, c.file);
        // From the file, and the same through a pipe: the reason needs no seeking.
        for (const std::string &args : {quote(path), "- < " + quote(path)}) {
            const Output o = run_print(dir, args);
            // 65 is the value that sysexits.h gives for faulty input data; the other statuses
            // expected in these tests follow that header too.
            EXPECT_EQ(o.status, 65) << args;
            EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
            EXPECT_EQ(count_lines(o.out), c.lines) << o.out;
        }
    }
}

// A compressed capture is named as such, with the command that reads it
// (through standard input), and status 65 as for any file not a capture.
TEST(PrintProgram, NamesACompressedFileAndTheCommandThatReadsIt) {
    ScratchDir dir;
    const std::string plain = dir.path("plain.pcap");
    // One LLDP frame, 14 + 20 = 34 bytes. Its printed line serves as the reference at the end of
    // the loop, where the decompressed stream has to give the same output.
    write_file(plain, pcap_file({{1700000000, 5, ethernet(0x88CC, Bytes(20)), 34}}, false, 1, 65535));
    const Output expected = run_print(dir, quote(plain));
    ASSERT_EQ(expected.status, 0) << expected.err;
    // The "named" text includes its article, "a" or "an", because the message for a file starts
    // with it. The message for standard input uses the bare tool name instead.
    struct Case {
        const char *tool, *compress, *named, *decompress;
    };
    const Case cases[] = {
        {"gzip", "gzip -c", "a gzip", "zcat"},
        {"xz", "xz -c", "an xz", "xzcat"},
        {"zstd", "zstd -q -c", "a zstd", "zstdcat"},
        {"bzip2", "bzip2 -c", "a bzip2", "bzcat"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tool);
        REQUIRE_TOOL(c.tool);
        const std::string packed = dir.path(std::string("plain.pcap.") + c.tool);
        ASSERT_NO_FATAL_FAILURE(
            run_or_fail(std::string(c.compress) + " " + quote(plain) + " > " + quote(packed)));
        // The whole message is compared, as the command in it is meant to be copied: it must hold
        // the path that was given.
        const Output file = run_print(dir, quote(packed));
        EXPECT_EQ(file.status, 65);
        EXPECT_EQ(file.out, "");
        EXPECT_EQ(file.err, "tinypcapng-print: " + packed + ": " + c.named +
                                "-compressed file, not a capture; read it with: " + c.decompress + " " +
                                packed + " | tinypcapng-print -\n");
        // Read from standard input there is no path to repeat, so the suggested command starts
        // with "..." in its place.
        const Output piped = run_print(dir, "- < " + quote(packed));
        EXPECT_EQ(piped.status, 65);
        EXPECT_EQ(piped.err, std::string("tinypcapng-print: -: standard input is ") + c.tool +
                                 "-compressed, not a capture; read it with: ... | " + c.decompress +
                                 " | tinypcapng-print -\n");
        // The command given reads it.
        int status = -1;
        // A shell pipeline ends with the status of its last command, so the status checked below
        // is that of print and not of the decompressor.
        const std::string read =
            run_command(std::string(c.decompress) + " " + quote(packed) +
                            " | " TINYPCAPNG_PROGRAM_LAUNCHER " '" TINYPCAPNG_PRINT_PATH "' - 2>/dev/null",
                        &status);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(read, expected.out);
    }
}

// The longest packet is the link type's (libpcap's and Wireshark's maxima,
// the larger), or what --max-packet says when that is more; without it,
// print refuses what tshark refuses.
TEST(PrintProgram, ReadsPacketsUpToTheirLinkTypesMaximum) {
    REQUIRE_TOOL("tshark");
    ScratchDir dir;
    // Builds a file with one interface and one packet of the given length filled with 0x5a. The
    // length is both captured and original, so nothing but the size limit can make the read fail.
    const auto file = [](std::uint16_t link_type, std::size_t length) {
        return concat({section_header_block(), interface_block_named(link_type, "if0"),
                       packet_block(0, 1700000000000000, Bytes(length, 0x5a), static_cast<std::uint32_t>(length), {})});
    };
    struct Case {
        const char *name;
        Bytes file;
        std::string options;
        int status;
    };
    // Pairs on both sides of a limit: 262144 bytes pass on Ethernet and 262145 do not, while link
    // type 279 goes up to 8 << 20 = 8388608. The option can raise a limit, and must itself be
    // large enough (262148 does not admit 262149), but a value below the link type's own maximum
    // changes nothing, as --max-packet=1 shows.
    const Case cases[] = {
        {"ethernet-most", file(1, 262144), "", 0},
        {"ethernet-more", file(1, 262145), "", 65},
        {"ethernet-raised", file(1, 262145), "--max-packet=262145", 0},
        {"ethernet-raised-too-little", file(1, 262149), "--max-packet 262148", 65},
        {"usbpcap", file(249, 262145), "", 0},
        {"ebhscr-most", file(279, 8 << 20), "", 0},
        {"ebhscr-more", file(279, (8 << 20) + 1), "", 65},
        {"ebhscr-not-lowered", file(279, 262145), "--max-packet=1", 0},
        {"pcap-more", pcap_file({{1700000000, 5, Bytes(262145), 262145}}, false, 1, 300000), "", 65},
        {"pcap-raised", pcap_file({{1700000000, 5, Bytes(300000), 300000}}, false, 1, 300000), "--max-packet=300000", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.path(std::string(c.name) + ".pcapng");
        write_file(path, c.file);
        const Output o = run_print(dir, c.options + " " + quote(path));
        EXPECT_EQ(o.status, c.status) << o.err;
        // The refused packet is the sole one in its file, so nothing is printed for it.
        EXPECT_EQ(count_lines(o.out), c.status == 0 ? 1u : 0u) << o.err;
        if (c.status != 0) {
            EXPECT_NE(o.err.find("packet too large after 0 packets"), std::string::npos) << o.err;
        }
        // Compared with tshark when no option was given, since --max-packet is print's own. The
        // redirections are in this order on purpose: standard error goes to the captured output
        // first, then standard output is thrown away. tshark's refusal may have either of two
        // wordings.
        if (c.options.empty()) {
            const std::string peer = run_command("tshark -r " + quote(path) + " 2>&1 >/dev/null");
            const bool refused = peer.find("is larger than") != std::string::npos ||
                                 peer.find("bigger than maximum") != std::string::npos;
            EXPECT_EQ(refused, c.status != 0) << "tshark: " << peer;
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
    // The statuses follow sysexits.h: 64 for wrong usage, 66 for an input that cannot be opened,
    // 74 for a read error, which is what a directory gives after it was opened. Note the
    // difference between "-xabc", where the attached text has to be a number, and "-x abc", where
    // a word that is no number is taken as the file. 4294967296 is one more than 32 bits hold.
    const Case cases[] = {
        {quote(dir.path("absent.pcapng")), 66, "cannot open"},
        {quote(dir.dir()), 74, "Is a directory"},
        {"-xabc file", 64, "-xabc: the byte count is a number"},
        {"-x abc file", 66, "cannot open abc"}, // file: a filter expression
        {"-c 0 file", 64, "-c 0: the packet count is a number from 1"},
        {"-c", 64, "-c needs a value"},
        {"-q file", 64, "-q is not an option"},
        {"-tttttt file", 64, "only -t, -tt, -ttt, -tttt and -ttttt are supported"},
        {"-r", 64, "-r needs a value"},
        {"--max-packet=0 file", 64, "--max-packet=0: the packet length is a number of bytes from 1"},
        {"--max-packet=4294967296 file", 64, "--max-packet=4294967296: the packet length is a number"},
        {"--max-packet", 64, "--max-packet needs a value"},
        {"--snapshot-length=9 file", 64, "--snapshot-length=9 is not an option"},
        {"", 64, "usage: tinypcapng-print"},
        {"a b", 66, "cannot open a"}, // b: a filter expression
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        const Output o = run_print(dir, c.args);
        EXPECT_EQ(o.status, c.status);
        EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
        // Nothing may reach standard output when the run fails before the first packet, not even
        // the usage text.
        EXPECT_EQ(o.out, "");
    }
    // Asked for with -h, the usage is a result: it goes to standard output with status 0 and
    // standard error stays empty. The rfind call with position 0 tests whether the output starts
    // with the text.
    const Output help = run_print(dir, "-h");
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("usage: tinypcapng-print [-elx[BYTES]] [-c COUNT] [-t...] [--max-packet=BYTES] [-r] FILE [EXPRESSION]\n",
                             0),
              0u)
        << help.out;
    EXPECT_EQ(help.err, "");
}

// The summary of each link type a router records, against tcpdump -n on the
// same file: tcpdump's line holds the part named (addresses, ports, types).
TEST(PrintProgram, SummarisesPacketsAsTcpdumpDoes) {
    REQUIRE_TOOL("tcpdump");
    ScratchDir dir;
    // The first 14 bytes of a Linux cooked v1 header: packet type, hardware type, address length,
    // and an address field of 8 bytes that holds a MAC address and two of padding. The cases
    // append the protocol, which completes the 16 bytes.
    const Bytes sll_head = concat({big16(0), big16(1), big16(6), kMacA, Bytes(2, 0)});
    // Type 8, code 0, a checksum of 0, identifier 7 and sequence number 1, then four bytes of
    // data: 12 in all, the "length 12" of the summary. Sent as ICMPv6 in the "loop" case, type 8
    // has no name of its own and is printed by number.
    const Bytes echo = {8, 0, 0, 0, 0, 7, 0, 1, 'p', 'i', 'n', 'g'};
    // Four bytes of type, code and checksum, four reserved, and the 16-byte address asked for: 24
    // bytes.
    const Bytes solicitation = concat({Bytes{135, 0, 0, 0, 0, 0, 0, 0}, kIpv6A});
    const Bytes arp = arp_request();
    // The summary is print's exact text. tcpdump_has is a part that tcpdump's line must contain;
    // it is shorter where tcpdump adds details or words the rest differently.
    struct Case {
        const char *name;
        std::uint32_t link_type;
        Bytes packet;
        std::string summary;
        std::string tcpdump_has;
    };
    // For link type 0 the address family before the packet is in the byte order of the machine
    // that captured, here low byte first, so 2 is written 02 00 00 00. For type 108 it is in
    // network order, and the family 24 is written 00 00 00 18. The values differ because systems
    // number IPv6 differently.
    const Case cases[] = {
        {"arp", 1, arp, "ARP, Request who-has 192.0.2.2 tell 192.0.2.1, length 28",
         "ARP, Request who-has 192.0.2.2 tell 192.0.2.1, length 28"},
        {"arp-reply", 1,
         ethernet(0x0806, concat({big16(1), big16(0x0800), Bytes{6, 4}, big16(2), kMacB, Bytes{192, 0, 2, 2}, kMacA,
                                  Bytes{192, 0, 2, 1}})),
         "ARP, Reply 192.0.2.2 is-at 02:00:00:00:00:02, length 28", "ARP, Reply 192.0.2.2 is-at 02:00:00:00:00:02"},
        {"vlan-tcp", 1,
         concat({kMacB, kMacA, big16(0x8100), big16(100), big16(0x0800), ipv4(6, tcp(40000, 443, 0x12, {}))}),
         "vlan 100, IP 192.0.2.1.40000 > 192.0.2.2.443: Flags [S.], length 0",
         "IP 192.0.2.1.40000 > 192.0.2.2.443: Flags [S.]"},
        {"qinq-udp", 1,
         concat({kMacB, kMacA, big16(0x88A8), big16(20), big16(0x8100), big16(30), big16(0x0800),
                 ipv4(17, udp(5000, 6000, Bytes(10)))}),
         "vlan 20, vlan 30, IP 192.0.2.1.5000 > 192.0.2.2.6000: UDP, length 10",
         "192.0.2.1.5000 > 192.0.2.2.6000: UDP, length 10"},
        {"icmp", 1, ethernet(0x0800, ipv4(1, echo)), "IP 192.0.2.1 > 192.0.2.2: ICMP echo request, id 7, seq 1, length 12",
         "IP 192.0.2.1 > 192.0.2.2: ICMP echo request, id 7, seq 1, length 12"},
        {"icmp6", 1, ethernet(0x86DD, ipv6(58, solicitation)),
         "IP6 2001:db8::1 > ff02::1: ICMP6, neighbor solicitation, who has 2001:db8::1, length 24",
         "IP6 2001:db8::1 > ff02::1: ICMP6, neighbor solicitation, who has 2001:db8::1, length 24"},
        {"lldp", 1, ethernet(0x88CC, Bytes(20)), "LLDP, length 20", "LLDP"},
        {"other-ethertype", 1, ethernet(0x1234, Bytes(20)), "ethertype 0x1234, length 20", "0x1234"},
        {"truncated", 1, Bytes(arp.begin(), arp.begin() + 20), "ARP, [|arp]", "[|arp]"},
        {"sll", 113, concat({sll_head, big16(0x0800), ipv4(17, udp(1, 2, Bytes(3)))}),
         "IP 192.0.2.1.1 > 192.0.2.2.2: UDP, length 3", "IP 192.0.2.1.1 > 192.0.2.2.2: UDP, length 3"},
        {"sll2", 276,
         concat({big16(0x86DD), big16(0), Bytes{0, 0, 0, 2}, big16(1), Bytes{4, 6}, kMacA, Bytes(2, 0),
                 ipv6(6, tcp(22, 50000, 0x18, Bytes(7)))}),
         "IP6 2001:db8::1.22 > ff02::1.50000: Flags [P.], length 7", "IP6 2001:db8::1.22 > ff02::1.50000: Flags [P.]"},
        {"raw", 101, ipv6(17, udp(7, 9, Bytes(1))), "IP6 2001:db8::1.7 > ff02::1.9: UDP, length 1",
         "IP6 2001:db8::1.7 > ff02::1.9: UDP, length 1"},
        {"ipv4", 228, ipv4(47, Bytes(8)), "IP 192.0.2.1 > 192.0.2.2: ip-proto-47, length 8", "IP 192.0.2.1 > 192.0.2.2: "},
        {"null", 0, concat({Bytes{2, 0, 0, 0}, ipv4(1, echo)}),
         "IP 192.0.2.1 > 192.0.2.2: ICMP echo request, id 7, seq 1, length 12",
         "IP 192.0.2.1 > 192.0.2.2: ICMP echo request, id 7, seq 1, length 12"},
        {"loop", 108, concat({Bytes{0, 0, 0, 24}, ipv6(58, echo)}), "IP6 2001:db8::1 > ff02::1: ICMP6, type 8, length 12",
         "IP6 2001:db8::1 > ff02::1: ICMP6"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.path(std::string(c.name) + ".pcap");
        write_file(path, pcap_file({{1700000000, 0, c.packet, static_cast<std::uint32_t>(c.packet.size())}}, false,
                                   c.link_type, 65535));
        const Output o = run_print(dir, quote(path));
        EXPECT_EQ(o.status, 0) << o.err;
        // The first slash of the line is the one between the two lengths, because a pcap file has
        // no interface names and the name column shows "?". The blank after it ends the column,
        // and the rest is the summary.
        const std::size_t at = o.out.find('/');
        const std::size_t summary = o.out.find(' ', at);
        ASSERT_NE(summary, std::string::npos) << o.out;
        EXPECT_EQ(o.out.substr(summary + 1), c.summary + "\n");
        const std::string tcpdump = run_command("tcpdump -n -r " + quote(path) + " 2>/dev/null");
        EXPECT_NE(tcpdump.find(c.tcpdump_has), std::string::npos) << tcpdump;
    }
}

// Lines of text, each without its newline; tcpdump's hex lines (a tab
// first) left out.
std::vector<std::string> text_lines(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.empty() || line[0] != '\t') lines.push_back(line);
    return lines;
}

// The time field of a line: its first word, or with -tttt its first two.
std::string time_field(const std::string &line, const std::string &flag) {
    // The lines of -ttt and -ttttt begin with a sign column, a blank or "-". Searching from index
    // 1 steps over it; from 0, the leading blank of " 00:00:00.000000 ?" would end the field at
    // once. If there is no further blank, npos makes substr return the whole line.
    std::size_t end = line.find(' ', line[0] == ' ' || line[0] == '-' ? 1 : 0);
    if (flag == "-tttt" && end != std::string::npos) end = line.find(' ', end + 1);
    return line.substr(0, end);
}

// -tt, -ttt, -tttt and -ttttt print the time as tcpdump does, in the zone
// TZ names (-tttt): seconds since the epoch; the delta from the previous or
// the first packet as hours of the day, with "-" for an earlier packet and
// whole days left out; the local date and time. -t prints none. Without
// them the line keeps the date and time in UTC, whatever TZ says.
TEST(PrintProgram, PrintsTimeStampsAsTcpdumpDoes) {
    REQUIRE_TOOL("tcpdump");
    ScratchDir dir;
    // An LLDP frame has the same short summary whatever its content, so the lines differ in their
    // times alone.
    const Bytes packet = ethernet(0x88CC, Bytes(20));
    const std::string path = dir.path("times.pcap");
    // Within a second; a minute on; more than a day on; earlier.
    write_file(path, pcap_file({{1700000000, 250, packet, 34},
                                {1700000000, 999999, packet, 34},
                                {1700000061, 500000, packet, 34},
                                {1700090061, 1, packet, 34},
                                {1699999990, 250000, packet, 34}},
                               false, 1, 65535));
    // 2065, past 2038: the file's seconds are unsigned, and tcpdump 4.99
    // takes them as signed ("[Error converting time]").
    const std::string later = dir.path("later.pcap");
    write_file(later, pcap_file({{1700000000, 0, packet, 34}, {3000000000u, 123456, packet, 34}}, false, 1, 65535));
    // POSIX zones need no time zone database: India, Newfoundland, and
    // Central Europe with its summer time.
    const std::string zones[] = {"UTC0", "IST-5:30", "NST3:30NDT,M3.2.0,M11.1.0", "CET-1CEST,M3.5.0,M10.5.0/3"};
    // TZ is set in front of the command and so holds for that one run; the test process keeps its
    // own zone. Hex lines would be removed by text_lines, but none are asked for here.
    auto print_in = [&](const std::string &zone, const std::string &args) {
        int status = -1;
        const std::string out = run_command("TZ='" + zone + "' " TINYPCAPNG_PROGRAM_LAUNCHER " '" TINYPCAPNG_PRINT_PATH
                                            "' " + args + " 2>/dev/null",
                                            &status);
        EXPECT_EQ(status, 0) << args;
        return text_lines(out);
    };
    const std::vector<std::string> plain = print_in("UTC0", quote(path));
    ASSERT_EQ(plain.size(), 5u);
    EXPECT_EQ(plain[0], "2023-11-14 22:13:20.000250 ? -   34/34 LLDP, length 20");
    // The part of the line that a time flag must leave untouched. A pcap file has neither names
    // nor directions, hence "?" and "-".
    const std::string rest = " ? -   34/34 LLDP, length 20";
    // The default is UTC even with TZ set. In POSIX notation the sign is that of the correction to
    // reach UTC, so "IST-5:30" lies five and a half hours ahead: 05:20 here becomes 10:50 with
    // -tttt below.
    EXPECT_EQ(print_in("IST-5:30", quote(later)), (std::vector<std::string>{"2023-11-14 22:13:20.000000" + rest,
                                                                            "2065-01-24 05:20:00.123456" + rest}));
    EXPECT_EQ(print_in("IST-5:30", "-tttt " + quote(later)),
              (std::vector<std::string>{"2023-11-15 03:43:20.000000" + rest, "2065-01-24 10:50:00.123456" + rest}));
    EXPECT_EQ(print_in("IST-5:30", "-tt " + quote(later)),
              (std::vector<std::string>{"1700000000.000000" + rest, "3000000000.123456" + rest}));
    // The packets are 1300000000 seconds apart. That is 15046 whole days, which are left out, and
    // 25600 seconds, shown as 07:06:40. The first packet has no predecessor, and its delta is
    // zero.
    EXPECT_EQ(print_in("IST-5:30", "-ttt " + quote(later)),
              (std::vector<std::string>{" 00:00:00.000000" + rest, " 07:06:40.123456" + rest}));
    for (const std::string &zone : zones) {
        SCOPED_TRACE(zone);
        EXPECT_EQ(print_in(zone, quote(path)), plain);
        // -ttt counts from the previous packet and -ttttt from the first, so the last packet,
        // earlier than both, has a negative delta either way. Half-hour offsets and summer time
        // matter for -tttt alone, while the other flags must give the same text in each zone.
        for (const std::string flag : {"-tt", "-ttt", "-tttt", "-ttttt"}) {
            SCOPED_TRACE(flag);
            const std::vector<std::string> ours = print_in(zone, flag + " " + quote(path));
            const std::vector<std::string> theirs =
                text_lines(run_command("TZ='" + zone + "' tcpdump -n " + flag + " -r " + quote(path) + " 2>/dev/null"));
            ASSERT_EQ(ours.size(), theirs.size());
            for (std::size_t i = 0; i < ours.size(); ++i) {
                // Just the time is compared with tcpdump, whose line goes on differently. What
                // follows it is compared with print's default line from character 26, the length
                // of "2023-11-14 22:13:20.000250".
                EXPECT_EQ(time_field(ours[i], flag), time_field(theirs[i], flag)) << ours[i] << "\n" << theirs[i];
                // The rest of the line is the default's.
                EXPECT_EQ(ours[i].substr(time_field(ours[i], flag).size()), plain[i].substr(26)) << ours[i];
            }
        }
        // With -t the blank after the time goes as well, so the default line is compared from
        // character 27.
        const std::vector<std::string> none = print_in(zone, "-t " + quote(path));
        ASSERT_EQ(none.size(), plain.size());
        for (std::size_t i = 0; i < none.size(); ++i) EXPECT_EQ(none[i], plain[i].substr(27));
    }
    // -r FILE is the FILE operand; -t flags may come apart.
    EXPECT_EQ(print_in("UTC0", "-r " + quote(path)), plain);
    // Two separate -t words add up to -tt, as a count of the flags and not as a repeated setting.
    EXPECT_EQ(print_in("UTC0", "-t -t " + quote(path)), print_in("UTC0", "-tt " + quote(path)));
}

// -e prints the link-level header of Ethernet, Linux cooked v1 and v2, raw
// IP and loopback packets as tcpdump -e does, and the network layer after it as tcpdump
// then writes it (no "IP " of its own; VLAN tags with priority, DEI and
// EtherType). Compared with tcpdump -e -t -n's line on the same packet:
// equal, or for what print does not decode (802.3's LLC), its start.
TEST(PrintProgram, PrintsTheLinkHeaderAsTcpdumpDoes) {
    REQUIRE_TOOL("tcpdump");
    ScratchDir dir;
    const Bytes datagram = ipv4(17, udp(40000, 40001, Bytes(10))), arp = arp_request();
    // The address field is 8 bytes whatever the stated length is. The case with a length of 4 uses
    // that: the MAC address is still in the packet, yet it must not be printed.
    auto sll = [&](unsigned packet_type, unsigned address_length, unsigned protocol, const Bytes &payload) {
        return concat({big16(packet_type), big16(1), big16(address_length), kMacA, Bytes(2, 0), big16(protocol), payload});
    };
    // Version 2 puts the protocol first and has a 32-bit interface index, here 0x0102, which
    // prints as 258. Its header is 20 bytes long: a packet of 40 + 8 + 1 bytes of IPv6 and UDP has
    // the length 69.
    auto sll2 = [&](unsigned packet_type, unsigned protocol, const Bytes &payload) {
        return concat({big16(protocol), big16(0), Bytes{0, 0, 1, 2}, big16(1),
                       Bytes{static_cast<std::uint8_t>(packet_type), 6}, kMacA, Bytes(2, 0), payload});
    };
    struct Case {
        const char *name;
        std::uint32_t link_type;
        Bytes packet;
        // Compared with print's output exactly, and with tcpdump's line too unless the next field
        // is set; then tcpdump's line has to start with it.
        std::string line; // print's line after the lengths
        bool tcpdump_goes_on;
    };
    // The tag value 0xB064 holds three fields: the top three bits are priority 5, the next one is
    // the DEI bit, and the low twelve are VLAN 100. In the same way 0x2000 | 30 is priority 1 on
    // VLAN 30. The printed lengths cover the whole packet: 14 + 38 = 52 for the plain datagram, 56
    // with a tag, and 54 behind a cooked v1 header.
    const Case cases[] = {
        {"arp", 1, arp,
         "02:00:00:00:00:01 > ff:ff:ff:ff:ff:ff, ethertype ARP (0x0806), length 42: Request who-has 192.0.2.2 tell "
         "192.0.2.1, length 28",
         false},
        {"udp", 1, ethernet(0x0800, datagram),
         "02:00:00:00:00:01 > 02:00:00:00:00:02, ethertype IPv4 (0x0800), length 52: 192.0.2.1.40000 > "
         "192.0.2.2.40001: UDP, length 10",
         false},
        {"vlan-dei", 1, concat({kMacB, kMacA, big16(0x8100), big16(0xB064), big16(0x0800), datagram}),
         "02:00:00:00:00:01 > 02:00:00:00:00:02, ethertype 802.1Q (0x8100), length 56: vlan 100, p 5, DEI, ethertype "
         "IPv4 (0x0800), 192.0.2.1.40000 > 192.0.2.2.40001: UDP, length 10",
         false},
        {"qinq-arp", 1,
         concat({Bytes(6, 0xff), kMacA, big16(0x88A8), big16(20), big16(0x8100), big16(0x2000 | 30),
                 Bytes(arp.begin() + 12, arp.end())}),
         "02:00:00:00:00:01 > ff:ff:ff:ff:ff:ff, ethertype 802.1Q-QinQ (0x88a8), length 50: vlan 20, p 0, ethertype "
         "802.1Q (0x8100), vlan 30, p 1, ethertype ARP (0x0806), Request who-has 192.0.2.2 tell 192.0.2.1, length 28",
         false},
        {"icmp6", 1, ethernet(0x86DD, ipv6(58, concat({Bytes{135, 0, 0, 0, 0, 0, 0, 0}, kIpv6A}))),
         "02:00:00:00:00:01 > 02:00:00:00:00:02, ethertype IPv6 (0x86dd), length 78: 2001:db8::1 > ff02::1: ICMP6, "
         "neighbor solicitation, who has 2001:db8::1, length 24",
         false},
        {"unknown-ethertype", 1, ethernet(0x1234, Bytes(4)),
         "02:00:00:00:00:01 > 02:00:00:00:00:02, ethertype Unknown (0x1234), length 18: ", false},
        {"802.3", 1, ethernet(4, Bytes{0xaa, 0xaa, 3, 0, 0, 0, 8, 0}),
         "02:00:00:00:00:01 > 02:00:00:00:00:02, 802.3, length 4: ", true},
        {"sll-in", 113, sll(0, 6, 0x0800, datagram),
         " In 02:00:00:00:00:01 ethertype IPv4 (0x0800), length 54: 192.0.2.1.40000 > 192.0.2.2.40001: UDP, length 10",
         false},
        {"sll-broadcast", 113, sll(1, 6, 0x0806, Bytes(arp.begin() + 14, arp.end())),
         "  B 02:00:00:00:00:01 ethertype ARP (0x0806), length 44: Request who-has 192.0.2.2 tell 192.0.2.1, length 28",
         false},
        {"sll-multicast-no-mac", 113, sll(2, 4, 0x0800, datagram),
         "  M ethertype IPv4 (0x0800), length 54: 192.0.2.1.40000 > 192.0.2.2.40001: UDP, length 10", false},
        {"sll-other-host", 113, sll(3, 6, 0x0800, datagram),
         "  P 02:00:00:00:00:01 ethertype IPv4 (0x0800), length 54: 192.0.2.1.40000 > 192.0.2.2.40001: UDP, length 10",
         false},
        {"sll-out", 113, sll(4, 6, 0x0800, datagram),
         "Out 02:00:00:00:00:01 ethertype IPv4 (0x0800), length 54: 192.0.2.1.40000 > 192.0.2.2.40001: UDP, length 10",
         false},
        {"sll-kernel", 113, sll(7, 6, 0x0800, datagram),
         "  ? 02:00:00:00:00:01 ethertype IPv4 (0x0800), length 54: 192.0.2.1.40000 > 192.0.2.2.40001: UDP, length 10",
         false},
        {"sll-802.2", 113, sll(0, 6, 4, Bytes{0x42, 0x42, 3, 0}),
         " In 02:00:00:00:00:01 802.2, length 20: ", true},
        {"sll2-ipv6", 276, sll2(4, 0x86DD, ipv6(17, udp(7, 40001, Bytes(1)))),
         "ifindex 258 02:00:00:00:00:01 ethertype IPv6 (0x86dd), length 69: 2001:db8::1.7 > ff02::1.40001: UDP, "
         "length 1",
         false},
        {"sll2-unknown", 276, sll2(0, 0x1234, Bytes(4)),
         "ifindex 258 02:00:00:00:00:01 ethertype Unknown (0x1234), length 24: ", false},
        {"raw", 101, datagram, "ip: 192.0.2.1.40000 > 192.0.2.2.40001: UDP, length 10", false},
        {"raw-ipv6", 229, ipv6(17, udp(7, 40001, Bytes(1))), "ip: 2001:db8::1.7 > ff02::1.40001: UDP, length 1", false},
        {"null", 0, concat({Bytes{2, 0, 0, 0}, datagram}),
         "AF IPv4 (2), length 42: 192.0.2.1.40000 > 192.0.2.2.40001: UDP, length 10", false},
        {"loop-ipv6", 108, concat({Bytes{0, 0, 0, 24}, ipv6(17, udp(7, 40001, Bytes(1)))}),
         "AF IPv6 (24), length 53: 2001:db8::1.7 > ff02::1.40001: UDP, length 1", false},
        {"null-other-family", 0, concat({Bytes{6, 0, 0, 0}, Bytes(4)}), "AF NS (6), length 8: ", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.path(std::string(c.name) + ".pcap");
        write_file(path, pcap_file({{1700000000, 0, c.packet, static_cast<std::uint32_t>(c.packet.size())}}, false,
                                   c.link_type, 65535));
        const Output o = run_print(dir, "-e " + quote(path));
        EXPECT_EQ(o.status, 0) << o.err;
        const std::string prefix = "2023-11-14 22:13:20.000000 ? ";
        ASSERT_EQ(o.out.compare(0, prefix.size(), prefix), 0) << o.out;
        // The direction column is three characters and a blank wide, so the search starts at the
        // lengths and finds the blank that ends them. Taking the text right after that one blank
        // keeps the padding with which cooked lines begin, such as " In".
        const std::size_t lengths = o.out.find(' ', prefix.size() + 4);
        EXPECT_EQ(o.out.substr(lengths + 1), c.line + "\n");
        std::vector<std::string> tcpdump = text_lines(run_command("tcpdump -e -t -n -r " + quote(path) + " 2>/dev/null"));
        ASSERT_EQ(tcpdump.size(), 1u);
        // tcpdump names a v2 packet's interface by this machine's index and
        // its direction before the header, as print does in its columns.
        if (c.link_type == 276) tcpdump[0].erase(0, tcpdump[0].find("ifindex"));
        // For what print does not decode, its line stops after the header, and tcpdump's may go on
        // from there.
        if (c.tcpdump_goes_on) EXPECT_EQ(tcpdump[0].compare(0, c.line.size(), c.line), 0) << tcpdump[0];
        else EXPECT_EQ(tcpdump[0], c.line);
    }
}

// A Linux cooked capture's packet type gives the direction column where the
// file's flags do not, by tcpdump's names; flags the file has come first.
TEST(PrintProgram, TakesTheDirectionFromCookedHeaders) {
    REQUIRE_TOOL("tcpdump");
    ScratchDir dir;
    const Bytes datagram = ipv4(17, udp(40000, 40001, Bytes(2)));
    // One packet for each direction name, in the order of the names list below. 6 stands for a
    // type with no letter of its own and has to come out as "?".
    const unsigned types[] = {0, 1, 2, 3, 4, 6};
    std::vector<PcapRecord> v1, v2;
    std::string expected;
    for (unsigned type : types) {
        const Bytes a = concat({big16(type), big16(1), big16(6), kMacA, Bytes(2, 0), big16(0x0800), datagram});
        const Bytes b = concat({big16(0x0800), big16(0), Bytes{0, 0, 0, 1}, big16(1),
                                Bytes{static_cast<std::uint8_t>(type), 6}, kMacA, Bytes(2, 0), datagram});
        // The type serves as the microseconds too, which gives the packets distinct times in
        // ascending order. Each datagram is 30 bytes, so the packets are 46 bytes with the v1
        // header and 50 with v2.
        v1.push_back({1700000000, type, a, static_cast<std::uint32_t>(a.size())});
        v2.push_back({1700000000, type, b, static_cast<std::uint32_t>(b.size())});
    }
    write_file(dir.path("v1.pcap"), pcap_file(v1, false, 113, 65535));
    write_file(dir.path("v2.pcap"), pcap_file(v2, false, 276, 65535));
    // tcpdump's: v1's with -e, first on the line; v2's after the interface
    // name.
    std::vector<std::string> theirs;
    for (const std::string &line : text_lines(run_command("tcpdump -e -t -n -r " + quote(dir.path("v1.pcap")) + " 2>/dev/null"))) {
        std::istringstream words(line);
        std::string word;
        words >> word;
        theirs.push_back(word);
    }
    const std::vector<std::string> names = {"In", "B", "M", "P", "Out", "?"};
    EXPECT_EQ(theirs, names);
    theirs.clear();
    for (const std::string &line : text_lines(run_command("tcpdump -t -n -r " + quote(dir.path("v2.pcap")) + " 2>/dev/null"))) {
        std::istringstream words(line);
        std::string name, word;
        words >> name >> word;
        theirs.push_back(word);
    }
    EXPECT_EQ(theirs, names);
    for (const std::string file : {"v1", "v2"}) {
        SCOPED_TRACE(file);
        const Output o = run_print(dir, "-t " + quote(dir.path(file + ".pcap")));
        EXPECT_EQ(o.status, 0) << o.err;
        std::vector<std::string> ours;
        // With -t the line starts with the name column "?" and a blank, so the direction begins at
        // index 2 and runs to the next blank.
        for (const std::string &line : text_lines(o.out)) ours.push_back(line.substr(2, line.find(' ', 2) - 2));
        EXPECT_EQ(ours, names) << o.out;
        const std::string length = file == "v1" ? "46/46" : "50/50";
        EXPECT_NE(o.out.find("? In  " + length + " IP 192.0.2.1.40000 > 192.0.2.2.40001: UDP, length 2\n"),
                  std::string::npos)
            << o.out;
    }
    // The file says Out for a packet its cooked header calls broadcast, and
    // nothing for the other: Out, then B.
    const Bytes broadcast = v1[1].data;
    const std::string path = dir.path("flags.pcapng");
    write_file(path, concat({section_header_block(), interface_block_named(113, "any"),
                             packet_block_with_direction(0, 1700000000000000, broadcast, 2),
                             packet_block_with_direction(0, 1700000000000000, broadcast, 0)}));
    const Output o = run_print(dir, "-t " + quote(path));
    EXPECT_EQ(o.out, "any Out 46/46 IP 192.0.2.1.40000 > 192.0.2.2.40001: UDP, length 2\n"
                     "any B   46/46 IP 192.0.2.1.40000 > 192.0.2.2.40001: UDP, length 2\n");
}

// -l writes each line as it is printed: the lines of two packets come
// through a pipe while the file is still being written; without -l they
// come only at the end (the writer gives up waiting after a bound). Two:
// musl's stdout writes its first line at once before it finds it is no
// terminal.
TEST(PrintProgram, WritesLinesAtOnceWithL) {
    ScratchDir dir;
    const Bytes packet = packet_block_with_direction(0, 1700000000000000, arp_request(), 1);
    // A complete file of two packets, although print cannot know that it ends there: on a pipe it
    // has to wait for more bytes until the writer closes its end.
    write_file(dir.path("head.pcapng"), concat({section_header_block(), interface_block_named(1, "eth0"), packet, packet}));
    const std::string line = "2023-11-14 22:13:20.000000 eth0 In  42/42 ARP, Request who-has 192.0.2.2 tell 192.0.2.1, "
                             "length 28\n";
    for (const bool line_buffered : {true, false}) {
        SCOPED_TRACE(line_buffered ? "-l" : "without -l");
        // Two marker files carry the outcome between the processes. The reader creates the first
        // when it has both lines; the writer creates the second if it stopped waiting before that.
        const std::string seen = dir.path(line_buffered ? "seen-l" : "seen"), gave_up = seen + ".gave-up";
        // The writer holds the pipe open until the lines were read, or 100
        // times 20 ms (-l) / 10 times (without).
        const std::string script =
            "{ cat " + quote(dir.path("head.pcapng")) + "; i=0; while [ ! -e " + quote(seen) + " ] && [ $i -lt " +
            (line_buffered ? "100" : "10") + " ]; do sleep 0.02; i=$((i+1)); done; [ -e " + quote(seen) +
            " ] || touch " + quote(gave_up) + "; } | " TINYPCAPNG_PROGRAM_LAUNCHER " '" TINYPCAPNG_PRINT_PATH "' " +
            (line_buffered ? "-l " : "") + "- | { IFS= read -r one; IFS= read -r two; touch " + quote(seen) +
            "; echo \"$one\"; echo \"$two\"; cat >/dev/null; }";
        // Both runs deliver the same two lines, so the text alone cannot tell them apart. The
        // difference is the second marker: with -l the lines arrive during the writer's wait of up
        // to 2 seconds, and without it they arrive after the writer gave up at about 0.2 seconds
        // and closed the pipe. The reader's closing cat drains the rest, so print does not write
        // into a closed pipe.
        int status = -1;
        const std::string out = run_command("sh -c " + quote(script), &status);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(out, line + line);
        // Holds in both directions: the marker must be absent with -l and present without it. The
        // second half shows that the wait really detects buffered output.
        EXPECT_EQ(access(gave_up.c_str(), F_OK) == 0, !line_buffered);
    }
}

// ---- Read filters -------------------------------------------------------------

// libpcap as the printer under test loads it: a statically linked one (the
// musl programs given by path, tests/CMakeLists.txt) loads no library.
bool printer_loads_libpcap() { return !TINYPCAPNG_PROGRAMS_STATIC && libpcap_loads(); }

// The same header as ipv4 builds, with both addresses chosen by the caller, as the host, net and
// broadcast expressions need different ones. Each address must be 4 bytes, or the fixed header
// length would be wrong.
Bytes ipv4_between(const Bytes &from, const Bytes &to, std::uint8_t protocol, const Bytes &payload,
                   unsigned fragment = 0) {
    return concat({Bytes{0x45, 0}, big16(20 + static_cast<unsigned>(payload.size())), big16(1), big16(fragment),
                   Bytes{64, protocol}, big16(0), from, to, payload});
}

// The packets of the filter tests, each with the time 1700000000 plus its
// index in microseconds, by which the lines are matched.
std::vector<Bytes> filter_frames() {
    // The last address, together with an all-zero source further down, makes the frame for "ip
    // broadcast".
    const Bytes a = {192, 0, 2, 1}, b = {192, 0, 2, 2}, far = {198, 51, 100, 7}, all = {255, 255, 255, 255};
    const Bytes arp = arp_request();
    return {
        arp,
        ethernet(0x0800, ipv4_between(a, b, 17, udp(40000, 53, Bytes(12)))),
        ethernet(0x0800, ipv4_between(b, a, 6, tcp(80, 40000, 0x12, {}))),
        ethernet(0x0800, ipv4_between(far, b, 6, tcp(1500, 443, 0x02, Bytes(100)))),
        concat({Bytes(6, 0xff), kMacA, big16(0x0800), ipv4_between(Bytes(4, 0), all, 17, udp(68, 67, Bytes(20)))}),
        ethernet(0x86DD, ipv6(58, concat({Bytes{135, 0, 0, 0, 0, 0, 0, 0}, kIpv6A}))),
        ethernet(0x86DD, ipv6(6, tcp(22, 50000, 0x18, Bytes(7)))),
        ethernet(0x0800, ipv4_between(a, far, 1, Bytes{8, 0, 0, 0, 0, 7, 0, 1})),
        ethernet(0x0800, ipv4_between(a, b, 17, Bytes(16), 0x0010)), // a fragment past the UDP header
        concat({kMacB, kMacA, big16(0x8100), big16(100), big16(0x0800), ipv4_between(a, b, 17, udp(5000, 6000, Bytes(4)))}),
        concat({Bytes(6, 0xff), kMacA, big16(0x8100), big16(200), Bytes(arp.begin() + 12, arp.end())}),
        ethernet(0x88CC, Bytes(30)),
    };
}

// The same packets behind a Linux cooked v1 or v2 header (those without a
// VLAN tag: the kernel takes tags off before a cooked socket sees them).
Bytes cooked(const Bytes &frame, unsigned version, unsigned packet_type) {
    // The EtherType at bytes 12 and 13 becomes the cooked protocol field, and the rest of the
    // 14-byte Ethernet header is replaced. The frame must be at least that long and untagged.
    // Version 2 gets the interface index 3, which the expression "ifindex 3" looks for.
    const Bytes protocol(frame.begin() + 12, frame.begin() + 14), payload(frame.begin() + 14, frame.end());
    if (version == 1) return concat({big16(packet_type), big16(1), big16(6), kMacA, Bytes(2, 0), protocol, payload});
    return concat({protocol, big16(0), Bytes{0, 0, 0, 3}, big16(1), Bytes{static_cast<std::uint8_t>(packet_type), 6},
                   kMacA, Bytes(2, 0), payload});
}

// FILE EXPRESSION keeps the packets tcpdump -r FILE EXPRESSION keeps, in
// its order, for a table of expressions, on pcap and pcapng files of
// Ethernet and of Linux cooked v1 and v2 packets (-r FILE and the
// expression as separate words the same; -c counts the kept packets). An
// expression that does not compile for the file's link type is refused
// with libpcap's message (tcpdump's) and status 64, as tcpdump refuses it.
TEST(PrintProgram, FiltersAsTcpdumpDoes) {
    REQUIRE_TOOL("tcpdump");
    if (TINYPCAPNG_PROGRAMS_STATIC) GTEST_SKIP() << "the printer under test is static: no libpcap";
    REQUIRE_LIBPCAP(libpcap_loads());
    ScratchDir dir;
    const std::vector<Bytes> frames = filter_frames();
    // One capture to be written: the packets are stored already framed for its link type, and the
    // flag chooses the container.
    struct File {
        std::string name;
        std::uint32_t link_type;
        std::vector<Bytes> packets;
        bool pcapng;
    };
    std::vector<Bytes> v1, v2;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        // Byte 12 is the first of the EtherType, and 0x81 marks a VLAN tag. Leaving those frames
        // out shifts the later ones: the LLDP frame, index 11 in the Ethernet files, is packet 9
        // in the cooked ones, and its time follows that position.
        if (frames[i][12] == 0x81) continue;
        // The packet types go round from 0 to 4, so "inbound" and "outbound" find some packets to
        // keep and some to drop in the cooked files.
        v1.push_back(cooked(frames[i], 1, static_cast<unsigned>(i % 5)));
        v2.push_back(cooked(frames[i], 2, static_cast<unsigned>(i % 5)));
    }
    const File files[] = {{"ethernet.pcap", 1, frames, false},
                          {"ethernet.pcapng", 1, frames, true},
                          {"cooked.pcap", 113, v1, false},
                          {"cooked.pcapng", 113, v1, true},
                          {"cooked-v2.pcap", 276, v2, false}};
    for (const File &f : files) {
        Bytes file;
        if (f.pcapng) {
            file = concat({section_header_block(), interface_block_named(static_cast<std::uint16_t>(f.link_type), "eth0")});
            for (std::size_t i = 0; i < f.packets.size(); ++i)
                file = concat({file, packet_block(0, 1700000000000000 + i, f.packets[i],
                                                  static_cast<std::uint32_t>(f.packets[i].size()), {})});
        } else {
            std::vector<PcapRecord> records;
            for (std::size_t i = 0; i < f.packets.size(); ++i)
                records.push_back({1700000000, static_cast<std::uint32_t>(i), f.packets[i],
                                   static_cast<std::uint32_t>(f.packets[i].size())});
            file = pcap_file(records, false, f.link_type, 262144);
        }
        write_file(dir.path(f.name), file);
    }
    // Some of these compile for one link type and not for another. The last is no valid filter for
    // the files here, so at least one refusal is met whatever the version of libpcap accepts among
    // the others.
    const std::string expressions[] = {"arp",
                                       "ip",
                                       "ip6",
                                       "tcp",
                                       "udp port 53",
                                       "tcp port 80 or tcp port 22",
                                       "host 192.0.2.1",
                                       "src host 192.0.2.2 and tcp",
                                       "net 198.51.100.0/24",
                                       "icmp or icmp6",
                                       "not ip and not ip6",
                                       "ip broadcast",
                                       "ether broadcast",
                                       "ether host 02:00:00:00:00:01",
                                       "vlan 100 and udp",
                                       "vlan",
                                       "greater 100",
                                       "less 60",
                                       "tcp[tcpflags] & tcp-syn != 0",
                                       "portrange 1000-2000",
                                       "ip[6:2] & 0x1fff != 0",
                                       "ether proto 0x88cc",
                                       "inbound",
                                       "outbound and ip",
                                       "ifindex 3",
                                       "tcp prot 80"};
    // The times of the lines, as -tt prints them; the status.
    auto kept = [&](const std::string &command, int *status) {
        // With -tt the first word of a line is the packet's time, and the times within a file
        // differ in their microseconds. A list of times therefore says exactly which packets were
        // kept, and in which order, without comparing the rest of the lines.
        std::vector<std::string> times;
        for (const std::string &line : text_lines(run_command(command + " 2>" + quote(dir.path("err")), status)))
            times.push_back(line.substr(0, line.find(' ')));
        return times;
    };
    auto message = [&] {
        // Reads the error file that the latest call of kept wrote. Each run replaces it, so the
        // message must be fetched before the next command starts; the pairs of calls in the loop
        // keep to that order.
        const Bytes err = read_file(dir.path("err"));
        return std::string(err.begin(), err.end());
    };
    // The command up to its operands. Paths and expressions are appended by the callers, quoted
    // for the shell.
    const std::string print = TINYPCAPNG_PROGRAM_LAUNCHER " '" TINYPCAPNG_PRINT_PATH "' -tt ";
    std::size_t compared = 0, refused = 0;
    for (const File &f : files) {
        for (const std::string &expression : expressions) {
            SCOPED_TRACE(f.name + ": " + expression);
            const std::string path = quote(dir.path(f.name));
            int theirs_status = -1, ours_status = -1;
            const std::vector<std::string> theirs = kept("tcpdump -tt -n -r " + path + " " + quote(expression), &theirs_status);
            const std::string tcpdump_message = message();
            const std::vector<std::string> ours = kept(print + path + " " + quote(expression), &ours_status);
            const std::string our_message = message();
            // tcpdump decides which branch applies: what it refuses, print must refuse, and the
            // reverse is checked by the status 0 expected below.
            if (theirs_status != 0) {
                // tcpdump: "tcpdump: MESSAGE"; print: "...: the filter expression: MESSAGE (compiled for ...)".
                const std::size_t at = tcpdump_message.find("tcpdump: ");
                ASSERT_NE(at, std::string::npos) << tcpdump_message;
                // The 9 skips "tcpdump: " itself, and the text ends at the newline. Taking the
                // reason from tcpdump's own output avoids fixing libpcap's wording, which may
                // differ between versions.
                const std::string why = tcpdump_message.substr(at + 9, tcpdump_message.find('\n', at) - at - 9);
                EXPECT_EQ(ours_status, 64) << our_message;
                EXPECT_NE(our_message.find("the filter expression: " + why + " (compiled for link type "),
                          std::string::npos)
                    << our_message;
                EXPECT_TRUE(ours.empty());
                ++refused;
                continue;
            }
            EXPECT_EQ(ours_status, 0) << our_message;
            EXPECT_EQ(ours, theirs);
            // -r FILE, the expression's words apart, and -c 2.
            std::string words;
            std::istringstream split(expression);
            for (std::string word; split >> word;) words += " " + quote(word);
            // Each word is quoted on its own, because characters such as & and [ in the
            // expressions mean something to the shell. print must join the words to the same
            // expression again.
            EXPECT_EQ(kept(print + "-r " + path + words, &ours_status), theirs);
            // The bound of 2 is lowered to the list's size, since an expression may keep one
            // packet or none.
            const std::vector<std::string> two(theirs.begin(), theirs.begin() + std::min<std::size_t>(2, theirs.size()));
            EXPECT_EQ(kept(print + "-c 2 " + path + words, &ours_status), two);
            ++compared;
        }
    }
    std::cout << compared << " file and expression pairs kept the packets tcpdump keeps, " << refused
              << " refused as tcpdump refuses them\n";
    // Guards the refusal branch: if no pair had been refused, its checks would not have run at
    // all.
    EXPECT_GT(refused, 0u);

    // Interfaces of two link types in one file (which tcpdump does not
    // read): the expression is compiled for each; where it does not compile
    // for the second, the read stops at that type's first packet.
    const Bytes udp_ip = ipv4(17, udp(1, 2, Bytes(2))), tcp_ip = ipv4(6, tcp(3, 4, 0x02, {}));
    const std::string mixed = dir.path("mixed.pcapng");
    // Packets of the two interfaces alternate, so the reader has to change between the compiled
    // filters. The lengths are 14 + 30 for the first, 30 for the second as raw IP, 42 for ARP, and
    // 40 for TCP without data.
    write_file(mixed, concat({section_header_block(), interface_block_named(1, "eth0"), interface_block_named(101, "tun0"),
                              packet_block(0, 1700000000000000, ethernet(0x0800, udp_ip), 44, {}),
                              packet_block(1, 1700000000000001, udp_ip, 30, {}),
                              packet_block(0, 1700000000000002, arp_request(), 42, {}),
                              packet_block(1, 1700000000000003, tcp_ip, 40, {})}));
    int status = -1;
    EXPECT_EQ(kept(print + quote(mixed) + " udp", &status),
              (std::vector<std::string>{"1700000000.000000", "1700000000.000001"}));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(kept(print + quote(mixed) + " tcp or arp", &status),
              (std::vector<std::string>{"1700000000.000002", "1700000000.000003"}));
    // The first packet is Ethernet and matches, so its line is printed. The second is raw IP, for
    // which the expression does not compile, and the run ends there with status 64. The error
    // therefore comes after output, unlike with a file of one link type.
    EXPECT_EQ(kept(print + quote(mixed) + " ether src 02:00:00:00:00:01", &status),
              std::vector<std::string>{"1700000000.000000"});
    EXPECT_EQ(status, 64);
    EXPECT_NE(message().find("the filter expression: ethernet addresses supported only on "), std::string::npos)
        << message();
    EXPECT_NE(message().find("(compiled for link type 101)"), std::string::npos) << message();
}

// Without libpcap (its files hidden in a mount namespace of the test's
// own, as on a device that has none; or where the printer cannot load it:
// under the emulator, which has no libpcap of the target, or linked
// statically), print still prints a file, and one with an expression is
// refused with status 69 and the package named, before a line is printed.
TEST(PrintProgram, SaysLibpcapIsMissingForAnExpression) {
    ScratchDir dir;
    const std::string path = dir.path("arp.pcap");
    write_file(path, pcap_file({{1700000000, 0, arp_request(), 42}}, false, 1, 65535));
    // Cut off at the opening bracket, because what follows is the reason, which depends on the
    // system.
    const std::string missing = "a filter expression is compiled by libpcap (Debian package libpcap0.8), which is "
                                "missing or cannot be loaded (";
    // The simple case: the printer already has no libpcap, so nothing needs hiding. The status is
    // 69, the sysexits.h value for a service that is unavailable, and the same file without an
    // expression must still print its line.
    if (!printer_loads_libpcap()) {
        if (!TINYPCAPNG_PROGRAMS_STATIC && !running_under_emulation())
            REQUIRE_INSTALLED(false, "libpcap (libpcap0.8)"); // a host that should have it
        const Output o = run_print(dir, quote(path) + " arp");
        EXPECT_EQ(o.status, 69);
        EXPECT_EQ(o.out, "");
        EXPECT_NE(o.err.find(missing), std::string::npos) << o.err;
        EXPECT_EQ(count_lines(run_print(dir, quote(path)).out), 1u);
        return;
    }
    REQUIRE_ROOT();
    // The mounts are changed in a child process, so the library stays visible to the tests that
    // run afterwards. The findings come back as a list of numbers and are checked in the parent.
    // If the namespace cannot be entered, the list is the single value -1, and the size check
    // below stops the test.
    const std::vector<std::int64_t> report = run_in_child([&](std::vector<std::int64_t> &out) {
        if (enter_private_mount_namespace() != 0) {
            out.push_back(-1);
            return;
        }
        // The order of these seven values is the index used below: files hidden, whether libpcap
        // still loads, the status and line count without an expression, then the status, output
        // size and message check with one.
        out.push_back(hide_libpcap());
        out.push_back(libpcap_loads());
        const Output a = run_print(dir, quote(path));
        const Output b = run_print(dir, quote(path) + " arp");
        out.push_back(a.status);
        out.push_back(static_cast<std::int64_t>(count_lines(a.out)));
        out.push_back(b.status);
        out.push_back(static_cast<std::int64_t>(b.out.size()));
        out.push_back(b.err.find(missing) != std::string::npos);
    });
    ASSERT_EQ(report.size(), 7u);
    EXPECT_GT(report[0], 0) << "no libpcap file to hide";
    EXPECT_EQ(report[1], 0) << "libpcap still loads";
    EXPECT_EQ(report[2], 0);
    EXPECT_EQ(report[3], 1);
    EXPECT_EQ(report[4], 69);
    EXPECT_EQ(report[5], 0);
    EXPECT_EQ(report[6], 1);
}

// ---- Files in every shape tshark reads, built here ---------------------------

TEST(PrintProgram, ReadsHandBuiltFilesAsTsharkDoes) {
    REQUIRE_TOOL("tshark");
    ScratchDir dir;
    const Bytes arp = arp_request(), datagram = ethernet(0x0800, ipv4(17, udp(40000, 53, Bytes(18))));
    // In nanoseconds, for interfaces whose resolution option is 9. The microsecond interfaces get
    // literal values such as 1700000000000001 instead; a value of the wrong unit would be off by a
    // factor of 1000.
    const std::uint64_t ns = 1798156521ull * 1000000000 + 123456789; // 2026-12-24, nanoseconds
    // Option 2 of a packet block is its flags word, whose low bits give the direction, 1 for
    // inbound and 2 for outbound. The byte order has to be passed on, because the option's header
    // and its value follow that of the section.
    auto flags = [](std::uint32_t value, Order order) {
        return concat({option(2, ByteBuilder(order).u32(value).bytes(), order), end_of_options()});
    };
    // On an interface block option 2 is the name and option 9 the time resolution as a power of
    // ten: 6 for microseconds, 9 for nanoseconds. Further options go before the end marker, since
    // a reader stops there.
    auto named = [](const std::string &name, Order order, std::uint8_t resolution, const Bytes &more = {}) {
        return concat({option(2, name, order), option(9, Bytes{resolution}, order), more, end_of_options()});
    };
    const Order be = Order::big, le = Order::little;
    // Name Resolution (192.0.2.1 router), Interface Statistics, Decryption
    // Secrets and an unknown type, as tshark wants them.
    auto foreign = [](Order order) {
        // One IPv4 record of 11 bytes: 4 of address and 7 of "router" with its terminating zero.
        // One more zero pads it to a multiple of 4, and the last four bytes are the end record.
        const Bytes record = concat({ByteBuilder(order).u16(1).u16(11).bytes(), Bytes{192, 0, 2, 1},
                                     Bytes{'r', 'o', 'u', 't', 'e', 'r', 0}, Bytes(1, 0), Bytes(4, 0)});
        return concat({other_block(4, record, order),
                       other_block(5, ByteBuilder(order).u32(0).u32(0).u32(0).u32(0).bytes(), order),
                       other_block(10, concat({ByteBuilder(order).u32(0x544c534b).u32(5).bytes(), Bytes{'k', 'e', 'y', 's', '\n'}}), order),
                       other_block(0x00000101, Bytes(8, 0), order)});
    };
    // Simple Packet blocks name neither an interface nor a time. They belong to the section's
    // first interface, which is why just one is declared, and print shows their time as 0.
    auto spb_file = [&](Order order) {
        // Interface 0's snap length 64: a Simple Packet block holds the
        // least of that and the original length.
        const Bytes big = ethernet(0x0800, ipv4(17, udp(1, 2, Bytes(80))));
        return concat({section_header_block(order), interface_block(1, named("eth0", order, 6), 64, order),
                       simple_packet_block(static_cast<std::uint32_t>(arp.size()), arp, order),
                       simple_packet_block(static_cast<std::uint32_t>(big.size()), Bytes(big.begin(), big.begin() + 64),
                                           order)});
    };
    // The two interfaces differ in their resolution, 6 and 9, so the unit of a packet's time
    // depends on the interface it names. The second packet is on the nanosecond one and has no
    // flags.
    auto pb_file = [&](Order order) {
        return concat({section_header_block(order), interface_block(1, named("eth0", order, 6), 65535, order),
                       interface_block(1, named("eth1", order, 9), 65535, order),
                       obsolete_packet_block(0, 2, 1700000000123456, arp, 60, flags(1, order), order),
                       obsolete_packet_block(1, 0, ns, datagram, 1514, {}, order),
                       obsolete_packet_block(0, 0, 1700000000123457, datagram, 1514, flags(2, order), order)});
    };
    // More interfaces than one digit can number, with the resolution alternating: odd ones count
    // microseconds, even ones nanoseconds.
    Bytes twelve = concat({section_header_block(), Bytes{}});
    for (int i = 0; i < 12; ++i)
        twelve = concat({twelve, interface_block(1, named("if" + std::to_string(i), le, i % 2 ? 6 : 9), 65535)});
    // Steps of 7 modulo 12 go through the interfaces in the order 0, 7, 2, 9, 4, 11, 6, 1, 8, 3,
    // 10, 5 and then start again. The time's unit is chosen by the same odd or even test as the
    // resolution above; if one changes, the other must as well.
    for (int i = 0; i < 30; ++i)
        twelve = concat({twelve, packet_block(static_cast<std::uint32_t>(i * 7 % 12),
                                              i * 7 % 12 % 2 ? 1700000000000000 + i : ns + i, arp, 42, flags(1, le))});
    const Bytes comment = option(1, std::string("a comment"), be);

    struct File {
        const char *name;
        Bytes bytes;
        std::size_t extra_frames; // records tshark lists that are no packets
    };
    // The first file adds an interface time offset of 3600 seconds, which has to show in the times
    // as tshark shows it. In the file with sections of both orders the interface numbers start
    // again: interface 0 means microseconds in the first section and nanoseconds in the second.
    // The three extra records are the two custom blocks and the journal entry.
    const File files[] = {
        {"big-endian.pcapng",
         concat({section_header_block(be),
                 interface_block(1, named("eth0", be, 9, option(14, ByteBuilder(be).u64(3600).bytes(), be)), 65535, be),
                 foreign(be), packet_block(0, ns, arp, 60, flags(1, be), be),
                 packet_block(0, ns + 1000, datagram, 1514, concat({comment, flags(2, be)}), be),
                 other_block(5, ByteBuilder(be).u32(0).u32(0).u32(0).u32(0).bytes(), be)}),
         0},
        {"every-block.pcapng",
         concat({section_header_block(), interface_block(1, named("eth0", le, 6), 65535), foreign(le),
                 packet_block(0, 1700000000000001, arp, 42, flags(1, le)), foreign(le),
                 packet_block(0, 1700000000000002, datagram, 100, {})}),
         0},
        {"custom-and-journal.pcapng",
         concat({section_header_block(), interface_block(1, named("eth0", le, 6), 65535),
                 packet_block(0, 1700000000000001, arp, 42, {}),
                 other_block(0xBAD, concat({ByteBuilder().u32(32473).bytes(), Bytes{1, 2, 3, 4}})),
                 other_block(0x40000BAD, ByteBuilder().u32(32473).bytes()),
                 other_block(9, Bytes{'_', '_', 'R', 'E', 'A', 'L', 'T', 'I', 'M', 'E', '_', 'T', 'I', 'M', 'E', 'S',
                                      'T', 'A', 'M', 'P', '=', '1', '\n', 0}),
                 packet_block(0, 1700000000000002, arp, 42, {})}),
         3},
        {"simple-packets.pcapng", spb_file(le), 0},
        {"simple-packets-be.pcapng", spb_file(be), 0},
        {"obsolete-packets.pcapng", pb_file(le), 0},
        {"obsolete-packets-be.pcapng", pb_file(be), 0},
        {"sections-of-both-orders.pcapng",
         concat({section_header_block(), interface_block(1, named("eth0", le, 6), 65535),
                 packet_block(0, 1700000000000001, arp, 42, flags(1, le)), section_header_block(be),
                 interface_block(1, named("eth0", be, 9), 65535, be), packet_block(0, ns, datagram, 60, {}, be)}),
         0},
        {"twelve-interfaces.pcapng", twelve, 0},
        {"microseconds.pcap", pcap_file({{1798156521, 999999, arp, 60}, {1798156522, 0, datagram, 1514}}, false, 1, 262144), 0},
        {"microseconds-be.pcap", pcap_file({{1798156521, 999999, arp, 60}, {1798156522, 1, datagram, 1514}}, false, 1, 262144, be), 0},
        {"nanoseconds.pcap", pcap_file({{1798156521, 999999999, arp, 60}, {1798156522, 1000, datagram, 1514}}, true, 1, 262144), 0},
        {"nanoseconds-be.pcap", pcap_file({{1798156521, 123456789, arp, 60}}, true, 1, 262144, be), 0},
        {"raw-ip.pcap", pcap_file({{1798156521, 5, ipv4(17, udp(1, 2, Bytes(3))), 31}}, false, 101, 65535), 0},
    };
    std::vector<Row> rows;
    // The files stay in the scratch directory after the comparison, since the big-endian one is
    // read again below.
    for (const File &f : files) {
        const std::string path = dir.path(f.name);
        write_file(path, f.bytes);
        rows.push_back(expect_like_tshark(dir, path, "built here", f.extra_frames));
    }
    print_table(rows);
    // What was passed over is said, by type.
    const Output o = run_print(dir, quote(dir.path("big-endian.pcapng")));
    EXPECT_NE(o.err.find("passed over: 1 Name Resolution block, 2 Interface Statistics blocks, 1 Decryption Secrets "
                         "block, 1 block of type 0x00000101"),
              std::string::npos)
        << o.err;
    // The example program reads the same file through the filter.
#ifdef TINYPCAPNG_READ_ANY_CAPTURE_PATH
    const Output example = run_program(dir, TINYPCAPNG_READ_ANY_CAPTURE_PATH, quote(dir.path("big-endian.pcapng")));
    EXPECT_EQ(example.status, 0) << example.err;
    EXPECT_EQ(example.out, "link type 1: 2 packets, 102 bytes captured\n"
                           "passed over: 1 Name Resolution block, 2 Interface Statistics blocks, 1 Decryption Secrets "
                           "block, 1 block of type 0x00000101\n"
                           "read to the end\n");
#endif
}

// A few hundred files mutated from valid ones (bytes changed, cut, blocks
// repeated): print ends each with 0 or 65 and a reason, never otherwise. In
// the asan build this runs under AddressSanitizer and UBSan.
TEST(PrintProgram, EndsEveryMutatedFileWithAReason) {
    ScratchDir dir;
    const Bytes arp = arp_request();
    const Order be = Order::big;
    // Between them the three files have both byte orders, Enhanced, Simple and obsolete packet
    // blocks, blocks that are passed over, and a nanosecond pcap, so the changes reach the
    // different readers.
    const Bytes bases[] = {
        concat({section_header_block(be), interface_block(113, concat({option(2, std::string("lo"), be), option(9, Bytes{9}, be), end_of_options()}), 65535, be),
                packet_block(0, 1, concat({Bytes(16, 0), ipv4(6, tcp(1, 2, 0x02, {}))}), 60, {}, be),
                other_block(5, Bytes(16, 0), be), simple_packet_block(42, arp, be),
                obsolete_packet_block(0, 0, 5, arp, 42, {}, be)}),
        concat({section_header_block(), interface_block_named(1, "eth0"), packet_block_with_direction(0, 7, arp, 1),
                other_block(4, Bytes(8, 0)), packet_block_with_direction(0, 8, ethernet(0x86DD, ipv6(58, Bytes(8, 0))), 2)}),
        pcap_file({{1, 2, arp, 42}, {3, 4, ethernet(0x0800, ipv4(17, udp(1, 2, Bytes(4)))), 46}}, true, 1, 65535, be),
    };
    for (const std::uint64_t seed : test_seeds({1})) {
        // A linear congruential generator, seeded for each round, so that a failing mutant can be
        // made again from the seed and index in its trace. The low bits of such a generator repeat
        // after short periods, so the top 31 are used.
        std::uint64_t state = seed;
        auto next = [&state]() {
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            return static_cast<std::uint32_t>(state >> 33);
        };
        // The runs are collected in one shell script and started together. Each line of it writes
        // the mutant's number and the exit status of print, and sends the messages to a file named
        // after the mutant.
        std::string script;
        for (int i = 0; i < 300; ++i) {
            Bytes file = bases[i % 3];
            const int edits = 1 + static_cast<int>(next() % 4);
            // A cut at position 0 leaves an empty file. The loop has to stop then, because the
            // next position is taken modulo the size, which would be a division by zero.
            for (int e = 0; e < edits && !file.empty(); ++e) {
                const std::size_t at = next() % file.size();
                switch (next() % 4) {
                case 0: file[at] = static_cast<std::uint8_t>(next()); break;
                case 1: file[at] ^= static_cast<std::uint8_t>(1u << (next() % 8)); break;
                case 2: file.resize(at); break;
                default: file.insert(file.begin() + static_cast<long>(at), file.begin(), file.begin() + static_cast<long>(std::min<std::size_t>(at, 64))); break;
                }
            }
            const std::string path = dir.path("mutant-" + std::to_string(i));
            write_file(path, file);
            script += std::string(TINYPCAPNG_PROGRAM_LAUNCHER " '") + TINYPCAPNG_PRINT_PATH + "' -x " + quote(path) +
                      " >/dev/null 2>" + quote(path + ".err") + "; echo \"" + std::to_string(i) + " $?\"\n";
        }
        write_file(dir.path("run.sh"), Bytes(script.begin(), script.end()));
        const std::string statuses = run_command("sh " + quote(dir.path("run.sh")));
        std::istringstream lines(statuses);
        std::size_t runs = 0, whole = 0;
        // The script's output is pairs of numbers, and reading stops at the first text that is
        // none. The count of runs checked after the loop shows that no pair was lost on the way.
        for (int index, status; lines >> index >> status; ++runs) {
            const Bytes err = read_file(dir.path("mutant-" + std::to_string(index) + ".err"));
            const std::string message(err.begin(), err.end());
            SCOPED_TRACE("seed " + std::to_string(seed) + ", mutant " + std::to_string(index) + ": " + message);
            EXPECT_TRUE(status == 0 || status == 65);
            // A failure has to say why, in one of the four kinds of message. Status 0 is fine for
            // a mutant, as many changes fall on bytes that do not affect the layout.
            if (status == 65) {
                EXPECT_TRUE(message.find("malformed block") != std::string::npos ||
                            message.find("cut short") != std::string::npos ||
                            message.find("not a capture file") != std::string::npos ||
                            message.find("packet too large") != std::string::npos);
            }
            // The sanitizers' reports are looked for in the text, since UBSan can print a runtime
            // error and let the program go on to an ordinary exit status.
            EXPECT_EQ(message.find("runtime error"), std::string::npos);
            EXPECT_EQ(message.find("Sanitizer"), std::string::npos);
            whole += status == 0;
        }
        EXPECT_EQ(runs, 300u);
        std::cout << "seed " << seed << ": " << whole << " of " << runs << " mutants read whole\n";
    }
}

// ---- Files the peers write ------------------------------------------------------

// dumpcap records loopback and a veth end in a network namespace of the
// test's own (nanosecond time stamps, an Interface Statistics block per
// interface at the end); tshark, editcap, text2pcap, mergecap and tcpdump
// write their files from it and from hex dumps. print shows tshark's
// packets of each, with status 0.
TEST(PrintPeerFiles, ShowsEveryPacketTsharkShows) {
    REQUIRE_ROOT();
    for (const char *tool : {"tshark", "dumpcap", "editcap", "text2pcap", "mergecap", "tcpdump", "ip"})
        REQUIRE_TOOL(tool);
    // Loopback up, no IPv6 (no neighbour discovery among the frames), and a
    // veth pair a-b: a frame sent out of a arrives on b.
    const std::string a = interface_name("ppa"), b = interface_name("ppb");
    ASSERT_NO_FATAL_FAILURE(enter_network_namespace());
    ASSERT_NO_FATAL_FAILURE(add_veth_pair(a, b));

    ScratchDir dir;
    const std::string live = dir.path("dumpcap.pcapng"), log = dir.path("dumpcap.log");
    // The socket is bound to loopback with port 0, so the kernel picks a free port, and
    // getsockname then writes it into the same address. Sending to that address makes the socket
    // its own receiver, and no second process is needed.
    const int udp_socket = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(udp_socket, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof to;
    ASSERT_EQ(bind(udp_socket, reinterpret_cast<sockaddr *>(&to), sizeof to), 0);
    ASSERT_EQ(getsockname(udp_socket, reinterpret_cast<sockaddr *>(&to), &length), 0);

    const pid_t dumpcap = fork();
    ASSERT_GE(dumpcap, 0);
    if (dumpcap == 0) {
        // The child's messages go to a file that the parent shows on failure. It leaves with _exit
        // if a step fails, so that the test program's own exit handlers and buffers are not run a
        // second time in the copy.
        if (std::freopen(log.c_str(), "w", stderr) == nullptr) _exit(126);
        // Captures on loopback and on the far end of the veth pair, and stops by itself after 8
        // packets or 60 seconds.
        execlp("dumpcap", "dumpcap", "-q", "-i", "lo", "-i", b.c_str(), "-c", "8", "-a", "duration:60", "-w",
               live.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    // Datagrams through loopback and ARP requests into the veth pair, until
    // dumpcap has its packets: it may start late.
    int status = 0;
    const Bytes arp = arp_request();
    // waitpid returns 0 while dumpcap still runs, and its process number when it has ended; that
    // ends the loop and fills in the status. Otherwise 3000 rounds of 20 ms make the bound at
    // least 60 seconds.
    for (int i = 0; i < 3000 && waitpid(dumpcap, &status, WNOHANG) == 0; ++i) {
        const std::string payload = "tinypcapng " + std::to_string(i);
        sendto(udp_socket, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
        test_support::send_frames(a, {arp});
        usleep(20000);
    }
    // If the loop has already collected the child, this call returns -1 and leaves the status as
    // it was. It returns 0 just when dumpcap is still running; it is then killed and collected,
    // and the status check below fails.
    if (waitpid(dumpcap, &status, WNOHANG) == 0) {
        kill(dumpcap, SIGKILL);
        waitpid(dumpcap, &status, 0);
    }
    close(udp_socket);
    const Bytes messages = read_file(log);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << std::string(messages.begin(), messages.end());

    // The others' files.
    const std::string keys = dir.path("keys.txt"), hex = dir.path("frames.txt"), raw_hex = dir.path("raw.txt");
    // One line in the form of a TLS key log: a label, 32 bytes of client random and 48 of master
    // secret, as 64 and 96 hex digits. The values are made up, as no packet here is decrypted.
    std::ofstream(keys) << "CLIENT_RANDOM " << std::string(64, 'a') << " " << std::string(96, 'b') << "\n";
    // An offset of 0000 starts a new packet, so this is two frames of 42 bytes: the ARP request
    // and a UDP datagram from port 40000 (9c40) to 53 (0035) without data.
    std::ofstream(hex) << "0000  ff ff ff ff ff ff 02 00 00 00 00 01 08 06 00 01\n"
                          "0010  08 00 06 04 00 01 02 00 00 00 00 01 c0 00 02 01\n"
                          "0020  00 00 00 00 00 00 c0 00 02 02\n"
                          "0000  02 00 00 00 00 02 02 00 00 00 00 01 08 00 45 00\n"
                          "0010  00 1c 00 01 00 00 40 11 00 00 c0 00 02 01 c0 00\n"
                          "0020  02 02 9c 40 00 35 00 08 00 00\n";
    // The same datagram without its 14 bytes of Ethernet header, for link type 101.
    std::ofstream(raw_hex) << "0000  45 00 00 1c 00 01 00 00 40 11 00 00 c0 00 02 01\n"
                              "0010  c0 00 02 02 9c 40 00 35 00 08 00 00\n";
    // The command has to create the file of that name in the scratch directory. The writer is just
    // the text for the table.
    struct Made {
        std::string name, writer, command;
    };
    auto at = [&](const std::string &name) { return quote(dir.path(name)); };
    // The order counts: mergecap reads raw.pcapng, which an earlier entry writes. The comments
    // entry runs two tools joined by &&, so a failure of the first is not covered up by the
    // second. With -Z root tcpdump keeps its user while it writes the output.
    const Made made[] = {
        {"tshark.pcapng", "tshark -w (re-saved)", "tshark -r " + quote(live) + " -w " + at("tshark.pcapng")},
        {"comments.pcapng", "editcap -a (comments), then tshark -w",
         "editcap -a '1:first packet' -a '3:third packet' " + quote(live) + " " + at("commented.pcapng") +
             " && tshark -r " + at("commented.pcapng") + " -w " + at("comments.pcapng")},
        {"secrets.pcapng", "editcap --inject-secrets tls",
         "editcap --inject-secrets tls," + quote(keys) + " " + quote(live) + " " + at("secrets.pcapng")},
        {"text2pcap.pcapng", "text2pcap", "text2pcap -q " + quote(hex) + " " + at("text2pcap.pcapng")},
        {"text2pcap.pcap", "text2pcap -F pcap", "text2pcap -q -F pcap " + quote(hex) + " " + at("text2pcap.pcap")},
        {"raw.pcapng", "text2pcap -l 101 (raw IPv4)", "text2pcap -q -l 101 " + quote(raw_hex) + " " + at("raw.pcapng")},
        {"merged.pcapng", "mergecap (Ethernet and raw IP)",
         "mergecap -w " + at("merged.pcapng") + " " + quote(live) + " " + at("raw.pcapng")},
        {"editcap.pcap", "editcap -F pcap", "editcap -F pcap " + quote(live) + " " + at("editcap.pcap")},
        {"editcap-ns.pcap", "editcap -F nsecpcap", "editcap -F nsecpcap " + quote(live) + " " + at("editcap-ns.pcap")},
        {"editcap-mod.pcap", "editcap -F modpcap", "editcap -F modpcap " + quote(live) + " " + at("editcap-mod.pcap")},
        {"tcpdump.pcap", "tcpdump -w", "tcpdump -Z root -r " + quote(live) + " -w " + at("tcpdump.pcap")},
        {"tcpdump-ns.pcap", "tcpdump --time-stamp-precision=nano -w",
         "tcpdump -Z root --time-stamp-precision=nano -r " + quote(live) + " -w " + at("tcpdump-ns.pcap")},
    };
    std::vector<Row> rows;
    rows.push_back(expect_like_tshark(dir, live, "dumpcap -i lo -i veth (namespace)"));
    for (const Made &m : made) {
        // Fatal when a tool fails, because the comparison after it, and perhaps later entries,
        // need the file.
        ASSERT_NO_FATAL_FAILURE(run_or_fail(m.command));
        rows.push_back(expect_like_tshark(dir, dir.path(m.name), m.writer));
    }
    print_table(rows);
    // dumpcap's statistics and the injected secrets are passed over, and said.
    const Output recorded = run_print(dir, quote(live));
    EXPECT_NE(recorded.err.find("passed over: 2 Interface Statistics blocks"), std::string::npos) << recorded.err;
    const Output secrets = run_print(dir, at("secrets.pcapng"));
    EXPECT_NE(secrets.err.find("1 Decryption Secrets block"), std::string::npos) << secrets.err;
    // Both link types of the merged file are summarised: dumpcap's Ethernet
    // packets (loopback's datagrams, the veth's ARP requests, in whatever mix
    // it caught them) and the raw IP one.
    const Output merged = run_print(dir, at("merged.pcapng"));
    EXPECT_TRUE(merged.out.find(" IP 127.0.0.1.") != std::string::npos ||
                merged.out.find("ARP, Request who-has 192.0.2.2 tell 192.0.2.1") != std::string::npos)
        << merged.out;
    EXPECT_NE(merged.out.find("IP 192.0.2.1.40000 > 192.0.2.2.53: UDP, length 0"), std::string::npos) << merged.out;
}

// The modified pcap of patched Linux libpcaps (magic 0xa1b2cd34), as editcap
// -F modpcap and -F suse6_3pcap write it, read as libpcap reads it: records
// with 8 more bytes of head. A modpcap file prints as the pcap it was made
// from, with tcpdump's times and tshark's lengths. SuSE 6.3's records are 4
// bytes longer still; libpcap reads them as the others, so tcpdump shows
// the first packet shifted by 4 bytes and then stops at a record whose
// length is faulty: print does the same (tshark, guessing the layout, reads
// them).
TEST(PrintPeerFiles, ReadsModifiedPcapAsTcpdumpDoes) {
    for (const char *tool : {"editcap", "tcpdump", "tshark"})
        REQUIRE_TOOL(tool);
    ScratchDir dir;
    const std::string plain = dir.path("plain.pcap");
    // The middle record has 54 captured bytes of 1514, so the two lengths cannot be confused with
    // each other. The first has 34 bytes, a size that returns in the offset checked at the end.
    write_file(plain, pcap_file({{1700000000, 250, ethernet(0x88CC, Bytes(20)), 34},
                                 {1700000001, 999999, ethernet(0x0800, Bytes(40, 0x45)), 1514},
                                 {1700000061, 7, ethernet(0x88CC, Bytes(3)), 17}},
                                false, 1, 65535));
    const Output original = run_print(dir, "-tt " + quote(plain));
    ASSERT_EQ(original.status, 0) << original.err;
    ASSERT_EQ(count_lines(original.out), 3u);
    // The captured and original lengths print shows ("34/34").
    const auto lengths = [](const std::string &line) {
        std::istringstream words(line);
        for (std::string word; words >> word;)
            if (word.find('/') != std::string::npos) return word;
        return std::string();
    };
    for (const std::string format : {"modpcap", "suse6_3pcap"}) {
        SCOPED_TRACE(format);
        const std::string path = dir.path(format + ".pcap");
        ASSERT_NO_FATAL_FAILURE(run_or_fail("editcap -F " + format + " " + quote(plain) + " " + quote(path)));
        const Output ours = run_print(dir, "-tt " + quote(path));
        // Kept because the two formats differ in it: tcpdump is expected to end normally on the
        // first and with an error on the second.
        int their_status = -1;
        const std::vector<std::string> lines = text_lines(ours.out),
                                       theirs = text_lines(
                                           run_command("tcpdump -tt -n -r " + quote(path) + " 2>/dev/null",
                                                       &their_status));
        // Fatal, because the loop below uses one index for both lists.
        ASSERT_EQ(lines.size(), theirs.size()) << ours.out << ours.err;
        for (std::size_t i = 0; i < lines.size(); ++i)
            EXPECT_EQ(time_field(lines[i], "-tt"), time_field(theirs[i], "-tt")) << lines[i] << "\n"
                                                                                 << theirs[i];
        if (format == "modpcap") {
            EXPECT_EQ(ours.status, 0) << ours.err;
            EXPECT_EQ(their_status, 0);
            // The extra 8 bytes in each record's head must leave no trace: the output is the same,
            // byte for byte, as for the plain file.
            EXPECT_EQ(ours.out, original.out);
            const std::vector<std::string> tshark = text_lines(
                run_command("tshark -r " + quote(path) +
                            " -T fields -e frame.time_epoch -e frame.cap_len -e frame.len 2>/dev/null"));
            ASSERT_EQ(tshark.size(), lines.size());
            for (std::size_t i = 0; i < lines.size(); ++i) {
                std::istringstream fields(tshark[i]);
                std::string time, captured, length;
                fields >> time >> captured >> length;
                // tshark prints nine digits of the second and print six. The file has
                // microseconds, so the last three must be zeros.
                EXPECT_EQ(time, time_field(lines[i], "-tt") + "000");
                EXPECT_EQ(lengths(lines[i]), captured + "/" + length);
            }
        } else {
            // The first record is taken to have 16 + 8 = 24 bytes of head and 34 of data after the
            // file header of 24, so the next one is looked for at byte 82. It really starts at 86,
            // four bytes later, and the length found at the wrong place ends the read with status
            // 65 after one packet.
            EXPECT_EQ(lines.size(), 1u);
            EXPECT_NE(their_status, 0);
            EXPECT_EQ(ours.status, 65);
            EXPECT_NE(ours.err.find("after 1 packets: the packet record at byte 82"), std::string::npos)
                << ours.err;
            EXPECT_EQ(lengths(lines[0]), "34/34");
        }
    }
}

} // namespace
