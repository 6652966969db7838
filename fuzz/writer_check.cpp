// SPDX-License-Identifier: BSD-2-Clause
// Writer harness: the input is decoded into a sequence of handle and writer
// calls on one file (a memfd, reached through its /proc path), then the file
// is read back.
//
// The harness keeps a model of the file as a list of segments: blocks the
// writers reported as written, with their bytes encoded here independently;
// prefixes of blocks a fault or a cut left behind; zeros from a truncation
// that extended the file; and regions of unknown content. A write fault is
// a file size limit set around one call: the stream then loses what it had
// buffered, so from the file's real length on the model no longer knows
// what the file holds, until a truncation or a reopen puts the stream and
// the model at the same offset again.
//
// Every call's result, errno and size are checked as they happen. At the end
// the file's bytes must equal the model's up to the first segment that is not
// a whole block, and reading it must deliver exactly the packets of the whole
// blocks before that point; when nothing follows but zeros or one cut block,
// or nothing at all, the read must also return 0 (or -1 exactly at an
// eleventh interface of a section).

#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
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

using Bytes = std::vector<std::uint8_t>;

// ---- Input decoding: bytes from the front, zeros once they run out. ----
class Input {
  public:
    Input(const std::uint8_t *data, std::size_t size) : data_(data), size_(size) {}
    bool empty() const { return at_ >= size_; }
    std::uint8_t u8() { return at_ < size_ ? data_[at_++] : 0; }
    std::uint16_t u16() { return static_cast<std::uint16_t>(u8() | u8() << 8); }
    std::uint32_t u32() { return u16() | static_cast<std::uint32_t>(u16()) << 16; }

  private:
    const std::uint8_t *data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// ---- Expected block bytes, little-endian, field by field. ----
class Encoder {
  public:
    Encoder &u16(std::uint32_t v) { return u8(v).u8(v >> 8); }
    Encoder &u32(std::uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
    Encoder &raw(const void *p, std::size_t n) {
        const auto *b = static_cast<const std::uint8_t *>(p);
        bytes_.insert(bytes_.end(), b, b + n);
        return pad();
    }
    Encoder &pad() {
        while (bytes_.size() % 4 != 0) bytes_.push_back(0);
        return *this;
    }
    Bytes block(std::uint32_t type) const {
        const auto total = static_cast<std::uint32_t>(bytes_.size() + 12);
        Encoder e;
        e.u32(type).u32(total);
        e.bytes_.insert(e.bytes_.end(), bytes_.begin(), bytes_.end());
        e.u32(total);
        return e.bytes_;
    }

  private:
    Encoder &u8(std::uint32_t v) {
        bytes_.push_back(static_cast<std::uint8_t>(v));
        return *this;
    }
    Bytes bytes_;
};

// ---- The model of the file. ----
struct Segment {
    enum Kind { kBlock, kCut, kZeros, kUnknown } kind = kBlock;
    std::uint64_t offset = 0, length = 0;
    Bytes bytes; // kBlock: the whole block; kCut: its first length bytes
    // For reading back a kBlock:
    enum BlockType { kSection, kInterface, kPacket } type = kSection;
    std::uint32_t link_type = 0;
    std::string name;
    pcapng_packet_record packet{}; // data and interface fields unused
    Bytes data;
    std::uint32_t interface_id = 0;
};

Segment segment(Segment::Kind kind, std::uint64_t length, Bytes bytes = {}) {
    Segment s;
    s.kind = kind;
    s.length = length;
    s.bytes = std::move(bytes);
    return s;
}

using test_support::Delivered;

// One memfd per process; every input starts it empty.
struct Target {
    int fd = -1;
    char path[64] = {};
};

Target &target() {
    static Target t;
    if (t.fd < 0) {
        std::signal(SIGXFSZ, SIG_IGN); // a write past the limit fails with EFBIG instead
        t.fd = memfd_create("tinypcapng-fuzz", 0);
        std::snprintf(t.path, sizeof t.path, "/proc/self/fd/%d", t.fd);
    }
    return t;
}

std::uint64_t real_length(int fd) {
    struct stat status;
    return fstat(fd, &status) == 0 ? static_cast<std::uint64_t>(status.st_size) : 0;
}

// A file size limit around one call; the soft limit alone, so it can be
// lifted again.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(std::optional<std::uint64_t> limit) : active_(limit.has_value()) {
        if (!active_) return;
        getrlimit(RLIMIT_FSIZE, &saved_);
        struct rlimit lowered = saved_;
        lowered.rlim_cur = static_cast<rlim_t>(*limit);
        setrlimit(RLIMIT_FSIZE, &lowered);
    }
    ~FileSizeLimit() {
        if (active_) setrlimit(RLIMIT_FSIZE, &saved_);
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

  private:
    bool active_;
    struct rlimit saved_ {};
};

class Run {
  public:
    Run(const std::uint8_t *data, std::size_t size) : in_(data, size), t_(target()) {
        if (ftruncate(t_.fd, 0) != 0) fail("cannot empty the memfd");
    }
    ~Run() { pcapng_file_close(handle_); }
    Run(const Run &) = delete;
    Run &operator=(const Run &) = delete;

