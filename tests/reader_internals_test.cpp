// SPDX-License-Identifier: BSD-2-Clause
// The reader's building blocks on their own: the interface table, the
// bounded option walker and the timestamp conversion.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "reader/interface_table.h"
#include "reader/option_walker.h"
#include "reader/timestamp.h"
#include "support/capture_builder.h"

using namespace pcapng;
using test_support::ByteBuilder;
using test_support::Bytes;

namespace {

// Checks three parts of the reader in isolation, without a capture file. The interface table is
// state shared by the whole process, so its tests run in a fixture that empties it afterwards. The
// option walker runs over hand-built byte areas with a callback that records the codes it is
// shown, and both its result and those codes are compared. The timestamp split is compared with
// wider arithmetic at run time and pinned by two compile-time checks.
class InterfaceTable : public ::testing::Test {
  protected:
    void TearDown() override { interface_table_clear(); }
};

TEST_F(InterfaceTable, HoldsTenInterfaces) {
    std::vector<interface_entry *> entries;
    for (std::uint32_t i = 0; i < PCAPNG_MAX_INTERFACES; ++i) {
        interface_entry *entry = interface_table_add();
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->name, nullptr);
        EXPECT_EQ(entry->link_type, 0u);
        EXPECT_EQ(entry->tsresol, 6) << "microseconds until if_tsresol says otherwise";
        EXPECT_EQ(entry->tsoffset, 0u);
        // Non-default values in each slot let the check after the clear tell a real reset from
        // leftovers: slot 0 holds 100, 9 and 3600 by then.
        entry->link_type = static_cast<std::uint16_t>(100 + i);
        entry->tsresol = 9;
        entry->tsoffset = 3600;
        entries.push_back(entry);
    }
    EXPECT_EQ(interface_table_add(), nullptr) << "an eleventh";
    EXPECT_EQ(interface_table_get(10), nullptr) << "the count stayed 10";
    EXPECT_EQ(interface_table_get(9), entries[9]);
    EXPECT_EQ(interface_table_get(0)->link_type, 100u);
    // The largest index would slip past a bound written as index + 1 <= count, because the sum
    // wraps to 0.
    EXPECT_EQ(interface_table_get(0xFFFFFFFF), nullptr);

    interface_table_clear();
    EXPECT_EQ(interface_table_get(0), nullptr);
    interface_entry *reused = interface_table_add();
    ASSERT_NE(reused, nullptr);
    EXPECT_EQ(reused->link_type, 0u) << "cleared entries start again from the defaults";
    EXPECT_EQ(reused->tsresol, 6);
    EXPECT_EQ(reused->tsoffset, 0u);
}

TEST_F(InterfaceTable, NamesAreBoundedTerminatedCopies) {
    interface_entry *entry = interface_table_add();
    ASSERT_NE(entry, nullptr);
    const std::uint8_t with_zero[] = {'a', 0, 'b'};
    interface_set_name(entry, with_zero, 3);
    EXPECT_STREQ(entry->name, "a");

    // The trailing X is a sentinel: copying one byte past the given length would produce "eth0X".
    const std::uint8_t no_terminator[] = {'e', 't', 'h', '0', 'X'};
    interface_set_name(entry, no_terminator, 4); // bounded by the length, not by a NUL
    EXPECT_STREQ(entry->name, "eth0");

    interface_set_name(entry, no_terminator, 0);
    // A new entry's name is null, so null and empty are different states and the pointer is
    // checked before the string.
    ASSERT_NE(entry->name, nullptr);
    EXPECT_STREQ(entry->name, "") << "length 0 gives an empty name, not none";
}

struct Walk {
    std::vector<std::uint16_t> codes;
    // A nonzero return ends the walk. The code is recorded before that decision, so the end option
    // appears in codes too.
    static int stop_at_end(void *context, const std::uint8_t *option) {
        const std::uint16_t code = static_cast<std::uint16_t>(option[0] | option[1] << 8);
        static_cast<Walk *>(context)->codes.push_back(code);
        return code == 0;
    }
    // Reuses the recording above but drops its result, so the walk can finish only by running out
    // of room.
    static int never_stop(void *context, const std::uint8_t *option) {
        stop_at_end(context, option);
        return 0;
    }
};

