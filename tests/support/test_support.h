/* SPDX-License-Identifier: BSD-2-Clause */
// Helpers shared by the tests: scratch directories, whole-file I/O, a
// little-endian byte builder independent of the library's own, and a way to
// ask for external tools (skipped locally when missing, fatal in CI).
#ifndef TINYPCAPNG_TEST_SUPPORT_H
#define TINYPCAPNG_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace test_support {

using Bytes = std::vector<std::uint8_t>;

// A fresh directory under $TMPDIR (or /tmp), removed with its contents.
class ScratchDir {
  public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;
    std::string path(const std::string &name) const { return dir_ + "/" + name; }
    const std::string &dir() const { return dir_; }

  private:
    std::string dir_;
};

Bytes read_file(const std::string &path);
void write_file(const std::string &path, const Bytes &bytes);
long long file_length(const std::string &path);

// "0a 0d 0d 0a 1c00" -> bytes; white space is ignored.
Bytes from_hex(const std::string &hex);
std::string to_hex(const Bytes &bytes);

// Builds expected file bytes field by field, little-endian unless asked
// for big-endian (a file written on a big-endian host by another tool).
enum class Order { little, big };
class ByteBuilder {
  public:
    explicit ByteBuilder(Order order = Order::little) : order_(order) {}
    ByteBuilder &u8(std::uint8_t v);
    ByteBuilder &u16(std::uint16_t v);
    ByteBuilder &u32(std::uint32_t v);
    ByteBuilder &u64(std::uint64_t v);
    ByteBuilder &raw(const void *data, std::size_t length);
    ByteBuilder &raw(const Bytes &data) { return raw(data.data(), data.size()); }
    ByteBuilder &str(const std::string &s) { return raw(s.data(), s.size()); }
    ByteBuilder &zeros(std::size_t count);
    ByteBuilder &hex(const std::string &h) { return raw(from_hex(h)); }
    // Appends a whole block: type, total length 12 + body, body, length.
    ByteBuilder &block(std::uint32_t type, const Bytes &body);
    const Bytes &bytes() const { return bytes_; }
    std::size_t size() const { return bytes_.size(); }

  private:
    Order order_;
    Bytes bytes_;
};

// Runs a shell command and returns its standard output; exit_status gets the
// status as returned by pclose's WEXITSTATUS, or -1.
std::string run_command(const std::string &command, int *exit_status = nullptr);

// True when an executable is on PATH.
bool have_tool(const std::string &name);

// True under CI, where a missing tool is a failure instead of a skip.
bool running_in_ci();

// True in a cross build, whose tests run under qemu-user.
constexpr bool running_under_emulation() {
#if TINYPCAPNG_TESTS_EMULATED
    return true;
#else
    return false;
#endif
}

// The seeds a seeded test runs: defaults unless TINYPCAPNG_SEED asks for one
// seed (a number) or a fresh one ("random"). The seeds are printed, so a
// failure found with a random seed can be rerun with its number.
std::vector<std::uint64_t> test_seeds(const std::vector<std::uint64_t> &defaults);

// Enters a mount namespace of the calling process's own, in which nothing
// it then mounts with mount_private reaches any other namespace, also in a
// chroot whose root is not a mount point. Returns 0, or the errno of the
// step that failed (EPERM without the privilege).
int enter_private_mount_namespace();
// mount(2), in such a namespace; a mount that would be copied into other
// namespaces (in a chroot whose outer mount propagates) is taken back and
// EINVAL returned. Returns 0 or an errno.
int mount_private(const char *source, const std::string &target, const char *type, unsigned long flags,
                  const char *data);

// Whether libpcap loads here, by the names the programs load it by.
bool libpcap_loads();

// The command line running program with args, through launcher (the
// emulator of a cross build, words split at spaces; empty natively).
std::vector<std::string> program_command(const std::string &launcher, const std::string &program,
                                         const std::vector<std::string> &args);

// In such a namespace, hides libpcap as on a device that has none: every
// file the loader could find it in (what ldconfig knows, and the files those
// names point to) gets /dev/null mounted over it. Returns how many were
// hidden.
int hide_libpcap();

// Mounts a 64 KiB tmpfs at mount_point (a directory that exists) in a mount
// namespace the calling process enters for it, so that nothing outside sees
// the mount: a device that really fills. Returns 0, or the errno of the step
// that failed (EPERM without the privilege to mount).
int mount_small_disk(const std::string &mount_point);

// Runs body in a forked child (for limits, signals, privileges or mounts
// that must not touch the test process) and returns the integers it put in
// its report. The child's exit status goes to *exit_status, or is expected to
// be 0 when exit_status is null.
std::vector<std::int64_t> run_in_child(const std::function<void(std::vector<std::int64_t> &report)> &body,
                                       int *exit_status = nullptr);

} // namespace test_support

// Skips the test when something it needs is missing, except in CI where it fails.
#define REQUIRE_INSTALLED(available, what)                                            \
    do {                                                                              \
        if (!(available)) {                                                           \
            if (::test_support::running_in_ci()) FAIL() << (what) << " is not installed"; \
            GTEST_SKIP() << (what) << " is not installed";                            \
        }                                                                             \
    } while (0)
#define REQUIRE_TOOL(name) REQUIRE_INSTALLED(::test_support::have_tool(name), name)
// libpcap, loaded by the code under test: under the emulator that is the
// target's, which Debian 12 packages for no cross sysroot (and for no
// big-endian MIPS at all), so there the test skips; the host's builds run it.
#define REQUIRE_LIBPCAP(loads)                                                                   \
    do {                                                                                         \
        if (::test_support::running_under_emulation()) GTEST_SKIP() << "no libpcap for the target"; \
        REQUIRE_INSTALLED(loads, "libpcap (libpcap0.8)");                                        \
    } while (0)

#endif // TINYPCAPNG_TEST_SUPPORT_H
