// SPDX-License-Identifier: BSD-2-Clause
// The reader on crafted files: what it delivers, what it returns, and where
// it leaves the stream for each kind of stop.

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "support/capture_builder.h"
#include "support/test_support.h"
#include "tinypcapng.h"

using namespace test_support;

namespace {

// Feeds small capture files, built in memory, to the reader and compares three things: the return
// code, the packets delivered and the place where the stream stops. The shared blocks below are
// joined into whole files, mostly inside one table that becomes a parameterised test; timestamp
// rows go through their own smaller table and are appended to it. The table keeps two outcomes
// apart: a quiet stop returns 0, while a malformed block returns -1. Plain tests at the end cover
// the interface limit, a null callback and reading by path.
const std::uint64_t kTs = 1700000000ull * 1000000 + 123456; // 0x00060A24'18202240
// Five bytes, so in a packet block the data needs three bytes of padding before its options; a
// reader that skipped the padding wrongly would miss the flags in the tests that use it.
const Bytes kData = {0xDE, 0xAD, 0xBE, 0xEF, 0x01};

// A block head followed by raw body bytes, for lengths the builder would not make.
Bytes raw_block(std::uint32_t type, std::uint32_t total_length, const Bytes &body) {
    // The length is written as given and nothing is appended: no padding and no trailing length. A
    // caller that wants a trailing length puts it at the end of the body, and a body of
    // total_length - 8 bytes makes the block complete.
    return ByteBuilder().u32(type).u32(total_length).raw(body).bytes();
}

// These blocks are built during static initialisation, in the order written. kPacketIn takes
// kData, so kData must stay above it. The two interfaces differ in both link type and name, so a
// delivered packet shows which one it was matched to.
const Bytes kShb = section_header_block();
const Bytes kEth0 = interface_block_named(1, "eth0");
const Bytes kWlan0 = interface_block_named(105, "wlan0");
const Bytes kPacketIn = packet_block_with_direction(0, kTs, kData, 1);

// One crafted file and the outcome it must have. The packets are compared as a whole list, so
// their number and order count, and an empty list means the callback must not have been given one.
struct Case {
    std::string what; // also the test's name, spaces and punctuation as underscores
    Bytes file;
    int rc;
    std::vector<Delivered> packets;
    long position; // -1: the end of the file
};

// GoogleTest prints a parameter on failure: the case's name, not its bytes.
void PrintTo(const Case &c, std::ostream *out) { *out << c.what; }

// The byte is written unchecked, so a row can ask for any resolution, including ones too fine for
// a 64-bit count to reach a microsecond.
Bytes tsresol(std::uint8_t value) { return option(9, Bytes{value}); }
// The cast keeps the two's complement bits: -1 becomes eight bytes of 0xFF, which the reader has
// to take as signed again.
Bytes tsoffset(std::int64_t seconds) { return option(14, ByteBuilder().u64(static_cast<std::uint64_t>(seconds)).bytes()); }

// Interface 0 with these options, then an empty packet on it.
Bytes packet_at(const Bytes &interface_options, std::uint64_t count) {
    // The end marker is added here, so the options passed in must not carry their own. The packet
    // has no data, which leaves its time as the only thing that varies between rows.
    return concat({kShb, interface_block(1, concat({interface_options, end_of_options()})), packet_block(0, count, {}, 0, {})});
}

// The name is nullopt because the timestamp interfaces carry no if_name. The link type defaults to
// the 1 used by packet_at; a packet on an undefined interface is expected with 0.
Delivered at_time(std::uint32_t ts_sec, std::uint32_t ts_usec, std::uint32_t link_type = 1) {
    return delivered_packet(link_type, std::nullopt, {}, 0, 0, ts_sec, ts_usec);
}

// Timestamp counts at the interface's if_tsresol (10^-n, or 2^-n with the
// high bit set), plus its if_tsoffset in seconds; sub-microsecond digits cut.
void add_timestamp_cases(std::vector<Case> &c) {
    // The largest 64-bit count, 18446744073709551615, puts the most strain on the conversion,
    // since a multiplication done before the division would overflow.
    const std::uint64_t max = ~0ull;
    struct TimeCase {
        std::string what;
        Bytes options;
        std::uint64_t count;
        std::uint32_t ts_sec, ts_usec;
    };
    // Seconds wrap to 32 bits. The largest count in nanoseconds is 18446744073 s and 709551615 ns;
    // less 4 * 2^32 that leaves 1266874889 s, and the cut gives 709551 us. At 2^-70 the same count
    // is just under 1/64 s, hence 15624 and not 15625. An offset moves only the seconds: count 5
    // with offset -1 gives 0xFFFFFFFF s and still 5 us. INT64_MIN has 32 low zero bits, so it
    // leaves the kept seconds as they were.
    const TimeCase table[] = {
        {"no if_tsresol: microseconds", {}, kTs, 1700000000, 123456},
        {"if_tsresol 6", tsresol(6), kTs, 1700000000, 123456},
        {"nanoseconds", tsresol(9), 1700000000123456789ull, 1700000000, 123456},
        {"nanoseconds, the largest count", tsresol(9), max, 1266874889, 709551},
        {"milliseconds", tsresol(3), 1700000000123ull, 1700000000, 123000},
        {"seconds", tsresol(0), 1700000000ull, 1700000000, 0},
        {"seconds keep their low 32 bits", tsresol(0), max, 0xFFFFFFFF, 0},
        {"10^-19, the finest unit in 64 bits", tsresol(19), max, 1, 844674},
        {"10^-20", tsresol(20), max, 0, 184467},
        {"10^-25", tsresol(25), max, 0, 1},
        {"10^-26", tsresol(26), max, 0, 0},
        {"10^-127", tsresol(127), max, 0, 0},
        {"2^-0", tsresol(0x80), 1700000000ull, 1700000000, 0},
        {"2^-20", tsresol(0x80 | 20), 1700000000ull << 20 | 1u << 19, 1700000000, 500000},
        {"2^-31", tsresol(0x80 | 31), max, 0xFFFFFFFF, 999999},
        {"2^-32, cut not rounded", tsresol(0x80 | 32), 1700000000ull << 32 | 0xFFFFFFFF, 1700000000, 999999},
        {"2^-33", tsresol(0x80 | 33), max, 0x7FFFFFFF, 999999},
        {"2^-63", tsresol(0x80 | 63), max, 1, 999999},
        {"2^-64", tsresol(0x80 | 64), 1ull << 63, 0, 500000},
        {"2^-64, the largest count", tsresol(0x80 | 64), max, 0, 999999},
        {"2^-70", tsresol(0x80 | 70), max, 0, 15624},
        {"2^-80", tsresol(0x80 | 80), max, 0, 15},
        {"2^-127", tsresol(0x80 | 127), max, 0, 0},
        {"an offset without if_tsresol", tsoffset(100), kTs, 1700000100, 123456},
        {"nanoseconds and an offset", concat({tsresol(9), tsoffset(-3600)}), 1700000000123456789ull, 1699996400, 123456},
        {"an offset before if_tsresol", concat({tsoffset(1), tsresol(0x80 | 1)}), 3, 2, 500000},
        {"a negative offset", tsoffset(-1700000000), kTs, 0, 123456},
        {"a negative offset below zero", tsoffset(-1), 5, 0xFFFFFFFF, 5},
        {"the most negative offset", tsoffset(INT64_MIN), kTs, 1700000000, 123456},
        {"an offset past 32 bits", tsoffset(int64_t{1} << 32 | 7), kTs, 1700000007, 123456},
        // Only an option of the right length counts; the first one of it.
        {"if_tsresol of 2 bytes is ignored", option(9, Bytes{9, 0}), kTs, 1700000000, 123456},
        {"if_tsresol of 0 bytes is ignored", option(9, Bytes{}), kTs, 1700000000, 123456},
        {"if_tsoffset of 4 bytes is ignored", option(14, ByteBuilder().u32(100).bytes()), kTs, 1700000000, 123456},
        {"if_tsoffset of 16 bytes is ignored", option(14, ByteBuilder().u64(100).u64(0).bytes()), kTs, 1700000000, 123456},
        {"a wrong length, then the right one", concat({option(9, Bytes{3, 0}), tsresol(9), option(14, Bytes(4, 1)), tsoffset(2)}),
         1700000000123456789ull, 1700000002, 123456},
        {"the first if_tsresol counts", concat({tsresol(9), tsresol(3)}), 1700000000123456789ull, 1700000000, 123456},
        {"the first if_tsoffset counts", concat({tsoffset(5), tsoffset(1000)}), kTs, 1700000005, 123456},
        {"other options between", concat({option(3, "wired"), tsresol(9), option(8, Bytes(8, 0))}),
         1700000000123456789ull, 1700000000, 123456},
    };
    // Every row must succeed with exactly one packet and be read to the end. The prefix also keeps
    // these test names apart from the other cases.
    for (const TimeCase &t : table)
        c.push_back({"time: " + t.what, packet_at(t.options, t.count), 0, {at_time(t.ts_sec, t.ts_usec)}, -1});

    // Each interface its own resolution and offset; one not defined counts
    // microseconds, and a new section's interfaces start from the defaults.
    const Bytes nanoseconds = interface_block(1, concat({tsresol(9), end_of_options()}));
    // Units of 1/1024 s and ten seconds back: the count 1700000010 << 10 | 512 is 1700000010.5 s,
    // which the offset turns into 1700000000.5 s.
    const Bytes binary = interface_block(105, concat({tsresol(0x80 | 10), tsoffset(-10), end_of_options()}));
    // Link type 7 appears on no other interface in these two files, so seeing it proves that the
    // packet was matched to the new section's interface.
    const Bytes plain = interface_block(7, end_of_options());
    // The third packet names interface 2, which is not defined, so it gets link type 0 and
    // microseconds. The last returns to interface 0, where 2000000000 ns is 2 s, to show that the
    // packets in between did not change its resolution.
    c.push_back({"time: two interfaces, two resolutions",
                 concat({kShb, nanoseconds, binary, packet_block(0, 1700000000123456789ull, {}, 0, {}),
                         packet_block(1, 1700000010ull << 10 | 512, {}, 0, {}), packet_block(2, kTs, {}, 0, {}),
                         packet_block(0, 2000000000ull, {}, 0, {})}),
                 0,
                 {at_time(1700000000, 123456), at_time(1700000000, 500000, 105), at_time(1700000000, 123456, 0),
                  at_time(2, 0)},
                 -1});
    // The plain interfaces take over ids 0 and 1, which had their own resolutions and an offset in
    // the first section. Anything left over from there would change the expected times.
    c.push_back({"time: a new section starts from microseconds",
                 concat({kShb, binary, nanoseconds, kShb, plain, plain, packet_block(0, kTs, {}, 0, {}),
                         packet_block(1, kTs, {}, 0, {})}),
                 0, {at_time(1700000000, 123456, 7), at_time(1700000000, 123456, 7)}, -1});
}

// Rows give the name, the file, the return code, the packets and the final position, in that
// order. Names must stay distinct after case_name has reduced them.
std::vector<Case> cases() {
    // Complete by its own length, 8 bytes of head and 16 of body, but too short for the fixed
    // fields of a packet block.
    const Bytes epb_24 = raw_block(kEpbType, 24, Bytes(16, 0));
    // An undefined interface is not an error here: the packet still arrives, with link type 0 and
    // no name, as after a new section. Lengths are passed on as found, so an original length of 2
    // stays beside 5 captured bytes. The count ~0ull is 18446744073709 s and 551615 us, of which
    // the seconds keep their low 32 bits.
    std::vector<Case> c = {
        {"empty file", {}, 0, {}, 0},
        {"section, interface, packet", concat({kShb, kEth0, kPacketIn}), 0, {delivered_packet(1, "eth0", kData, 1)}, -1},
        {"every direction",
         concat({kShb, kEth0, packet_block_with_direction(0, kTs, kData, 0), packet_block_with_direction(0, kTs, kData, 2)}),
         0, {delivered_packet(1, "eth0", kData, 0), delivered_packet(1, "eth0", kData, 2)}, -1},
        {"no section header first", concat({kEth0, kPacketIn}), 0, {delivered_packet(1, "eth0", kData, 1)}, -1},
        {"interface id beyond the table", concat({kShb, kEth0, kWlan0, packet_block_with_direction(5, kTs, kData, 2)}),
         0, {delivered_packet(0, std::nullopt, kData, 2)}, -1},
        {"second interface", concat({kShb, kEth0, kWlan0, packet_block_with_direction(1, kTs, kData, 2)}), 0,
         {delivered_packet(105, "wlan0", kData, 2)}, -1},
        {"a new section forgets the interfaces", concat({kShb, kEth0, kPacketIn, kShb, kPacketIn}), 0,
         {delivered_packet(1, "eth0", kData, 1), delivered_packet(0, std::nullopt, kData, 1)}, -1},
        {"timestamp split", concat({kShb, kEth0, packet_block(0, 0x00060A2418202240ull, {}, 0, {})}), 0,
         {delivered_packet(1, "eth0", {}, 0, 0, 1700000000, 123456)}, -1},
        {"timestamp seconds keep their low 32 bits", concat({kShb, packet_block(0, ~0ull, {}, 0, {})}), 0,
         {delivered_packet(0, std::nullopt, {}, 0, 0, static_cast<std::uint32_t>(~0ull / 1000000), ~0ull % 1000000)}, -1},
        {"original length shorter than captured", concat({kShb, kEth0, packet_block(0, kTs, kData, 2, {})}), 0,
         {delivered_packet(1, "eth0", kData, 0, 2)}, -1},
        {"null-free data of every length",
         concat({kShb, kEth0, packet_block(0, kTs, Bytes(1, 7), 1, {}), packet_block(0, kTs, Bytes(2, 7), 2, {}),
                 packet_block(0, kTs, Bytes(3, 7), 3, {}), packet_block(0, kTs, Bytes(4, 7), 4, {})}),
         0,
         {delivered_packet(1, "eth0", Bytes(1, 7), 0), delivered_packet(1, "eth0", Bytes(2, 7), 0), delivered_packet(1, "eth0", Bytes(3, 7), 0),
          delivered_packet(1, "eth0", Bytes(4, 7), 0)},
         -1},
    };

    // Blocks outside the subset end the read quietly; the 8-byte head is consumed.
    for (std::uint32_t type : {3u, 4u, 5u, 0x00000BADu}) {
        const Bytes foreign = ByteBuilder().block(type, Bytes(8, 0)).bytes();
        // The good packet after the foreign block must not be delivered; it shows that the reader
        // stops there and does not skip ahead.
        const Bytes file = concat({kShb, kEth0, kPacketIn, foreign, kPacketIn});
        c.push_back({"foreign block type " + std::to_string(type), file, 0, {delivered_packet(1, "eth0", kData, 1)},
                     static_cast<long>(kShb.size() + kEth0.size() + kPacketIn.size() + 8)});
    }
    // Implausible lengths, refused from the head alone.
    for (std::uint32_t length : {0u, 8u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
        // The 32 body bytes are there so that the stop comes from the length and not from the end
        // of the file: a reader that tried to load the body would leave the stream further on than
        // 8 bytes past the section header.
        c.push_back({"implausible total length " + std::to_string(length), concat({kShb, raw_block(kEpbType, length, Bytes(32, 0))}), 0, {},
                     static_cast<long>(kShb.size() + 8)});
    }
    // Malformed blocks consume the whole block and fail the read.
    c.push_back({"packet block of 24 bytes", concat({kShb, epb_24, kPacketIn}), -1, {}, static_cast<long>(kShb.size() + 24)});
    // The same block with one body byte missing returns 0: running out of file counts as a quiet
    // end, even where the complete block would have been an error.
    c.push_back({"packet block of 24 bytes cut short", concat({kShb, raw_block(kEpbType, 24, Bytes(15, 0))}), 0, {}, -1});
    // One byte below the smallest interface block accepted, which is the 16-byte one further down.
    c.push_back({"interface block of 15 bytes", concat({kShb, raw_block(kIdbType, 15, Bytes(7, 0))}), -1, {}, -1});
    // The body holds length - 8 bytes, so each block is complete and fails only for being under 32
    // bytes.
    for (std::uint32_t length = 28; length <= 31; ++length) {
        c.push_back({"packet block of " + std::to_string(length) + " bytes", raw_block(kEpbType, length, Bytes(length - 8, 0)), -1, {}, -1});
    }
    // The smallest packet block accepted: 8 bytes of head, 20 of fixed fields and 4 of trailing
    // length.
    c.push_back({"packet block of 32 bytes, nothing captured", raw_block(kEpbType, 32, Bytes(24, 0)), 0,
                 {delivered_packet(0, std::nullopt, {}, 0, 0, 0, 0)}, -1});
    {
        // Rounding this captured length up to a multiple of 4 adds 3 and gives 2^32, which is 0 in
        // 32 bits. A bounds check made on such a wrapped value would let the block through.
        Bytes body = ByteBuilder().u32(0).u32(0).u32(0).u32(0xFFFFFFFD).u32(0).zeros(24).bytes();
        c.push_back({"captured length 0xFFFFFFFD", raw_block(kEpbType, 8 + static_cast<std::uint32_t>(body.size()), body),
                     -1, {}, -1});
        // The body is 20 bytes of fixed fields, 12 of data and 4 of trailing length, 44 with the
        // head. Thirteen captured bytes would reach one byte into the trailing length, so that
        // field must not count as room for data.
        Bytes too_long = ByteBuilder().u32(0).u32(0).u32(0).u32(13).u32(13).zeros(12).u32(44).bytes();
        c.push_back({"captured data past the block", concat({kShb, raw_block(kEpbType, 44, too_long)}), -1, {}, -1});
    }
    // The second packet lacks its last byte. The first is still delivered, and the partial block
    // is consumed up to the end of the file.
    c.push_back({"truncated last block", concat({kShb, kEth0, kPacketIn, Bytes(kPacketIn.begin(), kPacketIn.end() - 1)}),
                 0, {delivered_packet(1, "eth0", kData, 1)}, -1});
    // Five bytes cannot fill the 8-byte head, which ends the read without an error.
    c.push_back({"truncated head", concat({kShb, Bytes(5, 1)}), 0, {}, -1});

    // Interfaces with little or no options area.
    {
        // Head and fixed fields only, without even a trailing length: 16 bytes is enough.
        const Bytes fixed_only = raw_block(kIdbType, 16, ByteBuilder().u16(7).u16(0).u32(0).bytes());
        // The builder adds the trailing length, which makes 20 bytes. The 0xFFFF sits in the
        // reserved field and must have no effect.
        const Bytes with_trailer = ByteBuilder().block(kIdbType, ByteBuilder().u16(8).u16(0xFFFF).u32(0).bytes()).bytes();
        c.push_back({"interface blocks of 16 and 20 bytes", concat({kShb, fixed_only, with_trailer,
                                                                   packet_block(0, kTs, kData, 5, {}),
                                                                   packet_block(1, kTs, kData, 5, {})}),
                     0, {delivered_packet(7, std::nullopt, kData, 0), delivered_packet(8, std::nullopt, kData, 0)}, -1});
    }
    // Names: cut at a zero byte, empty, the last if_name wins, other options ignored.
    c.push_back({"name with a zero byte", concat({kShb, interface_block(1, concat({option(2, Bytes{'a', 0, 'b'}), end_of_options()})), kPacketIn}),
                 0, {delivered_packet(1, "a", kData, 1)}, -1});
    // An empty name is delivered as an empty string, which is distinct from the nullopt of an
    // interface that has no name option.
    c.push_back({"empty name", concat({kShb, interface_block(1, concat({option(2, Bytes{}), end_of_options()})), kPacketIn}),
                 0, {delivered_packet(1, "", kData, 1)}, -1});
    // Names follow the opposite rule to if_tsresol and if_tsoffset, where the first valid option
    // counts.
    c.push_back({"last name wins",
                 concat({kShb, interface_block(1, concat({option(2, "first"), option(3, "a description"), option(2, "second"), end_of_options()})), kPacketIn}),
                 0, {delivered_packet(1, "second", kData, 1)}, -1});
    // The 200-byte name behind the end marker would replace "lo" if the options were read on.
    c.push_back({"options after the end are not read",
                 concat({kShb, interface_block(1, concat({option(2, "lo"), end_of_options(), option(2, Bytes(200, 'x'))})), kPacketIn}),
                 0, {delivered_packet(1, "lo", kData, 1)}, -1});
    // The option claims nine bytes but only four of the name follow. Even with the 4-byte trailing
    // length counted in, the value would not fit.
    c.push_back({"option running past the interface block",
                 concat({kShb, interface_block(1, ByteBuilder().u16(2).u16(9).str("eth0").bytes())}), -1, {}, -1});

    // Packet flags: first byte of the last epb_flags of length 4.
    const auto flags = [](std::uint32_t v) { return option(2, ByteBuilder().u32(v).bytes()); };
    // With no flags option the delivered flags are 0.
    c.push_back({"packet without options", concat({kShb, kEth0, packet_block(0, kTs, kData, 5, {})}), 0,
                 {delivered_packet(1, "eth0", kData, 0)}, -1});
    // 0xFFFFFF05 is stored with 0x05 first, and only that byte is delivered.
    c.push_back({"flags are the low byte", concat({kShb, kEth0, packet_block(0, kTs, kData, 5, concat({flags(0xFFFFFF05), end_of_options()}))}),
                 0, {delivered_packet(1, "eth0", kData, 5)}, -1});
    // There is no end marker here, so options may also simply stop where the trailing length
    // begins.
    c.push_back({"a later epb_flags overwrites",
                 concat({kShb, kEth0, packet_block(0, kTs, kData, 5, concat({flags(1), option(1, "comment"), flags(2)}))}), 0,
                 {delivered_packet(1, "eth0", kData, 2)}, -1});
    // The 3 in the two-byte value must not show up; the flags stay 0.
    c.push_back({"epb_flags of another length is ignored",
                 concat({kShb, kEth0, packet_block(0, kTs, kData, 5, concat({option(2, Bytes{3, 0}), end_of_options()}))}), 0,
                 {delivered_packet(1, "eth0", kData, 0)}, -1});
    // The option claims eight bytes: its four plus the trailing length would match exactly. The
    // case fails only if the trailing length is left out of the options area, as it has to be.
    c.push_back({"option running past the packet block",
                 concat({kShb, kEth0, packet_block(0, kTs, kData, 5, ByteBuilder().u16(2).u16(8).u32(1).bytes())}),
                 -1, {}, -1});
    {
        // Up to 3 stray bytes after the options, and a total length that is
        // not a multiple of 4, are accepted.
        const Bytes body = ByteBuilder().u32(0).u32(0).u32(5).u32(1).u32(1).u8(0xAA).zeros(3).raw(flags(2)).zeros(3).u32(0).bytes();
        // The body is 39 bytes, so the total length is 47. After the padded data byte, 11 bytes
        // remain before the trailing length: 8 for the flags option and 3 strays, too few for
        // another option head.
        c.push_back({"stray bytes and an odd total length", concat({kShb, kEth0, raw_block(kEpbType, 8 + static_cast<std::uint32_t>(body.size()), body)}),
                     0, {delivered_packet(1, "eth0", {0xAA}, 2, 1, 0, 5)}, -1});
    }
    // Appends to the same vector, so these rows run under the same test and share its set of
    // names.
    add_timestamp_cases(c);
    // The section header's body is not examined.
    c.push_back({"section header with any body", concat({ByteBuilder().block(kShbType, Bytes{1, 2, 3}).bytes(), kEth0, kPacketIn}),
                 0, {delivered_packet(1, "eth0", kData, 1)}, -1});
    return c;
}

// Each case is a test of its own, named after it, so a failure names the case.
class ReaderCase : public testing::TestWithParam<Case> {};

TEST_P(ReaderCase, ReadsAsExpected) {
    // These are EXPECT checks, so a wrong return code still lets the packets and the position be
    // reported. A negative position is replaced by the file's size.
    const Case &c = GetParam();
    const ReadResult result = read_bytes(c.file);
    EXPECT_EQ(result.rc, c.rc);
    EXPECT_EQ(result.packets, c.packets);
    EXPECT_EQ(result.position, c.position < 0 ? static_cast<long>(c.file.size()) : c.position);
}

// GoogleTest accepts only letters, digits and underscores in a name, and no duplicates. Each run
// of other characters becomes one underscore, and a leading run is dropped: "time: 2^-64" becomes
// "time_2_64". Two cases that differ only in punctuation would therefore collide.
std::string case_name(const testing::TestParamInfo<Case> &info) {
    std::string name;
    for (char ch : info.param.what) {
        // The cast is needed because std::isalnum is undefined for negative values, which a plain
        // char can hold.
        if (std::isalnum(static_cast<unsigned char>(ch))) name += ch;
        else if (!name.empty() && name.back() != '_') name += '_';
    }
    return name;
}

// The tests appear as ReaderCases/ReaderCase.ReadsAsExpected/ plus the name, which keeps them
// apart from the plain ReaderCases tests below.
INSTANTIATE_TEST_SUITE_P(ReaderCases, ReaderCase, testing::ValuesIn(cases()), case_name);

// stem followed by the decimal number, built by appending: GCC 12 at -O3
// warns falsely (-Wrestrict) on a literal + std::string sum.
std::string numbered(const char *stem, int number) {
    std::string name(stem);
    name += std::to_string(number);
    return name;
}

TEST(ReaderCases, TenInterfacesPerSection) {
    // Ten interfaces fit in a section. The eleventh fails the read once its block is consumed, so
    // the packet after it is never reached.
    Bytes eleven = kShb;
    for (int i = 0; i < 11; ++i) eleven = concat({eleven, interface_block_named(static_cast<std::uint16_t>(i), numbered("if", i))});
    const ReadResult overflow = read_bytes(concat({eleven, kPacketIn}));
    EXPECT_EQ(overflow.rc, -1);
    EXPECT_EQ(overflow.position, static_cast<long>(eleven.size())) << "stops right after the eleventh";

    Bytes spread = kShb;
    // Ids 0 to 9 fill the table exactly; the packet on id 9 proves that the last one is usable.
    for (int i = 0; i < 10; ++i) spread = concat({spread, interface_block_named(1, numbered("a", i))});
    // This is the eleventh interface in the file but the first of its section, so the limit must
    // be counted afresh after a section header.
    spread = concat({spread, packet_block(9, kTs, kData, 5, {}), kShb, interface_block_named(2, "b0")});
    // Id 1 existed only in the first section, so its packet comes without a name and with link
    // type 0.
    spread = concat({spread, packet_block(0, kTs, kData, 5, {}), packet_block(1, kTs, kData, 5, {})});
    const ReadResult two_sections = read_bytes(spread);
    EXPECT_EQ(two_sections.rc, 0);
    EXPECT_EQ(two_sections.packets, (std::vector<Delivered>{delivered_packet(1, "a9", kData, 0), delivered_packet(2, "b0", kData, 0),
                                                            delivered_packet(0, std::nullopt, kData, 0)}));
}

TEST(ReaderCases, NullCallbackStillChecksTheWholeFile) {
    const Bytes good = concat({kShb, kEth0, kPacketIn, kPacketIn});
    // The added block is complete but under the 32-byte minimum, so both files are read to their
    // last byte and only the return code differs.
    const Bytes bad = concat({good, raw_block(kEpbType, 28, Bytes(20, 0))});
    for (const auto &[file, rc] : {std::pair{good, 0}, std::pair{bad, -1}}) {
        FILE *stream = std::tmpfile();
        ASSERT_NE(stream, nullptr);
        std::fwrite(file.data(), 1, file.size(), stream);
        // C requires repositioning between writing and reading on the same stream; it also puts
        // the reader at the first byte.
        std::rewind(stream);
        // With no callback there is nothing to deliver, yet a malformed block must still give -1.
        EXPECT_EQ(pcapng_fp_read(stream, nullptr, nullptr), rc);
        EXPECT_EQ(std::ftell(stream), static_cast<long>(file.size()));
        std::fclose(stream);
    }
}

TEST(ReaderCases, FileReadOpensReadsAndCloses) {
    ScratchDir dir;
    const std::string path = dir.path("in.pcapng");
    write_file(path, concat({kShb, kEth0, kPacketIn}));
    std::vector<Delivered> packets;
    EXPECT_EQ(pcapng_file_read(path.c_str(), collect_packet, &packets), 0);
    EXPECT_EQ(packets, std::vector<Delivered>{delivered_packet(1, "eth0", kData, 1)});
    // Overwrites the file with one whose interface block is a byte too short. It holds no packet,
    // so the list keeps its single entry.
    write_file(path, concat({kShb, raw_block(kIdbType, 15, Bytes(7, 0))}));
    EXPECT_EQ(pcapng_file_read(path.c_str(), collect_packet, &packets), -1);

    // A null path and a path that cannot be opened both come back as -1, the same value as for
    // malformed content.
    EXPECT_EQ(pcapng_file_read(nullptr, collect_packet, &packets), -1);
    EXPECT_EQ(pcapng_file_read(dir.path("missing").c_str(), collect_packet, &packets), -1);
    EXPECT_EQ(pcapng_file_read(dir.dir().c_str(), collect_packet, &packets), 0) << "a directory reads as empty";
    // The list was never cleared, so a size of 1 shows that none of the later calls delivered
    // anything.
    EXPECT_EQ(packets.size(), 1u);
}

} // namespace