    std::string go() {
        for (int op = 0; op < 48 && !in_.empty() && failure_.empty(); ++op) step();
        if (failure_.empty()) close_handle();
        if (failure_.empty()) read_back();
        return failure_;
    }

  private:
    void fail(const std::string &what) {
        if (failure_.empty()) {
            std::ostringstream s;
            s << "op " << op_index_ << ": " << what;
            failure_ = s.str();
        }
    }

    std::uint64_t end() const { return segments_.empty() ? 0 : segments_.back().offset + segments_.back().length; }

    // ---- Model updates ----
    void append(Segment s) {
        s.offset = end();
        segments_.push_back(std::move(s));
    }
    void append_region(Segment::Kind kind, std::uint64_t length) {
        if (length == 0) return;
        Segment s = segment(kind, length);
        append(std::move(s));
    }
    // Keeps the model's first length bytes.
    void cut_model(std::uint64_t length) {
        while (!segments_.empty() && segments_.back().offset >= length) segments_.pop_back();
        if (segments_.empty()) return;
        Segment &last = segments_.back();
        if (last.offset + last.length <= length) return;
        last.length = length - last.offset;
        if (last.kind == Segment::kBlock) last.kind = Segment::kCut;
        if (last.kind == Segment::kCut) last.bytes.resize(static_cast<std::size_t>(last.length));
    }
    // The stream lost what it held: the file is known only up to its real
    // length, and the model's offsets no longer match the stream's.
    void lose_buffered_bytes() {
        const std::uint64_t length = real_length(t_.fd);
        known_ = std::min(known_.value_or(length), length);
    }
    // The stream is at the model's end again (after a truncation or a reopen
    // to a file of length `length`): what lies past the known part is unknown.
    void realign(std::uint64_t length) {
        if (!known_) return;
        cut_model(std::min(*known_, length));
        append_region(Segment::kUnknown, length - end());
        known_.reset();
    }

    // ---- Calls ----
    void step() {
        ++op_index_;
        // The model's end is where the next block goes (unless size is pinned
        // at its ceiling after a cut beyond it, where no block fits).
        if (handle_ != nullptr && handle_->size != INT32_MAX && end() != static_cast<std::uint64_t>(handle_->size))
            return fail("the model's end differs from size");
        std::optional<std::uint64_t> limit;
        const std::uint8_t op = in_.u8();
        if (op & 0x80 && handle_ != nullptr) limit = real_length(t_.fd) + in_.u16() % 6000;
        switch (op % 9) {
        case 0: open_handle(); break;
        case 1: write_section(limit); break;
        case 2: write_interface(limit); break;
        case 3: write_packet(limit); break;
        case 4: size_check(); break;
        case 5: truncate(limit); break;
        case 6:
            if (handle_ != nullptr && std::fflush(handle_->stream) != 0) lose_buffered_bytes();
            break;
        case 7: close_handle(); break;
        case 8: null_handle_calls(); break;
        }
    }

