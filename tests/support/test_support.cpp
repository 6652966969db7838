// SPDX-License-Identifier: BSD-2-Clause
#include "support/test_support.h"

#include <dlfcn.h>
#include <limits.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <random>
#include <stdexcept>

namespace test_support {

// Gives the tests scratch directories, seeds, file and hex helpers, a byte builder, shell
// commands, private mounts and child processes. Several helpers rest on run_command, which returns
// a command's output and exit status. The mount helpers share one process-wide flag:
// enter_private_mount_namespace sets it when the root mount cannot be made private, and
// mount_private then checks each mount it makes, so the namespace must be entered first. Since
// that changes the whole process, run_in_child can confine it to a fork that reports back numbers.
ScratchDir::ScratchDir() {
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tinypcapng-test-XXXXXX";
    // mkdtemp replaces the X's in place, so it needs a writable, null-terminated copy.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = buffer.data();
}

ScratchDir::~ScratchDir() {
    std::string command = "rm -rf '" + dir_ + "'";
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", dir_.c_str());
}

std::vector<std::uint64_t> test_seeds(const std::vector<std::uint64_t> &defaults) {
    std::vector<std::uint64_t> seeds = defaults;
    const char *asked = std::getenv("TINYPCAPNG_SEED");
    if (asked != nullptr && std::strcmp(asked, "random") == 0) {
        std::random_device device;
        // random_device gives 32 bits a draw, so two draws make one 64-bit seed.
        seeds = {(std::uint64_t{device()} << 32) | device()};
    } else if (asked != nullptr && *asked != '\0') {
        char *end = nullptr;
        // Base 0 also accepts hex, such as 0x1f. The whole text must be a number: "12x" throws.
        const std::uint64_t seed = std::strtoull(asked, &end, 0);
        if (*end != '\0') throw std::invalid_argument("TINYPCAPNG_SEED is a number or \"random\"");
        seeds = {seed};
    }
    std::printf("seeds (TINYPCAPNG_SEED=N reruns one):");
    for (std::uint64_t seed : seeds) std::printf(" %llu", static_cast<unsigned long long>(seed));
    std::printf("\n");
    // Flushed so that the seeds are seen even if the test crashes; a random one could not be run
    // again otherwise.
    std::fflush(stdout);
    return seeds;
}

Bytes read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives an empty result, the same as an empty file.
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string &path, const Bytes &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

long long file_length(const std::string &path) {
    struct stat status;
    if (stat(path.c_str(), &status) != 0) return -1;
    return static_cast<long long>(status.st_size);
}

Bytes from_hex(const std::string &hex) {
    Bytes out;
    // Holds the first digit of a pair, or -1 between pairs. Other characters are skipped wherever
    // they stand, so "a1 b2" and "a 1b2" both give a1 b2.
    int high = -1;
    for (char ch : hex) {
        int nibble;
        if (ch >= '0' && ch <= '9') nibble = ch - '0';
        else if (ch >= 'a' && ch <= 'f') nibble = ch - 'a' + 10;
        else if (ch >= 'A' && ch <= 'F') nibble = ch - 'A' + 10;
        else continue;
        if (high < 0) {
            high = nibble;
        } else {
            out.push_back(static_cast<std::uint8_t>(high << 4 | nibble));
            high = -1;
        }
    }
    if (high >= 0) throw std::invalid_argument("odd number of hex digits");
    return out;
}

std::string to_hex(const Bytes &bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Groups of four bytes make a failed comparison easier to read, and from_hex skips the
        // spaces.
        if (i != 0 && i % 4 == 0) out += ' ';
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

ByteBuilder &ByteBuilder::u8(std::uint8_t v) {
    bytes_.push_back(v);
    return *this;
}
ByteBuilder &ByteBuilder::u16(std::uint16_t v) {
    const auto low = static_cast<std::uint8_t>(v), high = static_cast<std::uint8_t>(v >> 8);
    return order_ == Order::big ? u8(high).u8(low) : u8(low).u8(high);
}
ByteBuilder &ByteBuilder::u32(std::uint32_t v) {
    // Each width splits into halves and orders them, down to single bytes in u16. Little-endian
    // 0x01020304 goes out as 04 03 02 01.
    const auto low = static_cast<std::uint16_t>(v), high = static_cast<std::uint16_t>(v >> 16);
    return order_ == Order::big ? u16(high).u16(low) : u16(low).u16(high);
}
ByteBuilder &ByteBuilder::u64(std::uint64_t v) {
    const auto low = static_cast<std::uint32_t>(v), high = static_cast<std::uint32_t>(v >> 32);
    return order_ == Order::big ? u32(high).u32(low) : u32(low).u32(high);
}
ByteBuilder &ByteBuilder::raw(const void *data, std::size_t length) {
    const auto *p = static_cast<const std::uint8_t *>(data);
    bytes_.insert(bytes_.end(), p, p + length);
    return *this;
}
ByteBuilder &ByteBuilder::zeros(std::size_t count) {
    bytes_.insert(bytes_.end(), count, 0);
    return *this;
}
ByteBuilder &ByteBuilder::block(std::uint32_t type, const Bytes &body) {
    // 12 covers the type and the two copies of the length, so an 8-byte body gives 20. No padding
    // is added: the body must already be a multiple of four bytes, as pcapng requires.
    const auto total = static_cast<std::uint32_t>(12 + body.size());
    return u32(type).u32(total).raw(body).u32(total);
}

std::string run_command(const std::string &command, int *exit_status) {
    std::string output;
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        if (exit_status) *exit_status = -1;
        return output;
    }
    char chunk[4096];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, n);
    // The output has been read to its end by now, so the command cannot be stuck writing to a full
    // pipe while this waits for it.
    const int status = pclose(pipe);
    // -1 stands for a shell ended by a signal, as it does for a pipe that could not be opened.
    if (exit_status) *exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return output;
}

