// SPDX-License-Identifier: BSD-2-Clause
// The print program's filter (programs/print/any_capture.c) over arbitrary
// bytes. Beyond not crashing:
//   - what it passes on is a stream of well-formed little-endian Section
//     Header, Interface Description and Enhanced Packet blocks, at most ten
//     interfaces a section, each declared before a packet of it;
//   - the library's reader reads that stream to its end without -1;
//   - every packet of the input, by a model of the formats written here from
//     scratch, is delivered with its bytes, lengths, flags, interface name
//     and link type, and its time stamp count passes through unchanged, with
//     the if_tsresol (the first of 1 byte) and if_tsoffset (the first of 8)
//     the reader takes;
//   - the filter ends as the model does (whole file, cut short, malformed,
//     not a capture, a packet longer than its link type allows) at the same
//     offset, over pcap, modified pcap (longer record heads) and pcapng, and
//     counts what it passed over; only a read that did not end whole may end
//     inside a block, an Enhanced Packet block it began;
//   - a file not a capture that starts with a compression's magic is named
//     so;
//   - reading it in small pieces gives the same bytes as in large ones.

#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <sstream>
#include <vector>

#include "checks.h"
#include "../programs/print/any_capture.h"
#include "support/delivered.h"
#include "tinypcapng.h"

namespace fuzz {

namespace {

using Bytes = std::vector<std::uint8_t>;
using Packet = test_support::Delivered;

constexpr std::uint32_t kShb = 0x0A0D0D0A, kIdb = 1, kPb = 2, kSpb = 3, kEpb = 6;
constexpr std::uint64_t kMaxBlock = 0x7FFFFFFC;

// The longest packet of a link type: libpcap's and Wireshark's, the larger.
std::uint32_t link_type_max(std::uint32_t link_type) {
    if (link_type == 231 || link_type == 249) return 128u << 20; // D-Bus, USBPCAP
    if (link_type == 279) return 8u << 20;                         // EBHSCR
    return 262144;
}

std::uint64_t pad4(std::uint64_t n) { return (n + 3) & ~std::uint64_t{3}; }

// What a packet must come out as.
struct Expected {
    Packet delivered;
    std::uint64_t timestamp = 0;
    std::vector<Bytes> tsresol;            // the values of its interface's if_tsresol options, in order
    std::vector<std::uint64_t> tsoffset;   // and of its 8-byte if_tsoffset options
};

struct ModelEnd {
    any_capture_end end = ANY_CAPTURE_READING;
    std::uint64_t at = 0;
};

struct Interface {
    std::uint32_t link_type = 0, snap_length = 0;
    std::optional<std::string> name;
    std::vector<Bytes> tsresol;
    std::vector<std::uint64_t> tsoffset;
};

class Model {
  public:
    Model(const std::uint8_t *data, std::size_t size) : d_(data), n_(size) {}

    void run() {
        if (n_ < 4) return finish(ANY_CAPTURE_NOT_A_CAPTURE, 0);
        const std::uint32_t magic = get32(0, false), swapped = get32(0, true);
        if (magic == kShb) return pcapng();
        for (const bool big : {false, true}) {
            const std::uint32_t m = big ? swapped : magic;
            if (m == 0xA1B2C3D4 || m == 0xA1B23C4D || m == 0xA1B2CD34)
                return pcap(big, m == 0xA1B23C4D, m == 0xA1B2CD34 ? 24 : 16);
        }
        // A compressed file is named by its magic.
        const struct {
            const char *magic;
            std::size_t length;
            const char *name;
        } compressions[] = {{"\x1f\x8b", 2, "gzip"},
                            {"\xfd\x37\x7a\x58\x5a\x00", 6, "xz"},
                            {"\x28\xb5\x2f\xfd", 4, "zstd"},
                            {"BZh", 3, "bzip2"}};
        for (const auto &k : compressions) {
            if (n_ >= k.length && std::memcmp(d_, k.magic, k.length) == 0) {
                compression = k.name;
                break;
            }
        }
        finish(ANY_CAPTURE_NOT_A_CAPTURE, 0);
    }

    std::vector<Expected> packets;
    std::map<std::uint32_t, std::uint64_t> passed_over;
    ModelEnd result;
    bool large_claim = false;
    const char *compression = nullptr;