    void open_handle() {
        close_handle();
        const std::uint8_t how = in_.u8();
        const int append = how & 1;
        const std::uint64_t before = real_length(t_.fd);
        handle_ = pcapng_file_open(t_.path, append);
        if (append && before > INT32_MAX) {
            if (handle_ != nullptr) fail("a file of 2 GiB or more opened to append");
            pcapng_file_close(handle_);
            handle_ = nullptr;
            return;
        }
        if (handle_ == nullptr) return fail("open failed");
        if (append) {
            if (!known_ && end() != before) fail("the file's length differs from the model's");
            realign(before);
        } else {
            segments_.clear();
            known_.reset();
        }
        if (static_cast<std::uint64_t>(handle_->size) != (append ? before : 0)) fail("size after open");
        flush_every_write_ = false;
        switch (how >> 1 & 3) {
        case 1: setvbuf(handle_->stream, nullptr, _IONBF, 0); break;
        case 2: setvbuf(handle_->stream, small_buffer_, _IOFBF, 16 + in_.u8()); break;
        case 3: flush_every_write_ = true; break;
        }
    }

    void close_handle() {
        if (handle_ == nullptr) return;
        // A close whose flush fails loses the buffered bytes.
        const bool flushed = std::fflush(handle_->stream) == 0;
        pcapng_file_close(handle_);
        handle_ = nullptr;
        if (!flushed) lose_buffered_bytes();
    }

    // Checks a writer call: refused (nothing written), whole, or failed part-way.
    void finish_write(bool expect_refusal, bool ok, std::int32_t before, Segment block) {
        pcapng_file_handle *h = handle_;
        if (expect_refusal || h == nullptr) {
            if (ok) fail("a call that must be refused succeeded");
            if (h != nullptr && h->size != before) fail("a refused call changed size");
            return;
        }
        const auto length = static_cast<std::int64_t>(block.bytes.size());
        if (ok) {
            if (h->size != before + length) fail("size after a whole block");
            block.kind = Segment::kBlock;
            block.length = block.bytes.size();
            append(std::move(block));
            if (flush_every_write_ && std::fflush(h->stream) != 0) lose_buffered_bytes();
            return;
        }
        if (h->size < before || h->size >= before + length) fail("size after a failed block");
        block.kind = Segment::kCut;
        block.length = static_cast<std::uint64_t>(h->size - before);
        block.bytes.resize(static_cast<std::size_t>(block.length));
        const std::uint64_t model_end = end() + block.length;
        append(std::move(block));
        lose_buffered_bytes();
        known_ = std::min(*known_, model_end);
    }

    bool fits(std::uint64_t length) const {
        return handle_ != nullptr && length <= static_cast<std::uint64_t>(INT32_MAX - handle_->size);
    }

    void write_section(std::optional<std::uint64_t> limit) {
        pcapng_file_handle *h = in_.u8() % 8 == 0 ? nullptr : handle_;
        Segment s = segment(Segment::kBlock, 0, Encoder().u32(0x1A2B3C4D).u16(1).u16(0).u32(~0u).u32(~0u).block(0x0A0D0D0A));
        const bool refused = h == nullptr || !fits(s.bytes.size());
        const std::int32_t before = handle_ != nullptr ? handle_->size : 0;
        bool ok;
        {
            FileSizeLimit scope(limit);
            ok = pcapng_write_section_block(h) == 1;
        }
        finish_write(refused, ok, before, std::move(s));
    }