bool have_tool(const std::string &name) {
    int status = 0;
    // The shell's own command -v finds the tool without running it.
    run_command("command -v '" + name + "' >/dev/null 2>&1", &status);
    return status == 0;
}

namespace {

// True unless /proc/self/mountinfo shows the mount last made at path outside
// any peer group (one that mounts and unmounts would reach in other
// namespaces).
bool mount_is_shared(const std::string &path) {
    char resolved[PATH_MAX];
    // A path that cannot be resolved counts as shared, so mount_private refuses the mount rather
    // than trust it.
    if (realpath(path.c_str(), resolved) == nullptr) return true;
    std::ifstream table("/proc/self/mountinfo");
    bool shared = true;
    for (std::string line; std::getline(table, line);) {
        std::istringstream fields(line);
        std::string id, parent, device, root, point, options, field;
        fields >> id >> parent >> device >> root >> point >> options;
        if (point != resolved) continue;
        // Mounts can be stacked on one point, so each match starts afresh and the last one listed
        // decides.
        shared = false;
        // The optional fields, among them "shared:N", come before a lone "-".
        while (fields >> field && field != "-")
            if (field.rfind("shared:", 0) == 0) shared = true;
    }
    return shared;
}

// Set where enter_private_mount_namespace could not make the mount that
// holds the root private (a chroot's).
bool outer_mount_unknown = false;

} // namespace

int enter_private_mount_namespace() {
    if (unshare(CLONE_NEWNS) != 0) return errno;
    // The new namespace's mounts are still peers of the ones they were copied
    // from: made private, all of them, nothing mounted here reaches back.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0) return 0;
    // In a chroot whose root is a directory, not a mount point (EINVAL), the
    // mount holding it lies outside and cannot be named: the mounts seen here
    // are made private one by one, and mount_private checks each mount made
    // on that outer one.
    if (errno != EINVAL) return errno;
    outer_mount_unknown = true;
    std::ifstream table("/proc/self/mountinfo");
    for (std::string line; std::getline(table, line);) {
        std::istringstream fields(line);
        std::string id, parent, device, root, point;
        fields >> id >> parent >> device >> root >> point;
        // The result is not checked: a mount that cannot be changed stays as it is, and
        // mount_private looks at the peer group of each mount made later.
        mount(nullptr, point.c_str(), nullptr, MS_PRIVATE, nullptr);
    }
    return 0;
}