  private:
    std::uint32_t get16(std::size_t at, bool big) const {
        return big ? (d_[at] << 8 | d_[at + 1]) : (d_[at] | d_[at + 1] << 8);
    }
    std::uint32_t get32(std::size_t at, bool big) const {
        return big ? (std::uint32_t(get16(at, true)) << 16 | get16(at + 2, true))
                   : (get16(at, false) | std::uint32_t(get16(at + 2, false)) << 16);
    }
    std::uint64_t get64(std::size_t at, bool big) const {
        return big ? (std::uint64_t(get32(at, true)) << 32 | get32(at + 4, true))
                   : (get32(at, false) | std::uint64_t(get32(at + 4, false)) << 32);
    }
    void finish(any_capture_end end, std::uint64_t at) {
        result.end = end;
        result.at = at;
    }
    // A packet the filter begins to pass on whose block the reader may not
    // get the memory for (see fuzz_entry.cpp).
    void begin_packet(std::uint32_t captured) {
        if (captured > (std::uint32_t{32} << 20)) large_claim = true;
    }

    // head: of each record, 16, or 24 in the modified pcap.
    void pcap(bool big, bool nanoseconds, std::size_t head) {
        if (n_ < 24) return finish(ANY_CAPTURE_CUT_SHORT, 0);
        Interface i;
        i.snap_length = get32(16, big);
        i.link_type = get32(20, big) & 0xFFFF;
        if (nanoseconds) i.tsresol.push_back(Bytes{9});
        interfaces_ = {i};
        for (std::size_t at = 24;;) {
            if (at == n_) return finish(ANY_CAPTURE_WHOLE_FILE, at);
            if (n_ - at < head) return finish(ANY_CAPTURE_CUT_SHORT, at);
            const std::uint32_t captured = get32(at + 8, big);
            if (32 + pad4(captured) > kMaxBlock) return finish(ANY_CAPTURE_MALFORMED, at);
            if (captured > link_type_max(i.link_type)) return finish(ANY_CAPTURE_TOO_LARGE, at);
            begin_packet(captured);
            if (n_ - at - head < captured) return finish(ANY_CAPTURE_CUT_SHORT, at);
            const std::uint64_t timestamp =
                std::uint64_t(get32(at, big)) * (nanoseconds ? 1000000000u : 1000000u) + get32(at + 4, big);
            add(0, timestamp, at + head, captured, get32(at + 12, big), 0);
            at += head + captured;
        }
    }

    // Walks the options in [at, at + length): false when one runs past.
    template <typename F> bool walk(std::size_t at, std::uint64_t length, bool big, F each) const {
        while (length >= 4) {
            const std::uint32_t code = get16(at, big), len = get16(at + 2, big);
            const std::uint64_t size = 4 + pad4(len);
            if (size > length) return false;
            if (code == 0) return true;
            each(code, len, at + 4);
            at += size;
            length -= size;
        }
        return true;
    }