    void write_interface(std::optional<std::uint64_t> limit) {
        const std::uint8_t kind = in_.u8();
        std::string name;
        const char *name_arg = nullptr;
        pcapng_file_handle *h = handle_;
        switch (kind % 16) {
        case 0: h = nullptr; name = "eth0"; name_arg = name.c_str(); break;
        case 1: break; // no name
        case 2: name_arg = ""; break;
        case 3: name.assign(in_.u8() & 1 ? 65536 : 65535, 'n'); name_arg = name.c_str(); break;
        default: {
            const std::size_t length = 1 + in_.u8() % 24;
            for (std::size_t i = 0; i < length; ++i) name += static_cast<char>(1 + in_.u8() % 255);
            name_arg = name.c_str();
        }
        }
        const auto link_type = static_cast<int>(in_.u32());
        const std::uint32_t snap = in_.u32();
        Segment s = segment(Segment::kBlock, 0);
        s.type = Segment::kInterface;
        s.link_type = static_cast<std::uint32_t>(link_type) & 0xFFFF;
        s.name = name;
        const std::uint8_t tsresol = 6;
        Encoder e;
        e.u16(s.link_type).u16(0).u32(snap).u16(2).u16(static_cast<std::uint32_t>(name.size()) & 0xFFFF);
        e.raw(name.data(), name.size()).u16(9).u16(1).raw(&tsresol, 1).u32(0);
        s.bytes = e.block(1);
        const bool refused = h == nullptr || name_arg == nullptr || name_arg[0] == '\0' || name.size() > 65535 ||
                             !fits(s.bytes.size());
        const std::int32_t before = handle_ != nullptr ? handle_->size : 0;
        bool ok;
        {
            FileSizeLimit scope(limit);
            ok = pcapng_write_interface_block(h, name_arg, link_type, snap) == 0;
        }
        finish_write(refused, ok, before, std::move(s));
    }

    void write_packet(std::optional<std::uint64_t> limit) {
        const std::uint8_t kind = in_.u8();
        pcapng_file_handle *h = kind % 16 == 0 ? nullptr : handle_;
        pcapng_packet_header header;
        header.ts_sec = static_cast<std::int32_t>(in_.u32());
        header.ts_usec = static_cast<std::int32_t>(in_.u32());
        std::uint32_t direction = in_.u8() % 4;
        if (kind % 16 == 1) direction = in_.u32();
        switch (kind >> 4) {
        case 0: header.captured_length = PCAPNG_MAX_CAPTURED_LENGTH + 1 + in_.u8(); break;
        case 1: header.captured_length = UINT32_MAX - in_.u8(); break;
        case 2: header.captured_length = 65536 + in_.u16(); break;
        default: header.captured_length = in_.u16() % 1600; break;
        }
        header.original_length = in_.u8() & 1 ? in_.u32() : header.captured_length;
        const std::uint32_t interface_id = in_.u8() & 0x80 ? in_.u32() : in_.u8() % 12u;
        const bool too_long = header.captured_length > PCAPNG_MAX_CAPTURED_LENGTH;
        // A refused length gets a small buffer: reading it would be caught.
        Bytes data(too_long ? 16 : header.captured_length);
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i < 64 ? in_.u8() : i * 7);
        const void *data_arg = data.empty() ? static_cast<const void *>(&kind) : data.data();
        if (kind % 16 == 2) data_arg = nullptr;
        const pcapng_packet_header *header_arg = kind % 16 == 3 ? nullptr : &header;

