// SPDX-License-Identifier: BSD-2-Clause
// The reader's two building blocks on their own: the interface table and the
// bounded option walker.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "reader/interface_table.h"
#include "reader/option_walker.h"
#include "support/capture_builder.h"

using namespace pcapng;
using test_support::ByteBuilder;
using test_support::Bytes;

namespace {

class InterfaceTable : public ::testing::Test {
  protected:
    void TearDown() override { interface_table_clear(); }
};

TEST_F(InterfaceTable, HoldsTenInterfaces) {
    std::vector<pcapng_interface *> entries;
    for (std::uint32_t i = 0; i < PCAPNG_MAX_INTERFACES; ++i) {
        pcapng_interface *entry = interface_table_add();
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->name, nullptr);
        EXPECT_EQ(entry->link_type, 0u);
        entry->link_type = 100 + i;
        entries.push_back(entry);
    }
    EXPECT_EQ(interface_table_add(), nullptr) << "an eleventh";
    EXPECT_EQ(interface_table_get(10), nullptr) << "the count stayed 10";
    EXPECT_EQ(interface_table_get(9), entries[9]);
    EXPECT_EQ(interface_table_get(0)->link_type, 100u);
    EXPECT_EQ(interface_table_get(0xFFFFFFFF), nullptr);

    interface_table_clear();
    EXPECT_EQ(interface_table_get(0), nullptr);
    pcapng_interface *reused = interface_table_add();
    ASSERT_NE(reused, nullptr);
    EXPECT_EQ(reused->link_type, 0u) << "cleared entries are all zero again";
}

TEST_F(InterfaceTable, NamesAreBoundedTerminatedCopies) {
    pcapng_interface *entry = interface_table_add();
    ASSERT_NE(entry, nullptr);
    const std::uint8_t with_zero[] = {'a', 0, 'b'};
    interface_set_name(entry, with_zero, 3);
    EXPECT_STREQ(entry->name, "a");

    const std::uint8_t no_terminator[] = {'e', 't', 'h', '0', 'X'};
    interface_set_name(entry, no_terminator, 4); // bounded by the length, not by a NUL
    EXPECT_STREQ(entry->name, "eth0");

    interface_set_name(entry, no_terminator, 0);
    ASSERT_NE(entry->name, nullptr);
    EXPECT_STREQ(entry->name, "") << "length 0 gives an empty name, not none";
}

struct Walk {
    std::vector<std::uint16_t> codes;
    static int stop_at_end(void *context, const std::uint8_t *option) {
        const std::uint16_t code = static_cast<std::uint16_t>(option[0] | option[1] << 8);
        static_cast<Walk *>(context)->codes.push_back(code);
        return code == 0;
    }
    static int never_stop(void *context, const std::uint8_t *option) {
        stop_at_end(context, option);
        return 0;
    }
};

TEST(OptionWalker, Cases) {
    const Bytes end_then_junk = ByteBuilder().u32(0).u16(2).u16(0xFFFF).bytes();
    const Bytes length_5 = ByteBuilder().u16(3).u16(5).zeros(8).bytes(); // needs 12 bytes
    const Bytes two = ByteBuilder().u16(7).u16(4).u32(0).u16(8).u16(1).u32(0).bytes();
    const Bytes end_of_length_8 = ByteBuilder().u16(0).u16(8).zeros(8).bytes();
    const struct {
        const char *what;
        const Bytes &area;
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

} // namespace