    void pcapng() {
        bool big = false;
        for (std::size_t at = 0;;) {
            if (at == n_) return finish(ANY_CAPTURE_WHOLE_FILE, at);
            if (n_ - at < 8) return finish(ANY_CAPTURE_CUT_SHORT, at);
            const bool section = get32(at, false) == kShb;
            if (section) {
                if (n_ - at < 12) return finish(ANY_CAPTURE_CUT_SHORT, at);
                const std::uint32_t magic = get32(at + 8, false);
                if (magic == 0x1A2B3C4D) big = false;
                else if (magic == 0x4D3C2B1A) big = true;
                else return finish(at == 0 ? ANY_CAPTURE_NOT_A_CAPTURE : ANY_CAPTURE_MALFORMED, at);
            }
            const std::uint32_t type = get32(at, big), length = get32(at + 4, big);
            if (length < 12 || length % 4 != 0) return finish(ANY_CAPTURE_MALFORMED, at);
            const std::uint32_t least = type == kShb ? 28 : type == kIdb ? 20 : type == kEpb || type == kPb ? 32
                                        : type == kSpb                   ? 16
                                                                         : 0;
            if (length < least) return finish(ANY_CAPTURE_MALFORMED, at);
            if (least != 0 && length > kMaxBlock) return finish(ANY_CAPTURE_MALFORMED, at);
            // A packet longer than its interface's link type allows ends the
            // read as soon as its fixed fields say so, if its data fits the block.
            if ((type == kEpb || type == kPb) && n_ - at >= 28) {
                const std::uint32_t captured = get32(at + 20, big);
                const std::uint32_t id = type == kEpb ? get32(at + 8, big) : get16(at + 8, big);
                if (pad4(captured) <= length - 32 && id < interfaces_.size() &&
                    captured > link_type_max(interfaces_[id].link_type))
                    return finish(ANY_CAPTURE_TOO_LARGE, at);
                if (pad4(captured) <= length - 32 && id < interfaces_.size()) begin_packet(captured);
            }
            if (type == kSpb && n_ - at >= 12 && !interfaces_.empty()) {
                std::uint32_t captured = std::min<std::uint32_t>(get32(at + 8, big), length - 16);
                if (interfaces_[0].snap_length != 0) captured = std::min(captured, interfaces_[0].snap_length);
                if (captured > link_type_max(interfaces_[0].link_type)) return finish(ANY_CAPTURE_TOO_LARGE, at);
                begin_packet(captured);
            }
            if (n_ - at < length) return finish(ANY_CAPTURE_CUT_SHORT, at);
            if (get32(at + length - 4, big) != length) return finish(ANY_CAPTURE_MALFORMED, at);
            const std::size_t body = at + 8;
            if (type == kShb) {
                if (!walk(body + 16, length - 28, big, [](std::uint32_t, std::uint32_t, std::size_t) {}))
                    return finish(ANY_CAPTURE_MALFORMED, at);
                interfaces_.clear();
            } else if (type == kIdb) {
                Interface i;
                i.link_type = get16(body, big);
                i.snap_length = get32(body + 4, big);
                if (!walk(body + 8, length - 20, big, [&](std::uint32_t code, std::uint32_t len, std::size_t v) {
                        if (code == 2) i.name = std::string(reinterpret_cast<const char *>(d_ + v), strnlen(reinterpret_cast<const char *>(d_ + v), len));
                        if (code == 9 && len == 1 && i.tsresol.empty()) i.tsresol.emplace_back(d_ + v, d_ + v + len);
                        if (code == 14 && len == 8 && i.tsoffset.empty()) i.tsoffset.push_back(get64(v, big));
                    }))
                    return finish(ANY_CAPTURE_MALFORMED, at);
                interfaces_.push_back(i);
            } else if (type == kEpb || type == kPb) {
                const std::uint32_t captured = get32(body + 12, big);
                const std::uint64_t room = length - 32;
                if (pad4(captured) > room) return finish(ANY_CAPTURE_MALFORMED, at);
                std::uint32_t flags = 0;
                if (!walk(body + 20 + pad4(captured), room - pad4(captured), big,
                          [&](std::uint32_t code, std::uint32_t len, std::size_t v) {
                              if (code == 2 && len == 4) flags = get32(v, big) & 0xFF;
                          }))
                    return finish(ANY_CAPTURE_MALFORMED, at);
                const std::uint32_t id = type == kEpb ? get32(body, big) : get16(body, big);
                if (id >= interfaces_.size()) return finish(ANY_CAPTURE_MALFORMED, at);
                const std::uint64_t timestamp = std::uint64_t(get32(body + 4, big)) << 32 | get32(body + 8, big);
                add(id, timestamp, body + 20, captured, get32(body + 16, big), flags);
            } else if (type == kSpb) {
                if (interfaces_.empty()) return finish(ANY_CAPTURE_MALFORMED, at);
                const std::uint32_t original = get32(body, big);
                std::uint32_t captured = std::min<std::uint32_t>(original, length - 16);
                if (interfaces_[0].snap_length != 0)
                    captured = std::min(captured, interfaces_[0].snap_length);
                add(0, 0, body + 4, captured, original, 0);
            } else {
                passed_over[type]++;
            }
            at += length;
        }
    }

    void add(std::uint32_t id, std::uint64_t timestamp, std::size_t data, std::uint32_t captured,
             std::uint32_t original, std::uint32_t flags) {
        Expected e;
        e.timestamp = timestamp;
        e.delivered.original_length = original;
        e.delivered.captured_length = captured;
        e.delivered.data.assign(d_ + data, d_ + data + captured);
        e.delivered.flags = flags;
        const Interface &i = interfaces_[id];
        e.delivered.link_type = i.link_type;
        e.delivered.interface_name = i.name;
        e.tsresol = i.tsresol;
        e.tsoffset = i.tsoffset;
        packets.push_back(e);
    }

