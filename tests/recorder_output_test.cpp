// SPDX-License-Identifier: BSD-2-Clause
// The recorder's output (programs/capture/recorder.cpp) without sockets or
// root: the packets and interfaces are made up here, the clock is set by
// hand, and the files, streams and devices fail where a test says. Each file
// is walked block by block here and read by the library's reader and, where
// the names of interfaces matter, by tshark.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/if_packet.h>
#include <linux/seccomp.h>
#include <net/if_arp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <sysexits.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "programs/capture/guardian.h"
#include "programs/capture/recorder.h"
#include "support/delivered.h"
#include "support/network_namespace.h"
#include "support/peer_tools.h"
#include "support/test_support.h"

using test_support::Bytes;
using test_support::Delivered;
using test_support::ScratchDir;

namespace {

std::uint32_t load_le32(const Bytes &b, std::size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
std::uint16_t load_le16(const Bytes &b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

// Packet number `sequence` of `length` bytes: an Ethernet header of a local
// experimental type, then the number, so that a file's packets can be told
// apart, then filler.
Bytes frame(std::uint32_t sequence, std::uint32_t length) {
    Bytes data(std::max<std::uint32_t>(length, 18), 0);
    const std::uint8_t head[14] = {2, 0, 0, 0, 0, 1, 2, 0, 0, 0, 0, 2, 0x88, 0xb5};
    std::memcpy(data.data(), head, sizeof head);
    for (int i = 0; i < 4; ++i)
        data[14 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(sequence >> (8 * i));
    for (std::size_t i = 18; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(sequence + i);
    data.resize(length);
    return data;
}

// Interface N is "netN", as the kernel might name what -i any sees.
int name_by_index(void *, int ifindex, source_interface *out) {
    *out = {};
    out->ifindex = ifindex;
    std::snprintf(out->name, sizeof out->name, "net%d", ifindex);
    out->hardware_type = ARPHRD_ETHER;
    return 0;
}

// One block of a file as walked here.
struct Block {
    std::uint32_t type;
    std::size_t end;           // offset just past it
    std::string name;          // an interface block's if_name
    std::uint32_t snap_length; // an interface block's
    std::uint32_t interface;   // a packet's interface number
    std::uint32_t sequence;    // a packet's number, from its data
};

// Every block of a capture; fails the test at a length that does not fit.
std::vector<Block> blocks_of(const Bytes &file) {
    std::vector<Block> blocks;
    std::size_t at = 0;
    while (at < file.size()) {
        if (file.size() - at < 12) {
            ADD_FAILURE() << "a partial block at " << at;
            break;
        }
        const std::uint32_t type = load_le32(file, at), length = load_le32(file, at + 4);
        if (length < 12 || length % 4 != 0 || length > file.size() - at ||
            load_le32(file, at + length - 4) != length) {
            ADD_FAILURE() << "a bad block length " << length << " at " << at;
            break;
        }
        Block block{type, at + length, "", 0, 0, 0};
        if (type == 1 && length >= 20) {
            block.snap_length = load_le32(file, at + 12);
            for (std::size_t o = at + 16; o + 4 <= at + length - 4;) {
                const std::uint16_t code = load_le16(file, o), size = load_le16(file, o + 2);
                if (code == 0 || o + 4 + size > at + length - 4) break;
                if (code == 2) block.name.assign(reinterpret_cast<const char *>(&file[o + 4]), size);
                o += 4 + (size + 3u) / 4 * 4;
            }
        } else if (type == 6 && length >= 32) {
            block.interface = load_le32(file, at + 8);
            const std::uint32_t captured = load_le32(file, at + 20);
            if (captured >= 18 && captured <= length - 32) block.sequence = load_le32(file, at + 28 + 14);
        }
        blocks.push_back(block);
        at += length;
    }
    return blocks;
}

// A file in short: "S" for a section header, "I:name" for an interface
// block, "P<interface>#<packet number>" for a packet. The statistics blocks
// at a file's end are left out (FileEndsWithStatistics looks at them).
std::string shape_of(const Bytes &file) {
    std::string shape;
    for (const Block &b : blocks_of(file)) {
        if (b.type == 5) continue;
        if (!shape.empty()) shape += ' ';
        if (b.type == 0x0A0D0D0A)
            shape += "S";
        else if (b.type == 1)
            shape += "I:" + b.name;
        else if (b.type == 6)
            shape += "P" + std::to_string(b.interface) + "#" + std::to_string(b.sequence);
        else
            shape += "?" + std::to_string(b.type);
    }
    return shape;
}

// A finished file without the statistics blocks at its end: what a file
// that failed before its end holds of the same packets.
Bytes without_statistics(Bytes file) {
    std::size_t end = 0;
    for (const Block &b : blocks_of(file))
        if (b.type != 5) end = b.end;
    file.resize(end);
    return file;
}

std::string shape_of_file(const std::string &path) {
    return shape_of(test_support::read_file(path));
}

// What the library's reader delivers from a file, which it must read to its end.
std::vector<Delivered> read_back(const std::string &path) {
    std::vector<Delivered> delivered;
    EXPECT_EQ(pcapng_file_read(path.c_str(), test_support::collect_packet, &delivered), 0) << path;
    return delivered;
}

options options_for(const std::string &output, const std::function<void(options &)> &adjust) {
    options options;
    options.output = output.c_str();
    if (adjust) adjust(options);
    return options;
}

named_interfaces named_for(const std::vector<int> &ifindexes) {
    named_interfaces named;
    for (int ifindex : ifindexes) {
        named_interface n{};
        name_by_index(nullptr, ifindex, &n.interface);
        n.link_type = 1;
        named.push_back(n);
    }
    return named;
}

// A recorder and what it refers to, and a clock. Packets are numbered in
// the order they are sent.
class Rig {
  public:
    explicit Rig(std::string output, const std::function<void(::options &)> &adjust = nullptr,
                 const std::vector<int> &named = {})
        : output_(std::move(output)), options(options_for(output_, adjust)), named(named_for(named)),
          recorder(options, this->named, name_by_index, nullptr) {
        recorder.set_wall_clock(fixed_wall_clock); // the same bytes in every run
    }
    static unsigned long long fixed_wall_clock() { return 1700000000000000ull; }

    bool start(standard_output_sink standard_output = {}) { return recorder.start(now_ms_, standard_output); }
    void at(long long ms) {
        now_ms_ = ms;
        recorder.set_now(ms);
    }
    // Sends the next packet, as a source would deliver it.
    void send(int ifindex, std::uint32_t length = 64, std::uint16_t hardware_type = ARPHRD_ETHER,
              std::uint8_t packet_type = PACKET_HOST, std::uint32_t original_length = 0) {
        const Bytes data = frame(sent_++, length);
        source_packet p{};
        p.data = data.data();
        p.captured_length = length;
        p.original_length = original_length != 0 ? original_length : length;
        p.ts_sec = 1700000000 + now_ms_ / 1000;
        p.ts_usec = static_cast<std::uint32_t>(now_ms_ % 1000 * 1000);
        p.ifindex = ifindex;
        p.packet_type = packet_type;
        p.hardware_type = hardware_type;
        recorder::deliver(&recorder, p);
    }
    std::uint32_t sent() const { return sent_; }
    // Without rotation the file is the output's name; with it files are
    // named after it: NAME-00000N.pcapng.
    std::string file(unsigned number) const {
        if (!options.rotating()) return number == 0 ? output_ : output_ + "-none";
        char name[32];
        std::snprintf(name, sizeof name, "-%06u.pcapng", number);
        return output_ + name;
    }

  private:
    std::string output_;
    long long now_ms_ = 0;
    std::uint32_t sent_ = 0;

  public:
    ::options options;
    named_interfaces named;
    ::recorder recorder;
};

std::vector<std::string> names_in(const std::string &dir) {
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// "I:net1 P0#0 I:net2 P1#1 ..." for packets first..last, one per interface
// first_ifindex.., each interface new in the section.
std::string one_packet_per_new_interface(int first_ifindex, int count, std::uint32_t first_packet) {
    std::string shape;
    for (int i = 0; i < count; ++i)
        shape += " I:net" + std::to_string(first_ifindex + i) + " P" + std::to_string(i) + "#" +
                 std::to_string(first_packet + static_cast<std::uint32_t>(i));
    return shape;
}

// ---- Sections and interfaces --------------------------------------------

// Ten interfaces fill a section, which is all the library's reader takes:
// with rotation the eleventh starts the next file, with its interface blocks
// written again as their packets come, so each file reads on its own and
// tshark names every packet's interface as the library does.
TEST(RecorderOutput, AnEleventhInterfaceStartsTheNextFile) {
    REQUIRE_TOOL("tshark");
    ScratchDir dir;
    Rig rig(dir.path("rec"), [](options &o) { o.size_given = true; });
    ASSERT_TRUE(rig.start());
    for (int ifindex = 1; ifindex <= 11; ++ifindex)
        rig.send(ifindex);
    rig.send(1);
    rig.send(11);
    ASSERT_TRUE(rig.recorder.finish());
    EXPECT_EQ(rig.recorder.status(), EX_OK);
    EXPECT_EQ(rig.recorder.files(), 2u);
    EXPECT_EQ(rig.recorder.packets(), 13u);

    EXPECT_EQ(shape_of_file(rig.file(0)), "S" + one_packet_per_new_interface(1, 10, 0));
    EXPECT_EQ(shape_of_file(rig.file(1)), "S I:net11 P0#10 I:net1 P1#11 P0#12");
    EXPECT_EQ(test_support::file_length(rig.file(2)), -1);
    std::vector<std::string> names;
    for (unsigned f = 0; f < 2; ++f)
        for (const Delivered &d : read_back(rig.file(f)))
            names.push_back(d.interface_name.value_or("(none)"));
    const std::vector<std::string> expected = {"net1", "net2", "net3",  "net4",  "net5", "net6", "net7",
                                               "net8", "net9", "net10", "net11", "net1", "net11"};
    EXPECT_EQ(names, expected);
    test_support::expect_library_reads_like_tshark(rig.file(0), 10);
    test_support::expect_library_reads_like_tshark(rig.file(1), 3);
}

// Standard output, and one file without rotation, are one stream: there the
// eleventh interface starts a new section, which the library's reader takes
// with its own interfaces.
TEST(RecorderOutput, InOneStreamAnEleventhInterfaceStartsASection) {
    REQUIRE_TOOL("tshark");
    for (const bool to_stdout : {true, false}) {
        SCOPED_TRACE(to_stdout ? "standard output" : "one file");
        ScratchDir dir;
        const std::string path = dir.path("one.pcapng");
        Rig rig(to_stdout ? "-" : path);
        standard_output_sink out;
        if (to_stdout) {
            out.fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            ASSERT_GE(out.fd, 0);
        }
        ASSERT_TRUE(rig.start(out));
        for (int ifindex = 1; ifindex <= 11; ++ifindex)
            rig.send(ifindex);
        rig.send(1);
        ASSERT_TRUE(rig.recorder.finish());
        EXPECT_EQ(rig.recorder.status(), EX_OK);
        EXPECT_EQ(rig.recorder.packets(), 12u);
        EXPECT_STREQ(rig.recorder.path(), to_stdout ? "standard output" : path.c_str());
        if (!to_stdout) {
            EXPECT_EQ(rig.recorder.files(), 1u);
        }

        EXPECT_EQ(shape_of_file(path),
                  "S" + one_packet_per_new_interface(1, 10, 0) + " S I:net11 P0#10 I:net1 P1#11");
        EXPECT_EQ(names_in(dir.dir()), std::vector<std::string>{"one.pcapng"});
        const std::vector<Delivered> delivered = read_back(path);
        ASSERT_EQ(delivered.size(), 12u);
        EXPECT_EQ(delivered[9].interface_name, "net10");
        EXPECT_EQ(delivered[10].interface_name, "net11");
        EXPECT_EQ(delivered[11].interface_name, "net1");
        EXPECT_EQ(test_support::tshark_packets(path).size(), 12u) << "tshark reads every section";
    }
}

// The interfaces of -i come first in every section, in their order, and each
// packet carries its own interface's number.
TEST(RecorderOutput, EveryFileStartsWithTheNamedInterfaces) {
    ScratchDir dir;
    Rig rig(
        dir.path("rec"),
        [](options &o) {
            o.file_limit = 1;
            o.size_given = true;
        },
        {7, 3});
    ASSERT_TRUE(rig.start());
    rig.send(3);
    rig.send(7);
    ASSERT_TRUE(rig.recorder.finish());
    EXPECT_EQ(shape_of_file(rig.file(0)), "S I:net7 I:net3 P1#0");
    EXPECT_EQ(shape_of_file(rig.file(1)), "S I:net7 I:net3 P0#1");
}

// What becomes of each packet: its direction, link type, times and lengths;
// the leaving copy of a loopback packet is left out unless -L asks for it,
// and link types the program does not record are only counted.
TEST(RecorderOutput, EachPacketKeepsItsDirectionLinkTypeTimeAndLengths) {
    struct Case {
        std::uint16_t hardware_type;
        std::uint8_t packet_type;
        bool recorded; // without -L
        std::uint32_t link_type;
        std::uint32_t direction;
    };
    const Case cases[] = {
        {ARPHRD_ETHER, PACKET_HOST, true, 1, PCAPNG_DIRECTION_INBOUND},
        {ARPHRD_ETHER, PACKET_OUTGOING, true, 1, PCAPNG_DIRECTION_OUTBOUND},
        {ARPHRD_ETHER, PACKET_BROADCAST, true, 1, PCAPNG_DIRECTION_INBOUND},
        {ARPHRD_ETHER, PACKET_MULTICAST, true, 1, PCAPNG_DIRECTION_INBOUND},
        {ARPHRD_ETHER, PACKET_OTHERHOST, true, 1, PCAPNG_DIRECTION_INBOUND},
        {ARPHRD_ETHER, PACKET_KERNEL, true, 1, PCAPNG_DIRECTION_UNKNOWN},
        {ARPHRD_LOOPBACK, PACKET_OUTGOING, false, 1, PCAPNG_DIRECTION_OUTBOUND},
        {ARPHRD_LOOPBACK, PACKET_HOST, true, 1, PCAPNG_DIRECTION_INBOUND},
        {ARPHRD_NONE, PACKET_HOST, true, 101, PCAPNG_DIRECTION_INBOUND},
        {ARPHRD_IEEE80211, PACKET_HOST, true, 105, PCAPNG_DIRECTION_INBOUND},
        {ARPHRD_IEEE80211_RADIOTAP, PACKET_HOST, true, 127, PCAPNG_DIRECTION_INBOUND},
        {ARPHRD_PPP, PACKET_HOST, false, 0, 0},
    };
    for (bool both_copies : {false, true}) {
        SCOPED_TRACE(both_copies ? "-L" : "without -L");
        ScratchDir dir;
        Rig rig(dir.path("rec"), [&](options &o) {
            o.both_loopback_copies = both_copies;
            o.snap_length = 1500;
        });
        ASSERT_TRUE(rig.start());
        struct Sent {
            const Case *c;
            int ifindex;
            int sequence;
        };
        std::vector<Sent> expected;
        int sequence = 0;
        for (const Case &c : cases) {
            // An interface per hardware type, which its interface block gives.
            const int ifindex = c.hardware_type == ARPHRD_ETHER      ? 1
                                : c.hardware_type == ARPHRD_LOOPBACK ? 2
                                                                     : 3 + sequence;
            rig.at(1000 + 7 * sequence);
            rig.send(ifindex, 100, c.hardware_type, c.packet_type, 1000);
            const bool loopback_copy = c.hardware_type == ARPHRD_LOOPBACK && c.packet_type == PACKET_OUTGOING;
            if (c.recorded || (both_copies && loopback_copy)) expected.push_back({&c, ifindex, sequence});
            ++sequence;
        }
        ASSERT_TRUE(rig.recorder.finish());
        EXPECT_EQ(rig.recorder.packets(), expected.size());
        EXPECT_EQ(rig.recorder.unrecorded(), 1u) << "the PPP packet";

        const std::vector<Delivered> delivered = read_back(rig.file(0));
        ASSERT_EQ(delivered.size(), expected.size());
        for (std::size_t i = 0; i < delivered.size(); ++i) {
            const Delivered &d = delivered[i];
            SCOPED_TRACE(testing::Message() << "packet " << i);
            const Sent &sent = expected[i];
            EXPECT_EQ(d.link_type, sent.c->link_type);
            EXPECT_EQ(d.flags & 3, sent.c->direction);
            EXPECT_EQ(d.interface_name, "net" + std::to_string(sent.ifindex));
            EXPECT_EQ(d.captured_length, 100u);
            EXPECT_EQ(d.original_length, 1000u);
            EXPECT_EQ(d.data, frame(static_cast<std::uint32_t>(sent.sequence), 100));
            EXPECT_EQ(d.ts_sec, 1700000001u);
            EXPECT_EQ(d.ts_usec, static_cast<std::uint32_t>(7 * sent.sequence * 1000));
        }
        for (const Block &b : blocks_of(test_support::read_file(rig.file(0))))
            if (b.type == 1) {
                EXPECT_EQ(b.snap_length, 1500u) << b.name;
            }
    }
}

// The kernel's packet times are 32-bit unsigned seconds (tpacket3_hdr's
// tp_sec, a u32) and nanoseconds; the source passes them on as they are
// (dispatch_ring), and the recorder must write every one to 2106 as it is:
// tshark shows the times the kernel gave, and the library reads them back.
TEST(RecorderOutput, RecordsTheKernelsTimesPast2038) {
    const struct {
        std::uint32_t tp_sec, tp_nsec;
        const char *shown; // as tshark -t ud shows it
    } cases[] = {
        {0x7FFFFFFF, 999999999, "2038-01-19 03:14:07.999999"},
        {0x80000000, 0, "2038-01-19 03:14:08.000000"},
        {0x80000000, 1000, "2038-01-19 03:14:08.000001"},
        {0xFFFFFFFE, 500000000, "2106-02-07 06:28:14.500000"},
        {0xFFFFFFFF, 999999000, "2106-02-07 06:28:15.999999"},
    };
    ScratchDir dir;
    Rig rig(dir.path("rec"));
    ASSERT_TRUE(rig.start());
    std::string shown;
    for (std::uint32_t i = 0; i < std::size(cases); ++i) {
        const Bytes data = frame(i, 60);
        source_packet p{};
        p.data = data.data();
        p.captured_length = p.original_length = 60;
        p.ts_sec = cases[i].tp_sec; // as dispatch_ring takes them from the ring's frame
        p.ts_usec = cases[i].tp_nsec / 1000;
        p.ifindex = 1;
        p.packet_type = PACKET_HOST;
        p.hardware_type = ARPHRD_ETHER;
        recorder::deliver(&rig.recorder, p);
        shown += std::string(cases[i].shown) + "\n";
    }
    ASSERT_TRUE(rig.recorder.finish());

    const std::vector<Delivered> delivered = read_back(rig.file(0));
    ASSERT_EQ(delivered.size(), std::size(cases));
    for (std::size_t i = 0; i < delivered.size(); ++i) {
        SCOPED_TRACE(cases[i].shown);
        EXPECT_EQ(delivered[i].ts_sec, cases[i].tp_sec);
        EXPECT_EQ(delivered[i].ts_usec, cases[i].tp_nsec / 1000);
    }
    REQUIRE_TOOL("tshark");
    int status = -1;
    EXPECT_EQ(test_support::run_command("tshark -r " + test_support::quote(rig.file(0)) +
                                            " -t ud -T fields -e _ws.col.Time 2>/dev/null",
                                        &status),
              shown);
    EXPECT_EQ(status, 0);
}

// -c: the batches shrink to what is left, and the recording ends with the
// last packet counted.
TEST(RecorderOutput, StopsAfterTheCountOfPackets) {
    ScratchDir dir;
    Rig rig(dir.path("rec"), [](options &o) { o.count = 3; });
    ASSERT_TRUE(rig.start());
    EXPECT_EQ(rig.recorder.allowance(), 3u);
    rig.send(1);
    rig.send(1);
    EXPECT_EQ(rig.recorder.allowance(), 1u);
    EXPECT_TRUE(rig.recorder.running());
    rig.send(1);
    EXPECT_FALSE(rig.recorder.running());
    rig.send(1); // a batch's packet after the end
    ASSERT_TRUE(rig.recorder.finish());
    EXPECT_EQ(rig.recorder.status(), EX_OK);
    EXPECT_EQ(shape_of_file(rig.file(0)), "S I:net1 P0#0 P0#1 P0#2");

    Rig unlimited(dir.path("other"));
    EXPECT_EQ(unlimited.recorder.allowance(), kBatch);
}

// The file gets its header blocks as it is opened; the stream keeps the
// packets until a flush, and says since when.
TEST(RecorderOutput, PacketsReachTheFileAtAFlush) {
    ScratchDir dir;
    Rig rig(dir.path("rec"));
    ASSERT_TRUE(rig.start());
    EXPECT_FALSE(rig.recorder.dirty());
    rig.at(40);
    rig.send(1);
    rig.at(90);
    rig.send(1);
    EXPECT_TRUE(rig.recorder.dirty());
    EXPECT_EQ(rig.recorder.dirty_since_ms(), 40);
    EXPECT_EQ(shape_of_file(rig.file(0)), "S") << "the section header at once, then one write per buffer";
    ASSERT_TRUE(rig.recorder.flush());
    EXPECT_FALSE(rig.recorder.dirty());
    EXPECT_EQ(shape_of_file(rig.file(0)), "S I:net1 P0#0 P0#1");
}

TEST(RecorderOutput, StartFailsWhenTheOutputCannotBeOpened) {
    ScratchDir dir;
    Rig missing_directory(dir.path("none/rec"));
    EXPECT_FALSE(missing_directory.start());
    EXPECT_EQ(missing_directory.recorder.status(), EX_CANTCREAT);
    EXPECT_FALSE(missing_directory.recorder.running());

    Rig no_stream("-");
    EXPECT_FALSE(no_stream.start(standard_output_sink{}));
    EXPECT_EQ(no_stream.recorder.status(), EX_CANTCREAT);
}

// ---- Rotation -------------------------------------------------------------

// -C: a file is followed by the next once it holds the size, and only once
// it holds a packet. With the size of a file of three packets as the limit,
// files of three; one byte more, files of four; one byte, a file per packet.
TEST(RecorderOutput, StartsTheNextFileOnceOneHoldsTheSize) {
    ScratchDir dir;
    long long three_packets;
    {
        Rig rig(dir.path("measure"));
        ASSERT_TRUE(rig.start());
        for (int i = 0; i < 3; ++i)
            rig.send(1);
        ASSERT_TRUE(rig.recorder.finish());
        // Without the statistics at its end, which come after the check.
        const std::vector<Block> blocks = blocks_of(test_support::read_file(rig.file(0)));
        ASSERT_EQ(blocks.back().type, 5u);
        three_packets = static_cast<long long>(blocks[blocks.size() - 2].end);
    }
    struct Case {
        long long limit;
        unsigned per_file;
    };
    for (const Case c : {Case{three_packets, 3}, Case{three_packets - 1, 3}, Case{three_packets + 1, 4},
                         Case{1, 1}, Case{kMaxFileLimit, 100}}) {
        SCOPED_TRACE(testing::Message() << "-C " << c.limit);
        ScratchDir out;
        Rig rig(out.path("rec"), [&](options &o) {
            o.file_limit = c.limit;
            o.size_given = true;
        });
        ASSERT_TRUE(rig.start());
        for (int i = 0; i < 10; ++i)
            rig.send(1);
        ASSERT_TRUE(rig.recorder.finish());
        const unsigned files = (10 + c.per_file - 1) / c.per_file;
        EXPECT_EQ(rig.recorder.files(), files);
        for (unsigned f = 0; f < files; ++f) {
            std::string shape = "S I:net1";
            for (unsigned p = f * c.per_file; p < std::min(10u, (f + 1) * c.per_file); ++p)
                shape += " P0#" + std::to_string(p);
            EXPECT_EQ(shape_of_file(rig.file(f)), shape);
        }
        EXPECT_LT(test_support::file_length(rig.file(files)), 0) << "no file without a packet";
    }
}

// -G: a file is followed by the next when a packet comes once it has been
// open that long; a quiet while makes no empty file.
TEST(RecorderOutput, StartsTheNextFileWhenItsTimeIsUp) {
    ScratchDir dir;
    Rig rig(dir.path("rec"), [](options &o) { o.rotate_seconds = 2; });
    ASSERT_TRUE(rig.start());
    for (long long ms : {0LL, 1999LL, 2000LL, 3999LL, 4000LL, 100000LL}) {
        rig.at(ms);
        rig.send(1);
    }
    rig.at(200000);
    ASSERT_TRUE(rig.recorder.finish());
    EXPECT_EQ(rig.recorder.files(), 4u);
    EXPECT_EQ(shape_of_file(rig.file(0)), "S I:net1 P0#0 P0#1");
    EXPECT_EQ(shape_of_file(rig.file(1)), "S I:net1 P0#2 P0#3");
    EXPECT_EQ(shape_of_file(rig.file(2)), "S I:net1 P0#4");
    EXPECT_EQ(shape_of_file(rig.file(3)), "S I:net1 P0#5");
}

// -G with a -w holding % conversions: each file is named by strftime for
// the local time its period started, as tcpdump names them; the periods
// run from the start, each file in the one of its first packet, and do not
// drift with the packets (a file opened late in its period ends with it).
// With -C every file is numbered in its period, from 0; a name made again
// (a period shorter than the name's conversions tell apart) is numbered
// after the one before, not written over; -W removes the oldest by name.
TEST(RecorderOutput, NamesTheFilesOfGByStrftimeForEachPeriodsStart) {
    const char *const old_tz = std::getenv("TZ");
    const std::string saved_tz = old_tz != nullptr ? old_tz : "";
    setenv("TZ", "UTC", 1);
    tzset();
    // 2025-12-31 23:59:50.5 UTC: the names cross a year.
    constexpr long long kWallStartMs = 1767225590500LL;
    struct Case {
        const char *name;
        const char *format;
        std::function<void(options &)> adjust;
        std::vector<long long> packets_at_ms;
        std::vector<std::pair<std::string, std::string>> files; // name, shape; all of the directory
    };
    const auto every_5s = [](options &o) { o.rotate_seconds = 5; };
    const std::vector<Case> cases = {
        {"-G 5", "f-%Y%m%d%H%M%S.pcapng", every_5s, {0, 4000, 6000, 7000, 10400, 27000},
         {{"f-20251231235950.pcapng", "S I:net1 P0#0 P0#1"},
          {"f-20251231235955.pcapng", "S I:net1 P0#2 P0#3"},
          {"f-20260101000000.pcapng", "S I:net1 P0#4"},
          {"f-20260101000015.pcapng", "S I:net1 P0#5"}}},
        {"-G 5 -C", "f-%H%M%S.pcapng",
         [](options &o) {
             o.rotate_seconds = 5;
             o.size_given = true;
             o.file_limit = 1;
         },
         {0, 1000, 6000},
         {{"f-235950-000000.pcapng", "S I:net1 P0#0"},
          {"f-235950-000001.pcapng", "S I:net1 P0#1"},
          {"f-235955-000000.pcapng", "S I:net1 P0#2"}}},
        {"a name made again", "%Y-%m-%d %H:%M", every_5s, {0, 6000, 11000},
         {{"2025-12-31 23:59", "S I:net1 P0#0"},
          {"2025-12-31 23:59-000001.pcapng", "S I:net1 P0#1"},
          {"2026-01-01 00:00", "S I:net1 P0#2"}}},
        {"-W 2", "%S.pcapng",
         [](options &o) {
             o.rotate_seconds = 5;
             o.ring_files = 2;
         },
         {0, 5000, 10000, 15000},
         {{"00.pcapng", "S I:net1 P0#2"}, {"05.pcapng", "S I:net1 P0#3"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        Rig rig(dir.path(c.format), c.adjust, {1});
        rig.recorder.set_wall_clock_at_start(kWallStartMs);
        ASSERT_TRUE(rig.start());
        for (long long ms : c.packets_at_ms) {
            rig.at(ms);
            rig.send(1);
        }
        ASSERT_TRUE(rig.recorder.finish());
        std::vector<std::string> names;
        for (const auto &[name, shape] : c.files) {
            names.push_back(name);
            EXPECT_EQ(shape_of_file(dir.path(name)), shape) << name;
        }
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names_in(dir.dir()), names);
    }
    // Without % (and with % but no -G) the names are as before.
    {
        ScratchDir dir;
        Rig rig(dir.path("plain"), every_5s, {1});
        rig.recorder.set_wall_clock_at_start(kWallStartMs);
        ASSERT_TRUE(rig.start());
        rig.send(1);
        ASSERT_TRUE(rig.recorder.finish());
        EXPECT_EQ(names_in(dir.dir()), std::vector<std::string>{"plain-000000.pcapng"});
    }
    {
        ScratchDir dir;
        Rig rig(dir.path("%Y.pcapng"), [](options &o) { o.size_given = true; }, {1});
        ASSERT_TRUE(rig.start());
        rig.send(1);
        ASSERT_TRUE(rig.recorder.finish());
        EXPECT_EQ(names_in(dir.dir()), std::vector<std::string>{"%Y-000000.pcapng"});
    }
    if (old_tz != nullptr)
        setenv("TZ", saved_tz.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}


// -W: only the last files stay, and only their packets are counted as in
// the files; the number goes before a .pcapng ending.
// -a files: the recording ends where the next file would begin.
TEST(RecorderOutput, KeepsTheLastFilesOfARingAndStopsAfterFiles) {
    {
        ScratchDir dir;
        Rig rig(dir.path("ring.pcapng"), [](options &o) {
            o.file_limit = 1;
            o.size_given = true;
            o.ring_files = 3;
        });
        ASSERT_TRUE(rig.start());
        for (int i = 0; i < 7; ++i)
            rig.send(1);
        ASSERT_TRUE(rig.recorder.finish());
        // The summary's counts: the files and packets that remain, and
        // apart those the ring removed.
        EXPECT_EQ(rig.recorder.files(), 3u);
        EXPECT_EQ(rig.recorder.packets(), 3u);
        EXPECT_EQ(rig.recorder.removed_files(), 4u);
        EXPECT_EQ(rig.recorder.removed_packets(), 4u);
        EXPECT_EQ(names_in(dir.dir()), (std::vector<std::string>{"ring-000004.pcapng", "ring-000005.pcapng",
                                                                 "ring-000006.pcapng"}));
        EXPECT_EQ(shape_of_file(dir.path("ring-000004.pcapng")), "S I:net1 P0#4");
        EXPECT_EQ(shape_of_file(dir.path("ring-000006.pcapng")), "S I:net1 P0#6");
    }
    {
        ScratchDir dir;
        Rig rig(dir.path("rec"), [](options &o) {
            o.file_limit = 1;
            o.size_given = true;
            o.stop_files = 2;
        });
        ASSERT_TRUE(rig.start());
        for (int i = 0; i < 5 && rig.recorder.running(); ++i)
            rig.send(1);
        EXPECT_EQ(rig.sent(), 3u) << "the third packet ends the recording";
        ASSERT_TRUE(rig.recorder.finish());
        EXPECT_EQ(rig.recorder.status(), EX_OK);
        EXPECT_EQ(rig.recorder.packets(), 2u);
        EXPECT_EQ(names_in(dir.dir()), (std::vector<std::string>{"rec-000000.pcapng", "rec-000001.pcapng"}));
    }
}

// ---- Failed writes ----------------------------------------------------------

// A recording as steps: a packet on an interface, of a length, or a flush.
struct Step {
    int ifindex; // 0: a flush
    std::uint32_t length;
};

void play(Rig &rig, const std::vector<Step> &steps) {
    for (const Step &s : steps) {
        if (!rig.recorder.running()) break;
        if (s.ifindex == 0)
            rig.recorder.flush();
        else
            rig.send(s.ifindex, s.length);
    }
    rig.recorder.finish();
}

// Small: everything fits the stream's buffer, so the writes happen at the
// flushes. Large: more blocks than the recorder reserves room for
// (kBlockEndsKept) and than its buffer holds, with packets larger than half
// the buffer.
std::vector<Step> small_recording() {
    return {{1, 60}, {2, 61}, {1, 0x40}, {0, 0}, {2, 1}, {1, 18}, {0, 0}, {2, 100}};
}
std::vector<Step> large_recording() {
    std::vector<Step> steps;
    for (int i = 0; i < 9000; ++i) {
        steps.push_back({1 + i % 2, 60});
        if (i % 1000 == 999) steps.push_back({2, 200000});
        if (i % 2500 == 2499) steps.push_back({0, 0});
    }
    return steps;
}

struct Reference {
    Bytes bytes;
    std::vector<std::size_t> ends{0};      // after each whole block
    std::vector<std::uint64_t> packets{0}; // packets up to that end
};

Reference reference_of(const std::vector<Step> &steps, const std::vector<int> &named = {1, 2}) {
    ScratchDir dir;
    Rig rig(dir.path("rec"), nullptr, named);
    EXPECT_TRUE(rig.start());
    play(rig, steps);
    EXPECT_EQ(rig.recorder.status(), EX_OK);
    Reference r;
    r.bytes = test_support::read_file(rig.file(0));
    for (const Block &b : blocks_of(r.bytes)) {
        r.ends.push_back(b.end);
        r.packets.push_back(r.packets.back() + (b.type == 6));
    }
    return r;
}

// A file that takes no byte past N (RLIMIT_FSIZE: every write beyond fails
// with EFBIG, the C library losing what it buffered): the recording ends
// with status 74, the file is cut back to the last whole block within N, or
// removed without one, and the count of packets is what the file holds.
TEST(RecorderOutput, AFileThatFailsAtByteNIsCutBackToItsLastWholeBlock) {
    struct Recording {
        const char *name;
        std::vector<Step> steps;
        bool every_length; // else lengths around block ends and a spread
    };
    for (const Recording &recording :
         {Recording{"small", small_recording(), true}, Recording{"large", large_recording(), false}}) {
        SCOPED_TRACE(recording.name);
        const Reference reference = reference_of(recording.steps);
        const std::size_t total = reference.bytes.size();
        std::vector<std::size_t> limits;
        if (recording.every_length) {
            for (std::size_t n = 0; n <= total; ++n)
                limits.push_back(n);
        } else {
            for (std::size_t n :
                 {std::size_t{0}, std::size_t{1}, std::size_t{27}, std::size_t{28}, total - 1, total})
                limits.push_back(n);
            for (std::size_t i = 0; i + 1 < reference.ends.size(); ++i)
                if (reference.ends[i + 1] - reference.ends[i] > kStreamBuffer / 2) // the large packets
                    for (std::size_t n : {reference.ends[i] - 1, reference.ends[i], reference.ends[i + 1] - 1,
                                          reference.ends[i + 1]})
                        limits.push_back(n);
            for (std::size_t k = 1; k < 16; ++k)
                limits.push_back(total * k / 16);
            // Around the block ends past those the recorder reserves room
            // for (kBlockEndsKept), where the list grows.
            for (std::size_t back : {1, 10, 50, 100, 200})
                limits.push_back(reference.ends[kBlockEndsKept - back] + 1);
            limits.push_back(reference.ends[kBlockEndsKept + 100] + 3);
        }
        ScratchDir dir;
        // Per limit: the status, the packets counted, the files, the file's
        // length (-1: none) and whether it is the reference's prefix.
        const std::vector<std::int64_t> report =
            test_support::run_in_child([&](std::vector<std::int64_t> &out) {
                signal(SIGXFSZ, SIG_IGN);
                if (std::freopen("/dev/null", "w", stderr) == nullptr) _exit(70); // a message per limit
                for (std::size_t n : limits) {
                    std::string leaf = "n"; // appended: g++ 12's -Wrestrict misfires on "n" + std::string
                    leaf += std::to_string(n);
                    Rig rig(dir.path(leaf), nullptr, {1, 2});
                    rlimit limit{static_cast<rlim_t>(n), RLIM_INFINITY};
                    setrlimit(RLIMIT_FSIZE, &limit);
                    rig.start();
                    play(rig, recording.steps);
                    limit.rlim_cur = RLIM_INFINITY;
                    setrlimit(RLIMIT_FSIZE, &limit);
                    const std::string path = rig.file(0);
                    const long long length = test_support::file_length(path);
                    bool prefix = false;
                    if (length >= 0) {
                        const Bytes bytes = test_support::read_file(path);
                        prefix = std::equal(bytes.begin(), bytes.end(), reference.bytes.begin());
                        unlink(path.c_str());
                    }
                    out.insert(out.end(),
                               {rig.recorder.status(), static_cast<std::int64_t>(rig.recorder.packets()),
                                static_cast<std::int64_t>(rig.recorder.files()), length, prefix});
                }
            });
        ASSERT_EQ(report.size(), limits.size() * 5);
        for (std::size_t i = 0; i < limits.size(); ++i) {
            const std::size_t n = limits[i];
            SCOPED_TRACE(testing::Message() << "a file of at most " << n << " of " << total << " bytes");
            const std::int64_t *r = &report[i * 5];
            std::size_t whole = 0;
            while (whole + 1 < reference.ends.size() && reference.ends[whole + 1] <= n)
                ++whole;
            const std::size_t cut = reference.ends[whole];
            EXPECT_EQ(r[0], n >= total ? EX_OK : EX_IOERR) << "status";
            EXPECT_EQ(r[1], static_cast<std::int64_t>(reference.packets[whole])) << "packets";
            if (cut == 0) {
                EXPECT_EQ(r[2], 0) << "files";
                EXPECT_EQ(r[3], -1) << "a file without a whole block is removed";
            } else {
                EXPECT_EQ(r[2], 1) << "files";
                EXPECT_EQ(r[3], static_cast<std::int64_t>(cut)) << "length";
                EXPECT_EQ(r[4], 1) << "the file is the reference's beginning";
            }
        }
    }
}

// ---- Files safe to leave behind ------------------------------------------

mode_t mode_of(const std::string &path) {
    struct stat status;
    return lstat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

// What is at the file's name before the recording starts, and what becomes
// of it: a file is created 0600 whatever the umask; a regular file of the
// user's own with one name is emptied and written (mode 0600), as tcpdump
// overwrites one; anything else is left as it was and the recording does
// not start (status 73), with a message saying why. Nothing is ever written
// through a symbolic link, nor to a device or a pipe.
TEST(RecorderOutput, AFileIsCreated0600AndNothingButTheUsersOwnIsOverwritten) {
    struct Case {
        const char *name;
        mode_t umask;
        std::function<void(const std::string &path, const std::string &dir)> make;
        bool recorded;
        const char *message;
    };
    const Bytes old = {'o', 'l', 'd'};
    std::vector<Case> cases = {
        {"nothing", 0, [](const std::string &, const std::string &) {}, true, ""},
        {"nothing, umask 0277", 0277, [](const std::string &, const std::string &) {}, true, ""},
        {"the user's own file", 022,
         [&](const std::string &path, const std::string &) {
             test_support::write_file(path, old);
             chmod(path.c_str(), 0644);
         },
         true, ""},
        {"a symbolic link to /dev/full", 022,
         [](const std::string &path, const std::string &) { ASSERT_EQ(symlink("/dev/full", path.c_str()), 0); }, false,
         "is a symbolic link, which the recorder does not follow"},
        {"a symbolic link to a file", 022,
         [&](const std::string &path, const std::string &dir) {
             test_support::write_file(dir + "/target", old);
             ASSERT_EQ(symlink((dir + "/target").c_str(), path.c_str()), 0);
         },
         false, "is a symbolic link"},
        {"a dangling symbolic link", 022,
         [](const std::string &path, const std::string &dir) { ASSERT_EQ(symlink((dir + "/missing").c_str(), path.c_str()), 0); },
         false, "is a symbolic link"},
        {"a FIFO", 022, [](const std::string &path, const std::string &) { mkfifo(path.c_str(), 0600); }, false,
         "it exists and is not a regular file"},
        {"a directory", 022, [](const std::string &path, const std::string &) { mkdir(path.c_str(), 0700); },
         false, "it exists and is not a regular file"},
        {"a file with another name", 022,
         [&](const std::string &path, const std::string &dir) {
             test_support::write_file(dir + "/target", old);
             ASSERT_EQ(link((dir + "/target").c_str(), path.c_str()), 0);
         },
         false, "it exists under other names too"},
    };
    if (geteuid() == 0)
        cases.push_back({"another user's file", 022,
                         [&](const std::string &path, const std::string &) {
                             test_support::write_file(path, old);
                             ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
                         },
                         false, "it exists and belongs to another user"});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const std::string path = dir.path("rec.pcapng");
        c.make(path, dir.dir());
        const mode_t before = mode_of(path);
        const mode_t saved_umask = umask(c.umask);
        Rig rig(path, nullptr, {1});
        testing::internal::CaptureStderr(); // flushes every stream: before the recorder has one
        const bool started = rig.start();
        umask(saved_umask);
        if (started) {
            rig.send(1);
            rig.recorder.finish();
        }
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(started, c.recorded) << said;
        if (c.recorded) {
            EXPECT_EQ(said, "");
            EXPECT_EQ(mode_of(path), 0600u);
            EXPECT_EQ(shape_of_file(path), "S I:net1 P0#0");
        } else {
            EXPECT_EQ(rig.recorder.status(), EX_CANTCREAT);
            EXPECT_NE(said.find("cannot create " + path + ": "), std::string::npos) << said;
            EXPECT_NE(said.find(c.message), std::string::npos) << said;
            EXPECT_EQ(mode_of(path), before) << "left as it was";
            if (test_support::file_length(dir.path("target")) >= 0) {
                EXPECT_EQ(test_support::read_file(dir.path("target")), old);
            }
            EXPECT_EQ(test_support::file_length(dir.path("missing")), -1);
            if (S_ISREG(before)) {
                EXPECT_EQ(test_support::read_file(path), old);
            }
        }
    }
}

// The same rules for each rotated file: a symbolic link where the second
// file would go ends the recording there, and the first file is whole.
TEST(RecorderOutput, ARotationMeetingASymbolicLinkEndsTheRecording) {
    ScratchDir dir;
    Rig rig(dir.path("rec"), [](options &o) {
        o.file_limit = 1;
        o.size_given = true;
    });
    ASSERT_EQ(symlink(dir.path("elsewhere").c_str(), rig.file(1).c_str()), 0);
    ASSERT_TRUE(rig.start());
    rig.send(1);
    testing::internal::CaptureStderr();
    rig.send(1);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(rig.recorder.running());
    rig.recorder.finish();
    EXPECT_EQ(rig.recorder.status(), EX_CANTCREAT);
    EXPECT_NE(said.find("is a symbolic link"), std::string::npos) << said;
    EXPECT_EQ(shape_of_file(rig.file(0)), "S I:net1 P0#0");
    EXPECT_EQ(test_support::file_length(dir.path("elsewhere")), -1);
    EXPECT_EQ(rig.recorder.packets(), 1u);
}

// Rotated files are numbered so that their names sort in recording order,
// as bytes and with sort(1), past a million files and up to the largest
// number.
TEST(RecorderOutput, RotatedNamesSortInRecordingOrderForAnyNumberOfFiles) {
    const struct {
        unsigned long long number;
        const char *name;
    } cases[] = {
        {0, "x-000000.pcapng"},
        {42, "x-000042.pcapng"},
        {999999, "x-999999.pcapng"},
        {1000000, "x-a1000000.pcapng"},
        {9999999, "x-a9999999.pcapng"},
        {10000000, "x-b10000000.pcapng"},
        {123456789012ULL, "x-f123456789012.pcapng"},
        {18446744073709551615ULL, "x-n18446744073709551615.pcapng"},
    };
    std::vector<std::string> names;
    for (const auto &c : cases) {
        char name[64];
        rotated_file_name("x.pcapng", 1, c.number, name);
        EXPECT_STREQ(name, c.name);
        EXPECT_LE(std::strlen(name), 1 + kLongestFileNumber);
        names.push_back(name);
    }
    // Around every change of length, in recording order.
    std::vector<std::string> around;
    for (unsigned long long power = 1000000; power <= 10000000000000000000ULL; power *= 10) {
        for (unsigned long long n : {power - 1, power, power + 1}) {
            char name[64];
            rotated_file_name("x", 1, n, name);
            around.push_back(name);
        }
        if (power > 1000000000000000000ULL) break;
    }
    names.insert(names.end(), around.begin(), around.end());
    std::vector<std::string> in_order = around;
    std::vector<std::string> sorted = around;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, in_order);
    ScratchDir dir;
    std::string listing;
    for (const std::string &n : around)
        listing += n + "\n";
    test_support::write_file(dir.path("names"), Bytes(listing.begin(), listing.end()));
    EXPECT_EQ(test_support::run_command("LC_ALL=C sort '" + dir.path("names") + "'"), listing);
    EXPECT_EQ(test_support::run_command("LC_ALL=C.UTF-8 sort '" + dir.path("names") + "'"), listing);
}

// A device that really fills (a 64 KiB tmpfs, mounted in a mount namespace
// of a child's own; needs root): the file kept reads to its end with the
// library and tshark and holds the packets counted.
TEST(RecorderOutput, ADiskThatFillsKeepsTheWholeBlocksThatReachedIt) {
    REQUIRE_TOOL("tshark");
    ScratchDir dir;
    ASSERT_EQ(mkdir(dir.path("full").c_str(), 0700), 0);
    const std::vector<Step> steps(400, Step{1, 1000}); // more than the disk and the stream's buffer
    int exit_status = -1;
    const std::vector<std::int64_t> report = test_support::run_in_child(
        [&](std::vector<std::int64_t> &out) {
            if (const int error = test_support::mount_small_disk(dir.path("full"))) _exit(error == EPERM ? 10 : 12);
            Rig rig(dir.path("full/rec"), nullptr, {1});
            if (!rig.start()) _exit(11);
            play(rig, steps);
            test_support::write_file(dir.path("kept.pcapng"), test_support::read_file(rig.file(0)));
            out.insert(out.end(), {rig.recorder.status(), static_cast<std::int64_t>(rig.recorder.packets()),
                                   static_cast<std::int64_t>(rig.recorder.files())});
        },
        &exit_status);
    if (exit_status == 10) {
        if (test_support::running_in_ci()) FAIL() << "cannot mount a tmpfs in a new mount namespace";
        GTEST_SKIP() << "cannot mount a tmpfs in a new mount namespace (needs root)";
    }
    ASSERT_NE(exit_status, 12) << "cannot mount a tmpfs in a new mount namespace, though allowed to";
    ASSERT_EQ(exit_status, 0);
    ASSERT_EQ(report.size(), 3u);
    EXPECT_EQ(report[0], EX_IOERR);
    EXPECT_EQ(report[2], 1);
    const std::string kept = dir.path("kept.pcapng");
    const Reference reference =
        reference_of(std::vector<Step>(static_cast<std::size_t>(report[1]), Step{1, 1000}), {1});
    EXPECT_EQ(test_support::read_file(kept), without_statistics(reference.bytes))
        << "the whole blocks of the packets counted";
    EXPECT_GT(report[1], 20) << "the disk held some";
    EXPECT_LT(report[1], 100) << "the disk filled";
    test_support::expect_library_reads_like_tshark(kept, static_cast<std::size_t>(report[1]));
}

// ---- The guardian ------------------------------------------------------------

// The test as the subreaper of its children's children, where it can be (not
// under qemu-user, which does not implement PR_SET_CHILD_SUBREAPER: EINVAL),
// so that it can wait for a guardian, the child of a recorder child.
class Subreaper {
  public:
    Subreaper() : on_(prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0) {
        EXPECT_TRUE(on_ || (test_support::running_under_emulation() && errno == EINVAL))
            << std::strerror(errno);
    }
    ~Subreaper() {
        if (on_) prctl(PR_SET_CHILD_SUBREAPER, 0, 0, 0, 0);
    }
    Subreaper(const Subreaper &) = delete;
    Subreaper &operator=(const Subreaper &) = delete;

    // Forks a recorder child that starts a guardian, tells the test the
    // guardian's pid and runs body(guardian), which ends the child (a kill,
    // or _exit; 1 is a guardian that did not start); then waits for both.
    // @return the recorder's status; the guardian's, where the test is its
    // subreaper, is expected to be 0.
    template <typename Body> int run_recorder(Body body) const {
        int report[2];
        if (pipe(report) != 0) {
            ADD_FAILURE() << "pipe: " << std::strerror(errno);
            return -1;
        }
        const pid_t recorder = fork();
        if (recorder == 0) {
            close(report[0]);
            guardian guardian;
            if (!guardian.start(nullptr)) _exit(1);
            const int pid = guardian.pid();
            if (write(report[1], &pid, sizeof pid) != sizeof pid) _exit(1);
            body(guardian);
            _exit(0);
        }
        close(report[1]);
        return wait_for(recorder, report[0]);
    }

  private:
    // Waits for recorder, which wrote its guardian's pid to report, and for
    // the guardian, which holds report's write end until it exits: end of
    // file on report says both are gone. Closes report.
    int wait_for(pid_t recorder, int report) const {
        pid_t guardian = -1;
        const bool told = read(report, &guardian, sizeof guardian) == static_cast<ssize_t>(sizeof guardian);
        EXPECT_TRUE(told) << "the guardian's pid";
        char more = 0;
        EXPECT_EQ(read(report, &more, 1), 0) << "the recorder and the guardian have exited";
        close(report);
        int status = -1;
        EXPECT_EQ(waitpid(recorder, &status, 0), recorder);
        if (on_ && told) {
            int guardian_status = -1;
            EXPECT_EQ(waitpid(guardian, &guardian_status, 0), guardian);
            EXPECT_TRUE(WIFEXITED(guardian_status) && WEXITSTATUS(guardian_status) == 0)
                << "the guardian's status " << guardian_status;
        }
        return status;
    }

    const bool on_;
};

// A recorder killed in a write (here a child that writes whole blocks, marks
// them, writes the start of more, as a write that Linux stopped between two
// pages leaves them, and SIGKILLs itself): its guardian cuts the file back to
// its last whole block, or removes a file without one, and leaves alone a
// file another has put at its name.
TEST(RecorderOutput, TheGuardianCutsWhatAKilledWriteLeftBackToItsLastWholeBlock) {
    const Reference reference = reference_of(small_recording());
    const std::size_t end_of_header = reference.ends[3], end = reference.bytes.size();
    struct Case {
        const char *name;
        std::size_t marked, written; // the mark, and the bytes in the file at the kill
        bool replaced;               // another file put at the name before the kill
        long long kept;              // the file's length after (-1: removed)
    };
    const Case cases[] = {
        {"a block cut", end_of_header, reference.ends[5] + 10, false, static_cast<long long>(reference.ends[5])},
        {"blocks cut past the mark", end_of_header, end - 1, false, static_cast<long long>(reference.ends[reference.ends.size() - 2])},
        {"whole", end_of_header, end, false, static_cast<long long>(end)},
        {"the header cut", 0, 10, false, -1},
        {"the header cut, the name taken", 0, 10, true, 0},
    };
    const Subreaper subreaper;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const std::string path = dir.path("killed.pcapng");
        const int status = subreaper.run_recorder([&](guardian &guardian) {
            // A file before, which the guardian lets go of.
            const int directory = open(dir.dir().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            const int before = open(dir.path("before").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            guardian.file(directory, before, "before");
            const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            guardian.file(directory, fd, "killed.pcapng");
            guardian.writing(static_cast<long long>(c.marked));
            if (write(fd, reference.bytes.data(), c.written) != static_cast<ssize_t>(c.written)) _exit(2);
            if (write(before, "x", 1) != 1) _exit(3); // not a pcapng file, and not the guardian's now
            if (c.replaced) {
                if (rename(path.c_str(), dir.path("moved").c_str()) != 0) _exit(4);
                test_support::write_file(path, Bytes{'n', 'e', 'w'});
            }
            raise(SIGKILL);
        });
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        if (c.replaced) {
            EXPECT_EQ(test_support::read_file(path), (Bytes{'n', 'e', 'w'}));
            EXPECT_EQ(test_support::file_length(dir.path("moved")), c.kept);
        } else {
            EXPECT_EQ(test_support::file_length(path), c.kept);
            if (c.kept > 0) {
                EXPECT_EQ(test_support::read_file(path),
                          Bytes(reference.bytes.begin(), reference.bytes.begin() + c.kept));
                read_back(path);
            }
        }
        EXPECT_EQ(test_support::file_length(dir.path("before")), 1);
    }
}

// A recorder killed after telling its guardian the name of a file to come,
// and before handing over its descriptor: the guardian removes what is at
// the name only when it is what creating or emptying the file leaves, an
// empty regular file of the user's with no other name; nothing once it has
// been let go.
TEST(RecorderOutput, TheGuardianRemovesANamedFileOnlyWhenItIsLeftEmpty) {
    enum class At { empty, not_empty, symbolic_link, hard_link, another_users, named_pipe, nothing };
    struct Case {
        const char *name;
        At at;         // what is at the name at the kill
        bool released; // the guardian let go first
        bool removed;  // the name is gone after
    };
    const Case cases[] = {
        {"empty", At::empty, false, true},
        {"not empty", At::not_empty, false, false},
        {"a symbolic link to an empty file", At::symbolic_link, false, false},
        {"an empty file with a second name", At::hard_link, false, false},
        {"another user's empty file", At::another_users, false, false},
        {"a named pipe", At::named_pipe, false, false},
        {"nothing", At::nothing, false, true},
        {"empty, the guardian let go", At::empty, true, false},
    };
    const Subreaper subreaper;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.at == At::another_users && geteuid() != 0) continue; // needs root to make
        ScratchDir dir;
        const std::string path = dir.path("next.pcapng"), other = dir.path("other");
        switch (c.at) {
        case At::empty:
        case At::another_users:
            test_support::write_file(path, Bytes{});
            if (c.at == At::another_users) {
                ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
            }
            break;
        case At::not_empty:
            test_support::write_file(path, Bytes{'o', 'l', 'd'});
            break;
        case At::symbolic_link:
            test_support::write_file(other, Bytes{});
            ASSERT_EQ(symlink(other.c_str(), path.c_str()), 0);
            break;
        case At::hard_link:
            test_support::write_file(other, Bytes{});
            ASSERT_EQ(link(other.c_str(), path.c_str()), 0);
            break;
        case At::named_pipe:
            ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
            break;
        case At::nothing:
            break;
        }
        const int status = subreaper.run_recorder([&](guardian &guardian) {
            guardian.creating(open(dir.dir().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC), "next.pcapng");
            if (c.released) guardian.release();
            raise(SIGKILL);
        });
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        struct stat at;
        EXPECT_EQ(lstat(path.c_str(), &at) != 0, c.removed);
        if (c.at == At::symbolic_link || c.at == At::hard_link) {
            EXPECT_EQ(test_support::file_length(other), 0);
        }
    }
}

// A guardian that is gone (killed) or takes nothing (stopped, its socket
// full after some hundred files) does not hold up the recording, nor
// end it: the recorder lets it go and goes on. Let go, the stopped guardian
// touches nothing when it runs again, though the files it was told of then
// end inside a block.
TEST(RecorderOutput, AGuardianGoneOrStoppedIsLetGoAndTheRecordingGoesOn) {
    constexpr unsigned kFiles = 1000;
    for (const int signal : {SIGKILL, SIGSTOP}) {
        SCOPED_TRACE(signal == SIGKILL ? "killed" : "stopped");
        ScratchDir dir;
        guardian guardian;
        ASSERT_TRUE(guardian.start(nullptr));
        ASSERT_EQ(kill(guardian.pid(), signal), 0);
        int status = 0;
        if (signal == SIGKILL) {
            ASSERT_EQ(waitpid(guardian.pid(), &status, 0), guardian.pid());
        }
        Rig rig(dir.path("rec"), [](options &o) {
            o.file_limit = 1;
            o.size_given = true;
        });
        rig.recorder.set_guardian(&guardian);
        ASSERT_TRUE(rig.start());
        for (unsigned i = 0; i < kFiles; ++i)
            rig.send(1);
        ASSERT_TRUE(rig.recorder.finish());
        EXPECT_EQ(rig.recorder.status(), EX_OK);
        EXPECT_EQ(rig.recorder.files(), kFiles);
        EXPECT_FALSE(guardian.active()) << "let go";
        for (unsigned f = 0; f < kFiles; f += 97)
            EXPECT_EQ(shape_of_file(rig.file(f)), "S I:net1 P0#" + std::to_string(f));
        if (signal == SIGSTOP) {
            const Bytes cut = {1, 0, 0, 0, 64, 0};
            std::vector<long long> lengths;
            for (unsigned f = 0; f < kFiles; ++f) {
                Bytes bytes = test_support::read_file(rig.file(f));
                bytes.insert(bytes.end(), cut.begin(), cut.end());
                test_support::write_file(rig.file(f), bytes);
                lengths.push_back(static_cast<long long>(bytes.size()));
            }
            ASSERT_EQ(kill(guardian.pid(), SIGCONT), 0);
            ASSERT_EQ(waitpid(guardian.pid(), &status, 0), guardian.pid());
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
            for (unsigned f = 0; f < kFiles; ++f)
                ASSERT_EQ(test_support::file_length(rig.file(f)), lengths[f])
                    << rig.file(f) << " is as it was";
        }
    }
}

// Makes this process die (SIGSYS, as in a crash) at its next fchmod(): the
// call the recorder makes once it has created or emptied a file, before it
// hands the file's descriptor to the guardian. False without seccomp (qemu's
// user mode refuses it).
bool die_at_next_fchmod() {
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fchmod, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const sock_fprog program = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// A recorder killed between creating a file (or emptying an old capture of
// the user's at its name) and handing its descriptor to the guardian: the
// guardian, told the name first, removes the empty file. The file before a
// rotation stays as it was, whole.
TEST(RecorderOutput, AKillBeforeTheGuardianHasTheFileLeavesNoEmptyFile) {
    struct Case {
        const char *name;
        bool old_capture; // an earlier recording at the name, which the recorder empties
        bool rotating;    // killed at the second file
    };
    const Case cases[] = {
        {"the first file", false, false},
        {"an old capture emptied", true, false},
        {"the next file", false, true},
    };
    constexpr int kNoSeccomp = 10;
    const Subreaper subreaper;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const std::string output = dir.path(c.rotating ? "rec" : "rec.pcapng");
        if (c.old_capture) test_support::write_file(output, reference_of(small_recording()).bytes);
        const int status = subreaper.run_recorder([&](guardian &guardian) {
            Rig rig(output, [&c](options &o) {
                o.file_limit = c.rotating ? 1 : 0;
                o.size_given = c.rotating;
            });
            rig.recorder.set_guardian(&guardian);
            if (c.rotating) {
                if (!rig.start()) _exit(2);
                rig.send(1);
            }
            if (!die_at_next_fchmod()) _exit(kNoSeccomp);
            if (c.rotating)
                rig.send(1); // the next file
            else
                rig.start();
            _exit(4); // not killed
        });
        if (WIFEXITED(status) && WEXITSTATUS(status) == kNoSeccomp) GTEST_SKIP() << "no seccomp here";
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSYS) << "status " << status;
        if (c.rotating) {
            EXPECT_EQ(names_in(dir.dir()), std::vector<std::string>{"rec-000000.pcapng"});
            EXPECT_EQ(shape_of_file(dir.path("rec-000000.pcapng")), "S I:net1 P0#0");
        } else {
            EXPECT_EQ(names_in(dir.dir()), std::vector<std::string>{});
        }
    }
}

// Standard output that takes N bytes and then fails: the reader gets exactly
// the first N bytes of what it would have, and the recording ends, with
// status 74 for a failure (ENOSPC here) and 0 when its reader quits (EPIPE,
// or ECONNRESET over a socket). What it did not take whole is counted apart.
struct Device {
    std::size_t budget;
    int error;
    Bytes received;
    std::vector<std::size_t> writes; // the length of each write() that took bytes
};

// Takes bytes as write(2) does: some of them, or none with errno.
ssize_t device_write(void *cookie, const void *data, std::size_t size) {
    auto *device = static_cast<Device *>(cookie);
    const std::size_t taken = std::min(size, device->budget - device->received.size());
    if (taken == 0) {
        errno = device->error;
        return -1;
    }
    const auto *bytes = static_cast<const std::uint8_t *>(data);
    device->received.insert(device->received.end(), bytes, bytes + taken);
    device->writes.push_back(taken);
    return static_cast<ssize_t>(taken);
}

standard_output_sink to_device(Device *device) {
    standard_output_sink out;
    out.write = device_write;
    out.context = device;
    return out;
}

TEST(RecorderOutput, StandardOutputThatFailsAtByteNHasTheFirstNBytes) {
    const std::vector<Step> steps = small_recording();
    Device whole{SIZE_MAX, 0, {}, {}};
    {
        Rig rig("-", nullptr, {1, 2});
        ASSERT_TRUE(rig.start(to_device(&whole)));
        play(rig, steps);
        ASSERT_EQ(rig.recorder.status(), EX_OK);
    }
    const Reference reference = reference_of(steps);
    ASSERT_EQ(whole.received, reference.bytes) << "standard output has the bytes of a file";

    for (int error : {ENOSPC, EPIPE, ECONNRESET}) {
        for (std::size_t n = 0; n <= whole.received.size(); ++n) {
            SCOPED_TRACE(testing::Message() << std::strerror(error) << " after " << n << " bytes");
            Device device{n, error, {}, {}};
            Rig rig("-", nullptr, {1, 2});
            testing::internal::CaptureStderr(); // flushes every stream, so before the recorder's has bytes
            rig.start(to_device(&device)); // fails where the header blocks do not go out
            play(rig, steps);
            const std::string said = testing::internal::GetCapturedStderr();
            EXPECT_EQ(device.received,
                      Bytes(whole.received.begin(), whole.received.begin() + static_cast<long>(n)));
            std::size_t whole_blocks = 0;
            while (whole_blocks + 1 < reference.ends.size() && reference.ends[whole_blocks + 1] <= n)
                ++whole_blocks;
            const std::uint64_t total = reference.packets.back();
            if (n == whole.received.size()) {
                EXPECT_EQ(rig.recorder.status(), EX_OK);
                EXPECT_EQ(said, "");
            } else if (error != ENOSPC) {
                EXPECT_EQ(rig.recorder.status(), EX_OK);
                EXPECT_EQ(said, "tinypcapng-capture: the reader of standard output has quit\n");
            } else {
                EXPECT_EQ(rig.recorder.status(), EX_IOERR);
                EXPECT_EQ(said,
                          "tinypcapng-capture: writing to standard output failed: No space left on device\n");
            }
            // Packets: those the reader got whole, those it did not, and
            // those after the end that were never recorded.
            EXPECT_EQ(rig.recorder.packets(), reference.packets[whole_blocks]);
            EXPECT_LE(rig.recorder.packets() + rig.recorder.not_written(), total);
        }
    }
}

// Every write() the recorder makes ends at the end of a block, also where the
// buffer fills with blocks of every size (packets of 60 bytes to most of the
// buffer), so that a kill between two writes leaves whole blocks; and none
// is larger than the buffer.
TEST(RecorderOutput, EveryWriteEndsAtTheEndOfABlock) {
    std::vector<Step> steps = large_recording();
    for (std::uint32_t length = 1; length < 3000; length += 7)
        steps.push_back({1, length});
    steps.push_back({2, kMaxSnapLength});
    steps.push_back({1, kMaxSnapLength - 1});
    steps.push_back({2, 60});
    Device device{SIZE_MAX, 0, {}, {}};
    Rig rig("-", [](options &o) { o.snap_length = kMaxSnapLength; }, {1, 2});
    ASSERT_TRUE(rig.start(to_device(&device)));
    play(rig, steps);
    ASSERT_EQ(rig.recorder.status(), EX_OK);
    std::vector<std::size_t> ends{0};
    for (const Block &b : blocks_of(device.received))
        ends.push_back(b.end);
    ASSERT_EQ(ends.back(), device.received.size());
    std::size_t at = 0;
    for (std::size_t length : device.writes) {
        at += length;
        EXPECT_TRUE(std::binary_search(ends.begin(), ends.end(), at)) << "a write ends at byte " << at;
        EXPECT_LE(length, kStreamBuffer);
    }
    EXPECT_GT(device.writes.size(), device.received.size() / kStreamBuffer);
    EXPECT_EQ(rig.recorder.packets(), 9000u + 9u + 429u + 3u);
}

// A reader that takes nothing more (each write waits, and is interrupted, as
// the recording loop's timer interrupts it): the recorder writes on as long
// as the waits say so, then lets go. The reader keeps what it took, the
// packets it did not get whole are counted apart, and the recording ends
// normally. Without waits an interrupted write is resumed.
struct StalledReader {
    Device device;
    int interruptions = 0;  // write() calls that took nothing
    int begun = 0, ended = 0;
    int patience = 3;       // interruptions before the waits let go
};

ssize_t stalled_write(void *cookie, const void *data, std::size_t size) {
    auto *reader = static_cast<StalledReader *>(cookie);
    if (reader->device.received.size() < reader->device.budget) return device_write(&reader->device, data, size);
    ++reader->interruptions;
    errno = EINTR;
    return -1;
}

TEST(RecorderOutput, AStalledReaderLosesWhatItDidNotTake) {
    const std::vector<Step> steps = small_recording();
    const Reference reference = reference_of(steps);
    const std::uint64_t total = reference.packets.back();
    // The header blocks (a section and two interfaces) end at ends[3]: less
    // than that, and the recording ends as it starts.
    for (std::size_t budget : {std::size_t{0}, std::size_t{28}, reference.ends[3], reference.ends[3] + 10,
                               reference.ends[5] + 3}) {
        SCOPED_TRACE(testing::Message() << "the reader takes " << budget << " bytes");
        StalledReader reader;
        reader.device = {budget, 0, {}, {}};
        const write_waits waits = {
            &reader, [](void *r) { ++static_cast<StalledReader *>(r)->begun; },
            [](void *r) {
                auto *reader = static_cast<StalledReader *>(r);
                return reader->interruptions < reader->patience;
            },
            [](void *r) { ++static_cast<StalledReader *>(r)->ended; }};
        Rig rig("-", nullptr, {1, 2});
        rig.recorder.set_write_waits(&waits);
        standard_output_sink out;
        out.write = stalled_write;
        out.context = &reader;
        testing::internal::CaptureStderr();
        EXPECT_EQ(rig.start(out), budget >= reference.ends[3]);
        play(rig, steps);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(rig.recorder.status(), EX_OK);
        EXPECT_EQ(reader.interruptions, reader.patience);
        EXPECT_EQ(reader.begun, reader.ended);
        EXPECT_EQ(reader.device.received, Bytes(reference.bytes.begin(), reference.bytes.begin() + static_cast<long>(budget)));
        std::size_t whole_blocks = 0;
        while (whole_blocks + 1 < reference.ends.size() && reference.ends[whole_blocks + 1] <= budget)
            ++whole_blocks;
        EXPECT_EQ(rig.recorder.packets(), reference.packets[whole_blocks]);
        if (budget >= reference.ends[3]) {
            EXPECT_GT(rig.recorder.not_written(), 0u);
        }
        EXPECT_LE(rig.recorder.packets() + rig.recorder.not_written(), total);
        EXPECT_NE(said.find("the reader of standard output took nothing more in time: " +
                            std::to_string(rig.recorder.not_written()) + " packet"),
                  std::string::npos)
            << said;
    }
    // Without waits, each interrupted write is simply tried again.
    StalledReader reader;
    reader.device = {SIZE_MAX, 0, {}, {}};
    struct Flaky {
        StalledReader *reader;
        int left;
    } flaky{&reader, 5};
    standard_output_sink out;
    out.write = [](void *f, const void *data, std::size_t size) -> ssize_t {
        auto *flaky = static_cast<Flaky *>(f);
        if (flaky->left > 0) {
            --flaky->left;
            errno = EINTR;
            return -1;
        }
        return device_write(&flaky->reader->device, data, std::min<std::size_t>(size, 10));
    };
    out.context = &flaky;
    Rig rig("-", nullptr, {1, 2});
    ASSERT_TRUE(rig.start(out));
    play(rig, steps);
    EXPECT_EQ(rig.recorder.status(), EX_OK);
    EXPECT_EQ(reader.device.received, reference.bytes);
    EXPECT_EQ(rig.recorder.packets(), total);
    EXPECT_EQ(rig.recorder.not_written(), 0u);
}

} // namespace

// ---- What a file says of its recording -----------------------------------------

// Kernel counters for the first named interface; none for the others, as
// under an emulator that passes no PACKET_STATISTICS.
bool counters_of_first(void *, std::size_t named_index, std::uint64_t *received, std::uint64_t *dropped) {
    if (named_index != 0) return false;
    *received = 10000;
    *dropped = 6424;
    return true;
}

// Each file ends with a statistics block per interface, its interfaces name
// the filter and its section header the system and the program, as
// dumpcap's do; capinfos and tshark read them without a warning. Kernel
// counters that are not known are left out, not written as 0.
TEST(RecorderOutput, FileEndsWithStatisticsAndSaysWhatDumpcapsDoes) {
    REQUIRE_TOOL("capinfos");
    REQUIRE_TOOL("tshark");
    ScratchDir dir;
    const std::string filter = " udp\n"; // as a -F file may give it
    Rig rig(dir.path("rec"), [](options &o) {
        o.file_limit = 600;
        o.size_given = true;
    }, {1, 2});
    rig.recorder.set_statistics(counters_of_first, nullptr);
    rig.recorder.set_filter_text(filter.c_str());
    rig.recorder.set_wall_clock(nullptr);
    const std::uint64_t before_us = static_cast<std::uint64_t>(time(nullptr)) * 1000000;
    ASSERT_TRUE(rig.start());
    for (int i = 0; i < 12; ++i)
        rig.send(i % 3 == 2 ? 2 : 1, 100);
    ASSERT_TRUE(rig.recorder.finish());
    const std::uint64_t after_us = (static_cast<std::uint64_t>(time(nullptr)) + 1) * 1000000;
    ASSERT_GE(rig.recorder.files(), 2u);
    utsname system{};
    ASSERT_EQ(uname(&system), 0);
    const std::string version = std::to_string(TINYPCAPNG_VERSION_MAJOR) + "." +
                                std::to_string(TINYPCAPNG_VERSION_MINOR) + "." +
                                std::to_string(TINYPCAPNG_VERSION_PATCH);
    std::uint64_t delivered_so_far[2] = {};
    for (unsigned f = 0; f < rig.recorder.files(); ++f) {
        SCOPED_TRACE(rig.file(f));
        const std::string path = rig.file(f);
        const Bytes file = test_support::read_file(path);
        // The statistics close the file, one per interface, in order.
        const std::vector<Block> blocks = blocks_of(file);
        ASSERT_GE(blocks.size(), 5u);
        std::size_t at = blocks[blocks.size() - 3].end;
        for (const Block &b : blocks)
            if (b.type == 6) ++delivered_so_far[b.interface];
        for (std::uint32_t interface = 0; interface < 2; ++interface) {
            const Block &b = blocks[blocks.size() - 2 + interface];
            ASSERT_EQ(b.type, 5u);
            EXPECT_EQ(load_le32(file, at + 8), interface);
            const std::uint64_t stamped = std::uint64_t{load_le32(file, at + 12)} << 32 | load_le32(file, at + 16);
            std::map<std::uint16_t, std::uint64_t> options; // the 8-byte values, as numbers or timestamps
            std::string codes;
            for (std::size_t o = at + 20; o + 4 <= b.end - 4;) {
                const std::uint16_t code = load_le16(file, o), size = load_le16(file, o + 2);
                codes += std::to_string(code) + " ";
                if (code == 0) break;
                ASSERT_EQ(size, 8u);
                const std::uint64_t low = load_le32(file, o + 4), high = load_le32(file, o + 8);
                options[code] = code <= 3 ? low << 32 | high : high << 32 | low; // times: high word first
                o += 4 + size;
            }
            // Start and end times, the kernel's counters where known, the
            // packets the recorder took (from the start, over the files).
            EXPECT_EQ(codes, interface == 0 ? "2 3 4 5 8 0 " : "2 3 8 0 ");
            EXPECT_GE(options[2], before_us);
            EXPECT_LE(options[2], options[3]);
            EXPECT_EQ(options[3], stamped);
            EXPECT_LE(options[3], after_us);
            EXPECT_EQ(options[8], delivered_so_far[interface]);
            if (interface == 0) {
                EXPECT_EQ(options[4], 10000u);
                EXPECT_EQ(options[5], 6424u);
            }
            at = b.end;
        }
        EXPECT_EQ(at, file.size());

        const std::string capinfos = test_support::run_command("capinfos " + test_support::quote(path) + " 2>&1");
        const auto count = [&capinfos](const std::string &line) {
            std::size_t n = 0;
            for (std::size_t i = capinfos.find(line); i != std::string::npos; i = capinfos.find(line, i + 1))
                ++n;
            return n;
        };
        EXPECT_EQ(count("Number of stat entries = 1\n"), 2u) << capinfos;
        EXPECT_EQ(count("Filter string = udp\n"), 2u) << capinfos;
        EXPECT_EQ(count("Capture oper-sys:    " + std::string(system.sysname) + " " + system.release + "\n"), 1u)
            << capinfos;
        EXPECT_EQ(count("Capture application: tinypcapng-capture " + version + "\n"), 1u) << capinfos;
        EXPECT_EQ(count("Capture hardware:    " + std::string(system.machine) + "\n"), 1u) << capinfos;
        EXPECT_EQ(count("arning"), 0u) << capinfos;
        // tshark reads every packet without a complaint, and its dissector of
        // the file's own blocks finds each option where it belongs.
        int status = -1;
        const std::string complaints = test_support::run_command(
            "tshark -r " + test_support::quote(path) + " -V 2>&1 >/dev/null | grep -v '^Running as user'", &status);
        EXPECT_EQ(complaints, "");
        const std::string fields = test_support::run_command(
            "tshark -X 'read_format:MIME Files Format' -r " + test_support::quote(path) +
            " -T fields -e pcapng.options.option.data.interface.filter.string"
            " -e pcapng.options.option.data.user_application"
            " -e pcapng.options.option.data.interface.received -e pcapng.options.option.data.interface.dropped"
            " -e pcapng.options.option.data.interface.delivered_to_user 2>/dev/null");
        EXPECT_EQ(fields, "udp,udp\ttinypcapng-capture " + version + "\t10000\t6424\t" +
                              std::to_string(delivered_so_far[0]) + "," + std::to_string(delivered_so_far[1]) +
                              "\n");
    }
    EXPECT_EQ(delivered_so_far[0] + delivered_so_far[1], 12u);
}

// ---- Paths another user controls ----------------------------------------------

constexpr uid_t kNobody = 65534;

// A root-owned file of 12 bytes, mode 0644, that the recorder must never
// touch; and a check that it is as it was.
void plant_roots_file(const std::string &path) {
    test_support::write_file(path, Bytes{'r', 'o', 'o', 't', 's', ' ', 'o', 'w', 'n', '\n', '!', '\n'});
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);
}
void expect_roots_file_untouched(const std::string &path) {
    struct stat status;
    ASSERT_EQ(lstat(path.c_str(), &status), 0) << path << " is gone";
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_EQ(status.st_uid, 0u);
    EXPECT_EQ(status.st_mode & 07777, 0644u);
    EXPECT_EQ(test_support::read_file(path),
              (Bytes{'r', 'o', 'o', 't', 's', ' ', 'o', 'w', 'n', '\n', '!', '\n'}));
}

// Run as root, the recorder follows no symbolic link that another user can
// have put on the way to its files or can change (a link of another user's,
// or one in a directory another user owns or may write to without the sticky
// bit), nor ".." out of such a directory; the rest it follows as before (a
// link of root's in root's directory, as /var/run to /run), and a plain
// directory in another user's it enters without following anything.
TEST(RecorderOutput, RootFollowsNoLinkAnotherUserControlsOnTheWayToItsFiles) {
    REQUIRE_ROOT();
    struct Case {
        const char *name;
        const char *output;   // under the scratch directory
        bool refused;         // else the file is created in roots/
    };
    const Case cases[] = {
        {"nobody's link in nobody's directory", "nb/caps/f.pcapng", true},
        {"root's link in nobody's directory", "nb/roots-link/f.pcapng", true},
        {"nobody's link in root's directory", "nobodys-link/f.pcapng", true},
        {"root's link in a group-writable directory", "gw/link/f.pcapng", true},
        {"nobody's link in a sticky directory", "sticky/nobodys-link/f.pcapng", true},
        {"\"..\" out of nobody's directory", "nb/../roots/f.pcapng", true},
        {"\"..\" out of nobody's plain subdirectory", "nb/plain/../../roots/f.pcapng", true},
        {"root's link in root's directory", "roots-link/f.pcapng", false},
        {"root's link in a sticky directory", "sticky/roots-link/f.pcapng", false},
        {"\"..\" out of root's directory", "roots/../roots/f.pcapng", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        ASSERT_EQ(chmod(dir.dir().c_str(), 0755), 0);
        const std::string roots = dir.path("roots");
        ASSERT_EQ(mkdir(roots.c_str(), 0755), 0);
        for (const char *d : {"nb", "nb/plain", "gw", "sticky"})
            ASSERT_EQ(mkdir(dir.path(d).c_str(), 0755), 0);
        ASSERT_EQ(chown(dir.path("nb").c_str(), kNobody, kNobody), 0);
        ASSERT_EQ(chown(dir.path("nb/plain").c_str(), kNobody, kNobody), 0);
        ASSERT_EQ(chmod(dir.path("gw").c_str(), 0775), 0);
        ASSERT_EQ(chmod(dir.path("sticky").c_str(), 01777), 0);
        for (const char *link : {"nb/caps", "nb/roots-link", "nobodys-link", "gw/link", "sticky/nobodys-link",
                                 "roots-link", "sticky/roots-link"}) {
            ASSERT_EQ(symlink(roots.c_str(), dir.path(link).c_str()), 0);
            if (std::strstr(link, "nobodys") != nullptr || std::strcmp(link, "nb/caps") == 0) {
                ASSERT_EQ(lchown(dir.path(link).c_str(), kNobody, kNobody), 0);
            }
        }
        const std::string target = dir.path("roots/f.pcapng");
        plant_roots_file(target);
        if (!c.refused) {
            ASSERT_EQ(unlink(target.c_str()), 0);
        }

        Rig rig(dir.path(c.output));
        testing::internal::CaptureStderr();
        const bool started = rig.start();
        const std::string said = testing::internal::GetCapturedStderr();
        if (c.refused) {
            EXPECT_FALSE(started);
            EXPECT_EQ(rig.recorder.status(), EX_CANTCREAT);
            EXPECT_NE(said.find("cannot create " + dir.path(c.output)), std::string::npos) << said;
            expect_roots_file_untouched(target);
            EXPECT_EQ(names_in(roots), std::vector<std::string>{"f.pcapng"});
        } else {
            ASSERT_TRUE(started) << said;
            rig.send(1);
            ASSERT_TRUE(rig.recorder.finish());
            EXPECT_EQ(shape_of_file(target), "S I:net1 P0#0");
        }
    }
}

// Run as root, a ring (-C, -W) whose directory another user swaps for a
// symbolic link mid-run goes on creating and removing its files in the
// directory it opened at the start: a root-owned file of the same name where
// the link points is never emptied nor removed.
TEST(RecorderOutput, ARingWhoseDirectoryIsSwappedForALinkKeepsToItsDirectory) {
    REQUIRE_ROOT();
    ScratchDir dir;
    ASSERT_EQ(chmod(dir.dir().c_str(), 0755), 0);
    const std::string nb = dir.path("nb"), roots = dir.path("roots");
    ASSERT_EQ(mkdir(nb.c_str(), 0755), 0);
    ASSERT_EQ(chown(nb.c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(mkdir((nb + "/sub").c_str(), 0755), 0);
    ASSERT_EQ(chown((nb + "/sub").c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(mkdir(roots.c_str(), 0755), 0);
    Rig rig(nb + "/sub/r", [](options &o) {
        o.file_limit = 1; // a file per packet
        o.size_given = true;
        o.ring_files = 2;
    });
    // The names the ring makes and removes, each a file of root's where the
    // link will point.
    for (unsigned f = 0; f < 8; ++f)
        plant_roots_file(roots + "/r-00000" + std::to_string(f) + ".pcapng");
    ASSERT_TRUE(rig.start());
    rig.send(1);
    rig.send(1);
    // What nobody may do: move the directory away and put a link in its place.
    ASSERT_EQ(rename((nb + "/sub").c_str(), (nb + "/moved").c_str()), 0);
    ASSERT_EQ(symlink(roots.c_str(), (nb + "/sub").c_str()), 0);
    ASSERT_EQ(lchown((nb + "/sub").c_str(), kNobody, kNobody), 0);
    for (int i = 0; i < 4; ++i)
        rig.send(1);
    ASSERT_TRUE(rig.recorder.finish());
    EXPECT_EQ(rig.recorder.removed_files(), 4u);
    for (unsigned f = 0; f < 8; ++f)
        expect_roots_file_untouched(roots + "/r-00000" + std::to_string(f) + ".pcapng");
    EXPECT_EQ(names_in(nb + "/moved"), (std::vector<std::string>{"r-000004.pcapng", "r-000005.pcapng"}));
    EXPECT_EQ(shape_of_file(nb + "/moved/r-000005.pcapng"), "S I:net1 P0#5");
}

// The guardian removes the file a killed recorder left empty in the
// directory it was told of, not one at the same path once another user has
// swapped a directory on it for a link.
TEST(RecorderOutput, TheGuardianRemovesOnlyInTheDirectoryItWasToldOf) {
    REQUIRE_ROOT();
    const Subreaper subreaper;
    ScratchDir dir;
    const std::string sub = dir.path("sub"), roots = dir.path("roots");
    ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(roots.c_str(), 0755), 0);
    test_support::write_file(sub + "/next.pcapng", Bytes{});
    test_support::write_file(roots + "/next.pcapng", Bytes{}); // empty, root's: what the guardian would remove
    test_support::write_file(dir.path("killed.pcapng"), Bytes{'x'}); // no whole block
    test_support::write_file(roots + "/killed.pcapng", Bytes{});
    const int status = subreaper.run_recorder([&](guardian &guardian) {
        const int directory = open(sub.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        const int top = open(dir.dir().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        const int killed = open(dir.path("killed.pcapng").c_str(), O_RDWR | O_CLOEXEC);
        guardian.file(top, killed, "killed.pcapng");
        guardian.creating(directory, "next.pcapng");
        if (rename(sub.c_str(), dir.path("moved").c_str()) != 0 || symlink(roots.c_str(), sub.c_str()) != 0)
            _exit(2);
        raise(SIGKILL);
    });
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_EQ(test_support::file_length(dir.path("moved/next.pcapng")), -1) << "removed where it was made";
    EXPECT_EQ(test_support::file_length(roots + "/next.pcapng"), 0) << "the file where the link points stays";
    EXPECT_EQ(test_support::file_length(dir.path("killed.pcapng")), -1);
    EXPECT_EQ(test_support::file_length(roots + "/killed.pcapng"), 0);
}

// The filter an interface block carries: the text without the blanks
// around it, after the byte 0 of a libpcap filter string, up to the longest
// an option holds; blank or longer, none. tshark reads it back.
TEST(RecorderOutput, AnInterfaceBlockCarriesTheFilterAnOptionHolds) {
    REQUIRE_TOOL("tshark");
    const std::string longest(0xFFFC - 1, 'x'); // with its first byte, a value of 0xFFFC
    const struct {
        std::string given, carried; // "": no if_filter
    } cases[] = {
        {"\tudp port 53 \n", "udp port 53"}, {" \n", ""}, {longest, longest}, {longest + "x", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.given.size());
        ScratchDir dir;
        Rig rig(dir.path("f.pcapng"), nullptr, {1});
        rig.recorder.set_filter_text(c.given.c_str());
        ASSERT_TRUE(rig.start());
        rig.send(1);
        ASSERT_TRUE(rig.recorder.finish());
        const Bytes file = test_support::read_file(rig.file(0));
        std::string carried;
        int filters = 0;
        for (std::size_t at = 0; at + 12 <= file.size();) {
            const std::uint32_t length = load_le32(file, at + 4);
            if (load_le32(file, at) == 1) {
                for (std::size_t o = at + 16; o + 4 <= at + length - 4;) {
                    const std::uint16_t code = load_le16(file, o), size = load_le16(file, o + 2);
                    if (code == 0) break;
                    if (code == 11) {
                        ++filters;
                        EXPECT_EQ(file[o + 4], 0) << "a libpcap filter string";
                        carried.assign(reinterpret_cast<const char *>(&file[o + 5]), size - 1u);
                    }
                    o += 4 + (size + 3u) / 4 * 4;
                }
            }
            at += length;
        }
        EXPECT_EQ(filters, c.carried.empty() ? 0 : 1);
        EXPECT_EQ(carried, c.carried);
        EXPECT_EQ(shape_of_file(rig.file(0)), "S I:net1 P0#0");
        if (c.carried.size() < 100) {
            EXPECT_EQ(test_support::run_command("tshark -X 'read_format:MIME Files Format' -r " +
                                                test_support::quote(rig.file(0)) +
                                                " -T fields -e pcapng.options.option.data.interface.filter.string"
                                                " 2>/dev/null | grep -v '^$'"),
                      c.carried.empty() ? "" : c.carried + "\n");
        }
    }
}