int mount_private(const char *source, const std::string &target, const char *type, unsigned long flags,
                  const char *data) {
    if (mount(source, target.c_str(), type, flags, data) != 0) return errno;
    // Only in such a chroot is the new mount's peer group looked up (by its path,
    // which an emulator's path mapping can hide: then it counts as shared).
    if (!outer_mount_unknown || !mount_is_shared(target)) return 0;
    // It joined a peer group, so it was copied into other namespaces: the
    // unmount takes the copies back too.
    umount2(target.c_str(), 0);
    return EINVAL;
}

bool libpcap_loads() {
    for (const char *name : {"libpcap.so.0.8", "libpcap.so.1", "libpcap.so"}) {
        // RTLD_NOW resolves every symbol at once, so a library that is present but cannot be fully
        // linked counts as not loading.
        if (void *library = dlopen(name, RTLD_NOW | RTLD_LOCAL)) {
            dlclose(library);
            return true;
        }
    }
    return false;
}

std::vector<std::string> program_command(const std::string &launcher, const std::string &program,
                                         const std::vector<std::string> &args) {
    std::vector<std::string> command;
    // The launcher is split at white space, so "qemu-arm -L /sysroot" gives three words and an
    // empty launcher none. program and args are added whole, even with spaces in them.
    std::istringstream words(launcher);
    for (std::string word; words >> word;)
        command.push_back(word);
    command.push_back(program);
    command.insert(command.end(), args.begin(), args.end());
    return command;
}

// Binds /dev/null over each libpcap path the loader's cache lists, so that opening it as a library
// fails. Call enter_private_mount_namespace first, as this does not do so itself and the mounts
// could otherwise reach the host. The result counts mounts, not libraries: a link and the file it
// resolves to are covered separately and can count as two.
int hide_libpcap() {
    std::istringstream known(run_command("ldconfig -p | sed -n 's/.*libpcap.* => //p'"));
    int hidden = 0;
    for (std::string path; std::getline(known, path);) {
        char real[PATH_MAX];
        const char *resolved = realpath(path.c_str(), real) ? real : nullptr;
        for (const char *file : {path.c_str(), resolved})
            if (file != nullptr && mount_private("/dev/null", file, nullptr, MS_BIND, nullptr) == 0) ++hidden;
    }
    return hidden;
}

int mount_small_disk(const std::string &mount_point) {
    if (const int error = enter_private_mount_namespace()) return error;
    // The disk holds 64 KiB, so a test can soon fill it and see writes fail for lack of space.
    return mount_private("tinypcapng-full", mount_point, "tmpfs", 0, "size=64k");
}

std::vector<std::int64_t> run_in_child(const std::function<void(std::vector<std::int64_t> &)> &body,
                                       int *exit_status) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        std::vector<std::int64_t> report;
        // gtest failures recorded in the child stay in its memory; the parent learns only of the
        // numbers in report and the exit status.
        body(report);
        const auto bytes = static_cast<ssize_t>(report.size() * sizeof(std::int64_t));
        // _exit skips the exit handlers and stdio buffers copied from the parent, which would
        // otherwise run or be written twice. 99 marks a report that was not written whole.
        _exit(write(fds[1], report.data(), static_cast<std::size_t>(bytes)) == bytes ? 0 : 99);
    }
    // While the parent held its own write end open, the read loop would never see the end of the
    // pipe.
    close(fds[1]);
    std::vector<std::int64_t> report;
    std::int64_t value;
    while (read(fds[0], &value, sizeof value) == sizeof value) report.push_back(value);
    close(fds[0]);
    int status = 0;
    // Waiting comes after the pipe is drained: a child with a report larger than the pipe's buffer
    // would block in write and never exit.
    waitpid(pid, &status, 0);
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (exit_status != nullptr) {
        *exit_status = code;
    } else {
        EXPECT_EQ(code, 0) << "child status " << status;
    }
    return report;
}

bool running_in_ci() {
    const char *ci = std::getenv("CI");
    // Only the exact text "true" counts; "1" does not.
    return ci != nullptr && std::strcmp(ci, "true") == 0;
}

} // namespace test_support
