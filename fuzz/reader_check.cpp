// SPDX-License-Identifier: BSD-2-Clause
// Reader harness: arbitrary bytes through fmemopen into pcapng_fp_read.
//
// The callback touches every byte of data and of interface_name, so a field
// pointing outside its block trips AddressSanitizer. Beyond not crashing, the
// read must agree with a model of the reader's documented rules written here
// from scratch: the same result, the same stop position and the same packets.

#include <cstdio>
#include <cstring>
#include <optional>
#include <sstream>
#include <vector>

#include "checks.h"
#include "support/delivered.h"
#include "tinypcapng.h"

namespace fuzz {

namespace {

using Packet = test_support::Delivered;

// Bodies larger than this may fail to allocate, legitimately: under the
// fuzzer they always do (see fuzz_entry.cpp), elsewhere they may not.
constexpr std::size_t kMayFailToAllocate = std::size_t{64} << 20;

struct Outcome {
    int rc = 0;
    long position = 0;
    long or_position = 0; // another stop position the model allows
    std::vector<Packet> packets;
};

// A stream over a copy of the bytes. fmemopen needs at least one byte, so an
// empty input is one byte already consumed; ftell is then 1 at the start.
FILE *open_bytes(std::vector<std::uint8_t> &copy, const std::uint8_t *data, std::size_t size) {
    copy.assign(size == 0 ? 1 : size, 0);
    if (size != 0) std::memcpy(copy.data(), data, size);
    FILE *stream = fmemopen(copy.data(), copy.size(), "r");
    if (stream != nullptr && size == 0) std::fgetc(stream);
    return stream;
}

Outcome read_with_library(const std::uint8_t *data, std::size_t size) {
    Outcome out;
    std::vector<std::uint8_t> copy;
    FILE *stream = open_bytes(copy, data, size);
    if (stream == nullptr) return out;
    out.rc = pcapng_fp_read(stream, test_support::collect_packet, &out.packets);
    out.position = std::ftell(stream) - (size == 0 ? 1 : 0);
    std::fclose(stream);
    return out;
}

// A 128-bit unsigned number as four 32-bit digits, most significant first:
// enough for a timestamp count times 10^6, on targets without __int128.
struct Wide {
    std::uint32_t digit[4] = {};

    static Wide product(std::uint64_t a, std::uint32_t b) {
        Wide w;
        const std::uint64_t low = (a & 0xFFFFFFFFu) * b, high = (a >> 32) * b + (low >> 32);
        w.digit[1] = static_cast<std::uint32_t>(high >> 32);
        w.digit[2] = static_cast<std::uint32_t>(high);
        w.digit[3] = static_cast<std::uint32_t>(low);
        return w;
    }
    // Divides by d (1..2^32-1) in place, returning the remainder.
    std::uint32_t divide(std::uint32_t d) {
        std::uint64_t rest = 0;
        for (std::uint32_t &x : digit) {
            const std::uint64_t part = rest << 32 | x;
            x = static_cast<std::uint32_t>(part / d);
            rest = part % d;
        }
        return static_cast<std::uint32_t>(rest);
    }
    void shift_right_one() {
        for (int i = 3; i >= 0; --i) digit[i] = digit[i] >> 1 | (i > 0 ? digit[i - 1] << 31 : 0);
    }
    std::uint64_t low64() const { return static_cast<std::uint64_t>(digit[2]) << 32 | digit[3]; }
};

struct Time {
    std::uint64_t seconds;
    std::uint32_t microseconds;
};

// The count's time at if_tsresol tsresol, computed another way than the
// reader's: the count in microseconds, count * 10^6, divided by the units per
// second one factor of 10 or 2 at a time, then split at 10^6. Each step's
// floor is the floor of the whole quotient.
Time packet_time(std::uint64_t count, std::uint8_t tsresol) {
    Wide microseconds = Wide::product(count, 1000000);
    for (unsigned i = 0; i < (tsresol & 0x7Fu); ++i) {
        if ((tsresol & 0x80) != 0) microseconds.shift_right_one();
        else microseconds.divide(10);
    }
    const std::uint32_t fraction = microseconds.divide(1000000);
    return {microseconds.low64(), fraction};
}

// The reader's rules, as the public header states them.
class Model {
  public:
    Model(const std::uint8_t *data, std::size_t size) : data_(data), size_(size) {}