        // The seconds' 32 bits unsigned (1970 to 2106), the microseconds signed.
        const std::int64_t micros =
            static_cast<std::int64_t>(static_cast<std::uint32_t>(header.ts_sec)) * 1000000 + header.ts_usec;
        const auto t = static_cast<std::uint64_t>(micros);
        Segment s = segment(Segment::kBlock, 0);
        s.type = Segment::kPacket;
        s.interface_id = interface_id;
        s.packet.original_length = header.original_length;
        s.packet.captured_length = header.captured_length;
        s.packet.ts_sec = static_cast<std::uint32_t>(t / 1000000);
        s.packet.ts_usec = static_cast<std::uint32_t>(t % 1000000);
        s.packet.flags = direction & 0xFF;
        const std::uint64_t total = 44 + ((std::uint64_t{header.captured_length} + 3) & ~std::uint64_t{3});
        const bool refused = h == nullptr || data_arg == nullptr || header_arg == nullptr || direction > 2 ||
                             too_long || !fits(total);
        if (!refused) {
            s.data = data;
            Encoder e;
            e.u32(interface_id).u32(static_cast<std::uint32_t>(t >> 32)).u32(static_cast<std::uint32_t>(t));
            e.u32(header.captured_length).u32(header.original_length).raw(data.data(), data.size());
            e.u16(2).u16(4).u32(direction).u32(0);
            s.bytes = e.block(6);
        }
        const std::int32_t before = handle_ != nullptr ? handle_->size : 0;
        bool ok;
        {
            FileSizeLimit scope(limit);
            ok = pcapng_write_enhanced_packet_block(h, data_arg, header_arg, direction, interface_id) == 0;
        }
        finish_write(refused, ok, before, std::move(s));
    }

    void size_check() {
        if (handle_ == nullptr) return;
        const std::uint8_t how = in_.u8();
        const std::int32_t limit = how & 1 ? static_cast<std::int32_t>(in_.u32())
                                           : static_cast<std::int32_t>(std::int64_t{handle_->size} + (how >> 1) - 64);
        errno = 0;
        const int result = pcapng_file_size_exceeds_limit(handle_, limit);
        if (result != (handle_->size >= limit ? 1 : 0)) fail("size check result");
        if (errno != (result ? EFBIG : 0)) fail("size check errno");
    }

    void truncate(std::optional<std::uint64_t> limit) {
        if (handle_ == nullptr) return;
        const std::uint8_t how = in_.u8();
        std::int64_t length;
        switch (how % 8) {
        case 0: length = -1 - in_.u8(); break;
        case 1: length = static_cast<std::int64_t>(INT32_MAX) - in_.u8(); break;
        case 2: length = (std::int64_t{1} << 31) + in_.u16(); break;
        case 3: length = static_cast<std::int64_t>(in_.u16() % (end() + 64)); break;
        default: { // back to the end of a block
            std::vector<std::uint64_t> ends = {0};
            for (const Segment &s : segments_)
                if (s.kind == Segment::kBlock) ends.push_back(s.offset + s.length);
            length = static_cast<std::int64_t>(ends[in_.u8() % ends.size()]);
        }
        }
        const std::int32_t before = handle_->size;
        errno = 0;
        int result;
        {
            FileSizeLimit scope(limit);
            result = pcapng_file_truncate(handle_, length);
        }
        if (result == 0) {
            const auto expected = static_cast<std::int32_t>(std::min<std::int64_t>(length, INT32_MAX));
            if (handle_->size != expected) fail("size after a truncation");
            if (real_length(t_.fd) != static_cast<std::uint64_t>(length)) fail("file length after a truncation");
            const auto cut = static_cast<std::uint64_t>(length);
            if (known_) {
                realign(cut);
            } else {
                cut_model(cut);
            }
            append_region(Segment::kZeros, cut - end());
            if (!known_ && end() != cut) fail("model end after a truncation");
            return;
        }
        if (result != -1 || errno == 0) fail("truncation failure without -1 and errno");
        if (length < 0 && !limit && errno != EINVAL) fail("negative truncation errno");
        if (!limit && length >= 0) fail("truncation failed without a fault");
        // The failed flush (if that was it) lost the buffered bytes; size stays.
        if (handle_->size != before) fail("a failed truncation changed size");
        if (limit) lose_buffered_bytes();
    }