TEST(OptionWalker, Cases) {
    // If the walk went on past the end option, the second option's length of 65535 would not fit
    // and the result would be 0 instead of 1.
    const Bytes end_then_junk = ByteBuilder().u32(0).u16(2).u16(0xFFFF).bytes();
    const Bytes length_5 = ByteBuilder().u16(3).u16(5).zeros(8).bytes(); // needs 12 bytes
    // Each option takes 8 bytes: a 4-byte header plus a value padded to 4, even where the length
    // is 1. Together they fill 16 exactly.
    const Bytes two = ByteBuilder().u16(7).u16(4).u32(0).u16(8).u16(1).u32(0).bytes();
    const Bytes end_of_length_8 = ByteBuilder().u16(0).u16(8).zeros(8).bytes();
    const struct {
        const char *what;
        const Bytes &area;
        // Signed, so that a negative room can be passed. It may also be less than the area holds,
        // which shows that this number is the bound.
        std::int64_t remaining;
        bool stop_at_end;
        int rc;
        std::vector<std::uint16_t> codes;
    } cases[] = {
        {"nothing left", end_then_junk, 0, true, 1, {}},
        {"three stray bytes", end_then_junk, 3, true, 1, {}},
        {"negative room", end_then_junk, -4, true, 1, {}},
        {"end, then bytes never looked at", end_then_junk, 8, true, 1, {0}},
        {"length 5 in 11 bytes", length_5, 11, true, 0, {}},
        {"length 5 in 12 bytes", length_5, 12, true, 1, {3}},
        {"two options filling the area, no end", two, 16, false, 1, {7, 8}},
        {"an end of length 8 that fits", end_of_length_8, 12, true, 1, {0}},
        {"an end of length 8 that does not fit", end_of_length_8, 8, true, 0, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Walk walk;
        const int rc = walk_options(&walk, c.area.data(), c.remaining, c.stop_at_end ? Walk::stop_at_end : Walk::never_stop);
        EXPECT_EQ(rc, c.rc);
        EXPECT_EQ(walk.codes, c.codes);
    }
}

// Every if_tsresol against the same conversion in 128-bit arithmetic: seconds
// count / units, microseconds floor((count % units) * 10^6 / units). A unit
// that does not fit in 128 bits (beyond 10^-38) is finer than 10^-25, where
// every count is below a microsecond: 0 and 0.
TEST(SplitTimestamp, AgreesWith128BitArithmeticAtEveryResolution) {
#ifndef __SIZEOF_INT128__
    GTEST_SKIP() << "no 128-bit integers on this target";
#else
    // The fixed seed gives the same counts in every run, so a failure can be reproduced.
    std::mt19937_64 random(20261224);
    std::vector<std::uint64_t> counts = {0, 1, 999999, 1000000, ~0ull, ~0ull - 1, 1ull << 63, (1ull << 63) - 1};
    for (unsigned bit = 0; bit < 64; ++bit) counts.push_back((1ull << bit) - 1);
    // The loop ends when p reaches 10^19, which still fits in 64 unsigned bits, so p never wraps.
    for (std::uint64_t p = 1; p <= 1000000000000000000ull; p *= 10) counts.insert(counts.end(), {p - 1, p, p + 1});
    for (int i = 0; i < 200; ++i) counts.push_back(random() >> (i % 64));
    for (unsigned tsresol = 0; tsresol < 256; ++tsresol) {
        // The low seven bits are the exponent and the top bit selects base 2: 0x8A means units of
        // 2^-10 second.
        const unsigned n = tsresol & 0x7F;
        const bool binary = tsresol & 0x80;
        unsigned __int128 units = 1;
        const bool fits = binary ? n < 128 : n <= 38;
        for (unsigned i = 0; fits && i < n; ++i) units *= binary ? 2 : 10;
        for (std::uint64_t count : counts) {
            SCOPED_TRACE(testing::Message() << "tsresol 0x" << std::hex << tsresol << std::dec << " count " << count);
            const timestamp_split got = split_timestamp(count, static_cast<std::uint8_t>(tsresol));
            const std::uint64_t seconds = fits ? static_cast<std::uint64_t>(count / units) : 0;
            // The remainder is below 2^64 and 10^6 is below 2^20, so the product stays under 2^84
            // and cannot overflow 128 bits.
            const std::uint32_t microseconds =
                fits ? static_cast<std::uint32_t>(count % units * 1000000 / units) : 0;
            ASSERT_EQ(got.seconds, seconds);
            ASSERT_EQ(got.microseconds, microseconds);
        }
    }
#endif
}

// Microseconds, what the writer stores, split exactly as before: the count
// divided by 10^6.
static_assert(split_timestamp(1700000000123456ull, 6).seconds == 1700000000);
// Being a static_assert, this also requires split_timestamp to stay usable in constant
// expressions; a wrong split stops the build.
static_assert(split_timestamp(1700000000123456ull, 6).microseconds == 123456);

} // namespace