    Outcome run() {
        Outcome out;
        std::size_t at = 0;
        for (;;) {
            if (size_ - at < 8) return stop(out, 0, size_);
            const std::uint32_t type = u32(at), length = u32(at + 4);
            if (length < 9 || length > 0x7FFFFFFE) return stop(out, 0, at + 8);
            if (type != 6 && type != 1 && type != 0x0A0D0D0A) return stop(out, 0, at + 8);
            // A body the allocator may refuse: the read then stops after the head.
            if (size_ - at < length) return stop(out, 0, length - 8 > kMayFailToAllocate ? at + 8 : size_, size_);
            const std::size_t body = at + 8, body_length = length - 8;
            at += length;
            if (type == 0x0A0D0D0A) {
                interfaces_.clear();
            } else if (type == 1) {
                if (length < 16 || interfaces_.size() == 10) return stop(out, -1, at);
                Interface entry{u16(body), std::nullopt, 6, 0};
                bool have_tsresol = false, have_tsoffset = false;
                if (!walk(body + 8, static_cast<std::int64_t>(body_length) - 12, [&](std::size_t option) {
                        const std::uint32_t code = u16(option), n = u16(option + 2);
                        if (code == 2) {
                            const auto *value = reinterpret_cast<const char *>(data_ + option + 4);
                            entry.name = std::string(value, strnlen(value, n));
                        } else if (code == 9 && n == 1 && !have_tsresol) {
                            entry.tsresol = data_[option + 4];
                            have_tsresol = true;
                        } else if (code == 14 && n == 8 && !have_tsoffset) {
                            entry.tsoffset = static_cast<std::uint64_t>(u32(option + 8)) << 32;
                            entry.tsoffset |= u32(option + 4);
                            have_tsoffset = true;
                        }
                    }))
                    return stop(out, -1, at);
                interfaces_.push_back(entry);
            } else {
                if (length < 28) return stop(out, -1, at);
                Packet p{};
                p.captured_length = u32(body + 12);
                p.original_length = u32(body + 16);
                const std::int64_t padded = (static_cast<std::int64_t>(p.captured_length) + 3) & ~std::int64_t{3};
                const std::int64_t room = static_cast<std::int64_t>(body_length) - 24;
                if (padded > room) return stop(out, -1, at);
                const auto options = static_cast<std::size_t>(body + 20 + static_cast<std::size_t>(padded));
                if (!walk(options, room - padded, [&](std::size_t option) {
                        if (u16(option) == 2 && u16(option + 2) == 4) p.flags = data_[option + 4];
                    }))
                    return stop(out, -1, at);
                const std::uint32_t id = u32(body);
                std::uint8_t tsresol = 6;
                std::uint64_t tsoffset = 0;
                if (id < interfaces_.size()) {
                    p.link_type = interfaces_[id].link_type;
                    p.interface_name = interfaces_[id].name;
                    tsresol = interfaces_[id].tsresol;
                    tsoffset = interfaces_[id].tsoffset;
                }
                const std::uint64_t t = static_cast<std::uint64_t>(u32(body + 4)) << 32 | u32(body + 8);
                const Time time = packet_time(t, tsresol);
                p.ts_sec = static_cast<std::uint32_t>(time.seconds + tsoffset);
                p.ts_usec = time.microseconds;
                p.data.assign(data_ + body + 20, data_ + body + 20 + p.captured_length);
                out.packets.push_back(std::move(p));
            }
        }
    }

  private:
    struct Interface {
        std::uint32_t link_type;
        std::optional<std::string> name;
        std::uint8_t tsresol;
        std::uint64_t tsoffset;
    };

    static Outcome &stop(Outcome &out, int rc, std::size_t position, std::size_t or_position = SIZE_MAX) {
        out.rc = rc;
        out.position = static_cast<long>(position);
        out.or_position = or_position == SIZE_MAX ? out.position : static_cast<long>(or_position);
        return out;
    }

    std::uint32_t u16(std::size_t at) const { return static_cast<std::uint32_t>(data_[at] | data_[at + 1] << 8); }
    std::uint32_t u32(std::size_t at) const { return u16(at) | u16(at + 2) << 16; }

    // Options until code 0 or fewer than 4 bytes; false when one overruns.
    template <typename OnOption> bool walk(std::size_t at, std::int64_t remaining, OnOption on_option) const {
        while (remaining >= 4) {
            const std::int64_t option_size = 4 + ((static_cast<std::int64_t>(u16(at + 2)) + 3) & ~std::int64_t{3});
            if (remaining < option_size) return false;
            if (u16(at) == 0) return true;
            on_option(at);
            remaining -= option_size;
            at += static_cast<std::size_t>(option_size);
        }
        return true;
    }

    const std::uint8_t *data_;
    std::size_t size_;
    std::vector<Interface> interfaces_;
};

// Reads every byte the record points at, so that an out-of-bounds pointer
// or a missing terminator is reported even when the model agrees.
volatile std::uint32_t g_sink;
void touch_every_byte(const pcapng_packet_record *record, void *) {
    std::uint32_t sum = record->link_type + record->flags;
    for (std::uint32_t i = 0; i < record->captured_length; ++i) sum += record->data[i];
    if (record->interface_name != nullptr)
        for (const char *c = record->interface_name; *c != '\0'; ++c) sum += static_cast<std::uint8_t>(*c);
    g_sink = sum;
}

std::string describe(const Outcome &o) {
    std::ostringstream s;
    s << "rc " << o.rc << " position " << o.position << " packets " << o.packets.size();
    return s.str();
}

} // namespace

std::string check_reader(const std::uint8_t *data, std::size_t size) {
    std::vector<std::uint8_t> copy;
    if (FILE *stream = open_bytes(copy, data, size)) {
        pcapng_fp_read(stream, touch_every_byte, nullptr);
        std::fclose(stream);
    }

    const Outcome expected = Model(data, size).run();
    const Outcome first = read_with_library(data, size);
    const Outcome second = read_with_library(data, size);
    const bool position_ok = first.position == expected.position || first.position == expected.or_position;
    if (first.rc != expected.rc || !position_ok ||
        first.packets.size() != expected.packets.size())
        return "read gave " + describe(first) + ", expected " + describe(expected);
    for (std::size_t i = 0; i < expected.packets.size(); ++i)
        if (!(first.packets[i] == expected.packets[i])) return "packet " + std::to_string(i) + " differs";
    if (second.rc != first.rc || second.position != first.position || !(second.packets == first.packets))
        return "a second read of the same bytes differs: " + describe(second);
    return {};
}

} // namespace fuzz