    void null_handle_calls() {
        errno = 0;
        if (pcapng_file_truncate(nullptr, 0) != -1 || errno != EBADF) fail("truncate(NULL)");
        errno = 1234;
        if (pcapng_file_size_exceeds_limit(nullptr, 0) != 1 || errno != 1234) fail("size check(NULL)");
        pcapng_file_close(nullptr);
    }

    // ---- Reading back ----
    void read_back() {
        // Where the model stops knowing: the first segment that is not a
        // whole block, or the known part of a stream that lost bytes.
        const std::uint64_t limit = known_.value_or(UINT64_MAX);
        std::vector<Delivered> expected;
        std::vector<std::pair<std::uint32_t, std::string>> interfaces;
        int expected_rc = 0;
        bool exact = false; // whether the read must end right where the model stops
        std::size_t index = 0;
        for (; index < segments_.size(); ++index) {
            const Segment &s = segments_[index];
            if (s.kind != Segment::kBlock || s.offset + s.length > limit) break;
            if (s.type == Segment::kSection) {
                interfaces.clear();
            } else if (s.type == Segment::kInterface) {
                if (interfaces.size() == 10) {
                    expected_rc = -1;
                    exact = true;
                    break;
                }
                interfaces.emplace_back(s.link_type, s.name);
            } else {
                Delivered d;
                d.original_length = s.packet.original_length;
                d.captured_length = s.packet.captured_length;
                d.data = s.data;
                d.ts_sec = s.packet.ts_sec;
                d.ts_usec = s.packet.ts_usec;
                d.flags = s.packet.flags;
                if (s.interface_id < interfaces.size()) {
                    d.link_type = interfaces[s.interface_id].first;
                    d.interface_name = interfaces[s.interface_id].second;
                }
                expected.push_back(std::move(d));
            }
        }
        if (!exact && !known_) {
            const bool at_end = index == segments_.size();
            const bool one_cut_block = index + 1 == segments_.size() && segments_[index].kind == Segment::kCut;
            const bool zeros = index < segments_.size() && segments_[index].kind == Segment::kZeros;
            exact = at_end || one_cut_block || zeros;
        }

        // The file's bytes up to that point are the model's.
        const std::uint64_t checked_end = index < segments_.size() ? std::min(segments_[index].offset, limit) : end();
        for (const Segment &s : segments_) {
            if (s.offset >= checked_end || s.kind != Segment::kBlock) break;
            Bytes file(s.bytes.size());
            if (pread(t_.fd, file.data(), file.size(), static_cast<off_t>(s.offset)) !=
                static_cast<ssize_t>(file.size()))
                return fail("short pread");
            if (file != s.bytes) return fail("the file's bytes differ at offset " + std::to_string(s.offset));
        }
        if (!known_ && real_length(t_.fd) != end()) fail("file length differs from the model's end");

        std::vector<Delivered> delivered;
        const int rc = pcapng_file_read(t_.path, test_support::collect_packet, &delivered);
        std::ostringstream what;
        what << "read back: rc " << rc << " with " << delivered.size() << " packets, expected " << expected.size()
             << (exact ? " exactly, rc " + std::to_string(expected_rc) : " or more");
        if (exact && (rc != expected_rc || delivered.size() != expected.size())) return fail(what.str());
        if (delivered.size() < expected.size()) return fail(what.str());
        for (std::size_t i = 0; i < expected.size(); ++i)
            if (!(delivered[i] == expected[i])) return fail("packet " + std::to_string(i) + " differs; " + what.str());
    }

    Input in_;
    Target &t_;
    pcapng_file_handle *handle_ = nullptr;
    bool flush_every_write_ = false;
    std::vector<Segment> segments_;
    std::optional<std::uint64_t> known_; // set while the stream's offset is not the model's
    std::string failure_;
    int op_index_ = 0;
    char small_buffer_[16 + 256] = {};
};

} // namespace

std::string check_writer(const std::uint8_t *data, std::size_t size) { return Run(data, size).go(); }

} // namespace fuzz