    const std::uint8_t *d_;
    std::size_t n_;
    std::vector<Interface> interfaces_;
};

// The filter's output, checked block by block; the packets as it states them.
struct OutputPacket {
    std::uint64_t timestamp = 0;
    std::vector<Bytes> tsresol;
    std::vector<std::uint64_t> tsoffset;
};

std::string check_output(const Bytes &out, bool whole, std::vector<OutputPacket> &packets) {
    auto get16 = [&](std::size_t at) { return std::uint32_t(out[at] | out[at + 1] << 8); };
    auto get32 = [&](std::size_t at) { return get16(at) | get16(at + 2) << 16; };
    struct Declared {
        std::vector<Bytes> tsresol;
        std::vector<std::uint64_t> tsoffset;
        bool used = false;
    };
    std::vector<Declared> section;
    bool in_section = false;
    auto unused = [&]() {
        for (const Declared &d : section)
            if (!d.used) return true;
        return false;
    };
    std::size_t at = 0;
    while (at < out.size()) {
        std::ostringstream where;
        where << "output block at " << at << ": ";
        if (out.size() - at < 12) return where.str() + "shorter than a block";
        const std::uint32_t type = get32(at), length = get32(at + 4);
        if (length < 12 || length % 4 != 0) return where.str() + "bad length";
        if (length > out.size() - at) {
            if (whole || type != kEpb || out.size() - at < 28) return where.str() + "cut short";
            // Begun, then found faulty: the reader takes it as cut short.
            // The interface declared for it is used by it.
            if (get32(at + 8) < section.size()) section[get32(at + 8)].used = true;
            break;
        }
        if (get32(at + length - 4) != length) return where.str() + "trailing length differs";
        if (!in_section && type != kShb) return where.str() + "before any section header";
        // Options from o to the trailer: each inside, an opt_endofopt last.
        auto options_ok = [&](std::size_t o, std::vector<Bytes> *resol, std::vector<std::uint64_t> *offset) {
            const std::size_t stop = at + length - 4;
            while (o < stop) {
                if (stop - o < 4) return false;
                const std::uint32_t code = get16(o), len = get16(o + 2);
                if (4 + pad4(len) > stop - o) return false;
                if (code == 0) return len == 0 && o + 4 == stop;
                if (resol != nullptr && code == 9) resol->emplace_back(out.begin() + o + 4, out.begin() + o + 4 + len);
                if (offset != nullptr && code == 14 && len == 8)
                    offset->push_back(std::uint64_t(get32(o + 4)) | std::uint64_t(get32(o + 8)) << 32);
                o += 4 + pad4(len);
            }
            return true; // no options at all
        };
        if (type == kShb) {
            if (length != 28 || get32(at + 8) != 0x1A2B3C4D || get16(at + 12) != 1 || get16(at + 14) != 0)
                return where.str() + "not the 28-byte little-endian section header";
            if (unused()) return where.str() + "the section before declared an interface no packet used";
            section.clear();
            in_section = true;
        } else if (type == kIdb) {
            if (length < 20 || get16(at + 10) != 0) return where.str() + "bad interface block";
            if (section.size() == PCAPNG_MAX_INTERFACES_PER_SECTION) return where.str() + "an eleventh interface";
            Declared d;
            if (!options_ok(at + 16, &d.tsresol, &d.tsoffset)) return where.str() + "bad interface options";
            section.push_back(d);
        } else if (type == kEpb) {
            if (length < 32) return where.str() + "short packet block";
            const std::uint32_t id = get32(at + 8), captured = get32(at + 20);
            if (pad4(captured) > length - 32) return where.str() + "data runs past the block";
            if (!options_ok(at + 28 + pad4(captured), nullptr, nullptr)) return where.str() + "bad packet options";
            OutputPacket p;
            p.timestamp = std::uint64_t(get32(at + 12)) << 32 | get32(at + 16);
            if (id >= section.size()) return where.str() + "names an interface not declared";
            section[id].used = true;
            p.tsresol = section[id].tsresol;
            p.tsoffset = section[id].tsoffset;
            packets.push_back(p);
        } else {
            return where.str() + "a block type the reader does not read";
        }
        at += length;
    }
    if (unused()) return "the last section declared an interface no packet used";
    return "";
}

// Runs the filter over the bytes, reading its output in pieces of the sizes
// step gives (0: through its stream, by the library's reader).
struct Run {
    Bytes out;
    struct any_capture_result result{};
    int rc = 0;
    long unread = 0; // bytes the stream still had after the library's read
    std::vector<Packet> packets;
};

Run run_filter(const std::uint8_t *data, std::size_t size, int step) {
    Run run;
    Bytes copy(1, 0);
    copy.insert(copy.end(), data, data + size);
    FILE *in = fmemopen(copy.data(), copy.size(), "rb");
    if (in == nullptr) return run;
    std::fgetc(in); // fmemopen wants at least one byte: the first is a spare
    any_capture *capture = any_capture_new(in);
    if (capture == nullptr) {
        std::fclose(in);
        return run;
    }
    if (step == 0) {
        FILE *stream = any_capture_stream(capture);
        run.rc = pcapng_fp_read(stream, test_support::collect_packet, &run.packets);
        while (std::fgetc(stream) != EOF) run.unread++;
    } else {
        std::uint8_t piece[4096];
        for (std::size_t n = 1;; n = step == 1 ? n % 7 + 1 : sizeof piece) {
            const std::size_t got = any_capture_read(capture, piece, n);
            if (got == 0) break;
            run.out.insert(run.out.end(), piece, piece + got);
        }
    }
    run.result = *any_capture_result(capture);
    any_capture_free(capture);
    std::fclose(in);
    return run;
}

const char *end_name(any_capture_end end) {
    switch (end) {
    case ANY_CAPTURE_READING: return "reading";
    case ANY_CAPTURE_WHOLE_FILE: return "whole file";
    case ANY_CAPTURE_STOPPED: return "stopped";
    case ANY_CAPTURE_CUT_SHORT: return "cut short";
    case ANY_CAPTURE_MALFORMED: return "malformed";
    case ANY_CAPTURE_NOT_A_CAPTURE: return "not a capture";
    case ANY_CAPTURE_READ_FAILED: return "read failed";
    case ANY_CAPTURE_OUT_OF_MEMORY: return "out of memory";
    case ANY_CAPTURE_TOO_LARGE: return "too large";
    case ANY_CAPTURE_READER_REFUSED: return "reader refused";
    case ANY_CAPTURE_READER_STOPPED: return "reader stopped";
    }
    return "?";
}

} // namespace

std::string check_any_capture(const std::uint8_t *data, std::size_t size) {
    Model model(data, size);
    model.run();
    const Run large = run_filter(data, size, 4096);
    const Run small = run_filter(data, size, 1);
    const Run read = run_filter(data, size, 0);
    std::ostringstream failure;

    if (large.out != small.out) return "the output differs between small and large reads";
    const struct any_capture_result &r = large.result;
    if (r.end != model.result.end || r.at != model.result.at) {
        failure << "ends " << end_name(r.end) << " at " << r.at << "; the model ends " << end_name(model.result.end)
                << " at " << model.result.at << " (" << r.why << ")";
        return failure.str();
    }
    if (small.result.end != r.end) return "the end differs between reads";
    if ((r.compression == nullptr) != (model.compression == nullptr) ||
        (r.compression != nullptr && std::strcmp(r.compression, model.compression) != 0))
        return "the compression named differs from the model's";
    // The reader's allocation may fail only for a packet block longer than
    // the fuzzer lets one allocation have (see fuzz_entry.cpp): it then stops
    // before the filter's end, and the packets from there on are not delivered.
    const bool reader_stopped = read.rc == 0 && read.unread != 0;
    if (reader_stopped && !model.large_claim) return "the library's reader stopped before the filter's end";
    if (!reader_stopped && read.result.end != r.end) return "the end differs between reads";

    std::vector<OutputPacket> stated;
    const std::string malformed = check_output(large.out, r.end == ANY_CAPTURE_WHOLE_FILE, stated);
    if (!malformed.empty()) return malformed;
    if (read.rc != 0) {
        failure << "the library's reader returned " << read.rc << " with " << read.unread << " bytes unread";
        return failure.str();
    }
    if (reader_stopped) return "";

    if (read.packets.size() != model.packets.size() || stated.size() != model.packets.size() ||
        r.packets != model.packets.size()) {
        failure << "delivered " << read.packets.size() << " packets (filter: " << r.packets << ", in its output "
                << stated.size() << "); the model has " << model.packets.size();
        return failure.str();
    }
    for (std::size_t i = 0; i < read.packets.size(); ++i) {
        const Expected &e = model.packets[i];
        Packet got = read.packets[i];
        got.ts_sec = got.ts_usec = 0; // the reader's conversion of the count is the reader's own check
        if (!(got == e.delivered)) {
            failure << "packet " << i << " is delivered otherwise than the model has it";
            return failure.str();
        }
        if (stated[i].timestamp != e.timestamp || stated[i].tsresol != e.tsresol || stated[i].tsoffset != e.tsoffset) {
            failure << "packet " << i << ": time stamp count, if_tsresol or if_tsoffset changed";
            return failure.str();
        }
    }
    std::map<std::uint32_t, std::uint64_t> counted;
    for (unsigned i = 0; i < r.passed_over_types; ++i) counted[r.passed_over[i].type] = r.passed_over[i].count;
    std::uint64_t model_other = 0;
    for (const auto &[type, count] : model.passed_over)
        if (counted.count(type) == 0) model_other += count;
    for (const auto &[type, count] : counted)
        if (model.passed_over[type] != count) return "a passed-over count differs from the model's";
    if (model_other != r.other_blocks) return "the count of other passed-over types differs";
    return "";
}

} // namespace fuzz
