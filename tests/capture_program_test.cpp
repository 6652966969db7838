// SPDX-License-Identifier: BSD-2-Clause
// The recorder tinypcapng-capture on real traffic: each test enters a network namespace
// of its own (so it needs root: CAP_SYS_ADMIN for the namespace, CAP_NET_RAW
// for the packet socket), brings its loopback up, runs the recorder on it, sends
// UDP datagrams through it and checks what the library's reader and tshark
// find in the files. Without root the tests skip, except in CI.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/capture_builder.h"
#include "support/test_support.h"
#include "tinypcapng.h"

extern char **environ;

using namespace test_support;

namespace {

constexpr std::uint16_t kPort = 9999;
constexpr std::uint32_t kHeadersLength = 14 + 20 + 8; // Ethernet, IPv4 without options, UDP
constexpr std::uint32_t kLinkTypeEthernet = 1;

// The command line running the recorder with args (through the
// emulator of a cross build).
std::vector<std::string> capture_command(const std::vector<std::string> &args) {
    std::vector<std::string> command;
    std::istringstream launcher(TINYPCAPNG_PROGRAM_LAUNCHER);
    for (std::string word; launcher >> word;)
        command.push_back(word);
    command.push_back(TINYPCAPNG_CAPTURE_PATH);
    command.insert(command.end(), args.begin(), args.end());
    return command;
}

// A running program (capture, or a command running it), its standard error
// read through a pipe.
class CaptureProcess {
  public:
    explicit CaptureProcess(std::vector<std::string> args) {
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        int pipe_fds[2];
        if (pipe(pipe_fds) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
        posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
        posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);
        if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(pipe_fds[1]);
        stderr_fd_ = pipe_fds[0];
    }
    ~CaptureProcess() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (stderr_fd_ >= 0) close(stderr_fd_);
    }
    CaptureProcess(const CaptureProcess &) = delete;
    CaptureProcess &operator=(const CaptureProcess &) = delete;

    // Waits until capture says it is recording (true), or has exited (false).
    bool wait_until_recording() {
        while (messages_.find("tinypcapng-capture: recording") == std::string::npos) {
            if (!read_more()) return false;
        }
        return true;
    }

    // Stops the process (SIGSTOP) until stop() is called, so that whatever
    // reaches its socket meanwhile stays queued there.
    bool freeze() {
        int status = 0;
        frozen_ = pid_ > 0 && kill(pid_, SIGSTOP) == 0 && waitpid(pid_, &status, WUNTRACED) == pid_ &&
                  WIFSTOPPED(status);
        return frozen_;
    }

    // Sends signal (none: waits for capture to stop by itself), resumes a
    // frozen process so that it meets the signal, and returns the exit
    // status, or -1 when capture did not exit normally.
    int stop(int signal = 0) {
        if (pid_ <= 0) return -1;
        if (signal != 0) kill(pid_, signal);
        if (frozen_) kill(pid_, SIGCONT);
        while (read_more()) {
        }
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    const std::string &messages() const { return messages_; }

  private:
    bool read_more() {
        char chunk[512];
        ssize_t n;
        do
            n = read(stderr_fd_, chunk, sizeof chunk);
        while (n < 0 && errno == EINTR);
        if (n <= 0) return false;
        messages_.append(chunk, static_cast<std::size_t>(n));
        return true;
    }

    pid_t pid_ = -1;
    bool frozen_ = false;
    int stderr_fd_ = -1;
    std::string messages_;
};

// Datagrams of different lengths, each telling its number.
std::vector<Bytes> datagrams(int count) {
    std::vector<Bytes> list;
    for (int i = 0; i < count; ++i) {
        const std::string text =
            "datagram " + std::to_string(i) + " " + std::string(static_cast<std::size_t>(i * 37 % 200), '.');
        list.emplace_back(text.begin(), text.end());
    }
    return list;
}

// Sends each datagram to 127.0.0.1:kPort and receives it back there, so it
// has passed the loopback interface, and so the packet socket, when this
// returns.
void send_through_loopback(const std::vector<Bytes> &payloads) {
    const int receiver = socket(AF_INET, SOCK_DGRAM, 0);
    const int sender = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(receiver, 0);
    ASSERT_GE(sender, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(kPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(receiver, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0)
        << std::strerror(errno);
    for (const Bytes &payload : payloads) {
        ASSERT_EQ(sendto(sender, payload.data(), payload.size(), 0,
                         reinterpret_cast<const sockaddr *>(&address), sizeof address),
                  static_cast<ssize_t>(payload.size()));
        std::uint8_t back[512];
        ASSERT_EQ(recv(receiver, back, sizeof back, 0), static_cast<ssize_t>(payload.size()));
    }
    close(sender);
    close(receiver);
}

// The UDP payload of a packet recorded on loopback (an Ethernet frame with
// zeroed addresses), or nothing when it is not one of the test's datagrams.
std::optional<Bytes> test_payload(const Delivered &packet) {
    const Bytes &d = packet.data;
    if (d.size() < kHeadersLength || d[12] != 0x08 || d[13] != 0x00 || d[14] != 0x45 || d[23] != 17)
        return {};
    if ((d[36] << 8 | d[37]) != kPort) return {};
    return Bytes(d.begin() + kHeadersLength, d.end());
}

struct Recorded {
    Bytes payload;
    std::uint32_t direction;
};

// The test's datagrams in a file, as the library reads them; every packet of
// the file must be a complete loopback frame of interface "lo".
std::vector<Recorded> read_recorded(const std::string &path) {
    std::vector<Delivered> packets;
    EXPECT_EQ(pcapng_file_read(path.c_str(), collect_packet, &packets), 0) << path;
    std::vector<Recorded> recorded;
    for (const Delivered &p : packets) {
        EXPECT_EQ(p.interface_name, std::optional<std::string>("lo"));
        EXPECT_EQ(p.link_type, kLinkTypeEthernet);
        EXPECT_EQ(p.captured_length, p.original_length);
        if (auto payload = test_payload(p)) recorded.push_back({*payload, p.flags & 3});
    }
    return recorded;
}

// The test's datagrams as tshark reads them: one line per datagram,
// "interface<TAB>direction<TAB>payload in hex".
std::string tshark_view(const std::string &path) {
    int status = -1;
    const std::string out =
        run_command("tshark -r '" + path + "' -Y 'udp.dstport == " + std::to_string(kPort) +
                        "' -T fields -e frame.interface_name -e frame.packet_flags_direction "
                        "-e udp.payload 2>/dev/null",
                    &status);
    EXPECT_EQ(status, 0) << path;
    return out;
}

std::string expected_tshark_view(const std::vector<Recorded> &recorded) {
    std::string view;
    for (const Recorded &r : recorded) {
        char direction[16];
        std::snprintf(direction, sizeof direction, "0x%08x", r.direction);
        std::string hex = to_hex(r.payload);
        hex.erase(std::remove(hex.begin(), hex.end(), ' '), hex.end());
        view += "lo\t" + std::string(direction) + "\t" + hex + "\n";
    }
    return view;
}

class CaptureProgram : public testing::Test {
  protected:
    void SetUp() override {
        if (geteuid() != 0) {
            if (running_in_ci()) FAIL() << "the capture tests need root";
            GTEST_SKIP() << "the capture tests need root (a network namespace and CAP_NET_RAW)";
        }
        ASSERT_EQ(unshare(CLONE_NEWNET), 0) << "cannot enter a network namespace: " << std::strerror(errno);
        const int sock = socket(AF_INET, SOCK_DGRAM, 0);
        ASSERT_GE(sock, 0);
        ifreq request{};
        std::strcpy(request.ifr_name, "lo");
        ASSERT_EQ(ioctl(sock, SIOCGIFFLAGS, &request), 0);
        request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
        ASSERT_EQ(ioctl(sock, SIOCSIFFLAGS, &request), 0) << std::strerror(errno);
        close(sock);
    }
    ScratchDir dir_;
};

// Each datagram once, inbound: loopback shows every packet twice, and the
// leaving copy is dropped. Either stop signal ends the capture cleanly, and
// the packets still queued on its socket when the signal comes are written:
// capture is frozen while they are sent, so all of them are.
TEST_F(CaptureProgram, RecordsEachLoopbackDatagramOnceAndStopsOnSignal) {
    REQUIRE_TOOL("tshark");
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(signal));
        const std::string prefix = dir_.path(std::string("lo-") + std::to_string(signal));
        CaptureProcess capture(capture_command({"-i", "lo", "-w", prefix}));
        ASSERT_TRUE(capture.wait_until_recording()) << capture.messages();
        ASSERT_TRUE(capture.freeze());
        const std::vector<Bytes> sent = datagrams(20);
        send_through_loopback(sent);
        ASSERT_EQ(capture.stop(signal), 0) << capture.messages();
        EXPECT_NE(capture.messages().find("in 1 file,"), std::string::npos) << capture.messages();

        const std::string file = prefix + "-000000.pcapng";
        const std::vector<Recorded> recorded = read_recorded(file);
        ASSERT_EQ(recorded.size(), sent.size());
        for (std::size_t i = 0; i < sent.size(); ++i) {
            EXPECT_EQ(recorded[i].payload, sent[i]) << "datagram " << i;
            EXPECT_EQ(recorded[i].direction, PCAPNG_DIRECTION_INBOUND) << "datagram " << i;
        }
        EXPECT_EQ(tshark_view(file), expected_tshark_view(recorded));
        EXPECT_EQ(file_length(prefix + "-000001.pcapng"), -1);
    }
}

// With -L both copies are kept, the leaving one first, marked outbound.
TEST_F(CaptureProgram, KeepsBothLoopbackCopiesWithTheirDirections) {
    REQUIRE_TOOL("tshark");
    const std::string prefix = dir_.path("both");
    CaptureProcess capture(capture_command({"-i", "lo", "-w", prefix, "-L"}));
    ASSERT_TRUE(capture.wait_until_recording()) << capture.messages();
    const std::vector<Bytes> sent = datagrams(10);
    send_through_loopback(sent);
    ASSERT_EQ(capture.stop(SIGTERM), 0) << capture.messages();

    const std::string file = prefix + "-000000.pcapng";
    const std::vector<Recorded> recorded = read_recorded(file);
    ASSERT_EQ(recorded.size(), 2 * sent.size());
    for (std::size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(recorded[2 * i].payload, sent[i]);
        EXPECT_EQ(recorded[2 * i].direction, PCAPNG_DIRECTION_OUTBOUND);
        EXPECT_EQ(recorded[2 * i + 1].payload, sent[i]);
        EXPECT_EQ(recorded[2 * i + 1].direction, PCAPNG_DIRECTION_INBOUND);
    }
    EXPECT_EQ(tshark_view(file), expected_tshark_view(recorded));
}

// A file that has reached the limit gets no further packet: the next one goes
// to a new numbered file that reads on its own. -c stops capture by itself.
TEST_F(CaptureProgram, RotatesToNumberedFilesAtTheSizeLimit) {
    REQUIRE_TOOL("tshark");
    const std::int32_t limit = 1000;
    const std::vector<Bytes> sent = datagrams(30);
    const std::string prefix = dir_.path("rotated");
    CaptureProcess capture(capture_command(
        {"-i", "lo", "-w", prefix, "-C", std::to_string(limit), "-c", std::to_string(sent.size())}));
    ASSERT_TRUE(capture.wait_until_recording()) << capture.messages();
    send_through_loopback(sent);
    ASSERT_EQ(capture.stop(), 0) << capture.messages();

    std::vector<Recorded> all;
    std::vector<long long> sizes;
    for (;;) {
        char name[32];
        std::snprintf(name, sizeof name, "-%06zu.pcapng", sizes.size());
        const std::string file = prefix + name;
        const long long size = file_length(file);
        if (size < 0) break;
        sizes.push_back(size);
        SCOPED_TRACE(file);
        const std::vector<Recorded> recorded = read_recorded(file);
        ASSERT_FALSE(recorded.empty());
        EXPECT_EQ(tshark_view(file), expected_tshark_view(recorded));
        // The file without its last packet block (44 bytes and the padded
        // frame) was still below the limit.
        const std::uint32_t last_captured =
            kHeadersLength + static_cast<std::uint32_t>(recorded.back().payload.size());
        const long long last_block = 44 + (last_captured + 3) / 4 * 4;
        EXPECT_LT(size - last_block, limit);
        all.insert(all.end(), recorded.begin(), recorded.end());
    }
    ASSERT_GT(sizes.size(), 2u);
    for (std::size_t i = 0; i + 1 < sizes.size(); ++i)
        EXPECT_GE(sizes[i], limit) << "file " << i;
    EXPECT_NE(capture.messages().find("30 packets in " + std::to_string(sizes.size()) + " files"),
              std::string::npos)
        << capture.messages();
    ASSERT_EQ(all.size(), sent.size());
    for (std::size_t i = 0; i < sent.size(); ++i)
        EXPECT_EQ(all[i].payload, sent[i]) << "datagram " << i;
}

// What goes wrong is said on standard error, with an exit status a script
// can tell apart (sysexits.h).
TEST_F(CaptureProgram, ReportsFailuresWithAMessageAndStatus) {
    struct Case {
        std::vector<std::string> args;
        int status;
        const char *message;
    };
    const Case cases[] = {
        {{"-i", "lo"}, 64, "name the output with -w"},
        {{"-i", "lo", "-w", dir_.path("x"), "-C", "0"}, 64, "-C 0: the file size is a number of bytes"},
        {{"-i", "no-such-if", "-w", dir_.path("x")}, 66, "no interface named no-such-if"},
        {{"-i", "lo", "-w", dir_.path("missing/x")}, 73, "cannot create"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        CaptureProcess capture(capture_command(c.args));
        EXPECT_EQ(capture.stop(), c.status) << capture.messages();
        EXPECT_NE(capture.messages().find(c.message), std::string::npos) << capture.messages();
    }
}

// Without CAP_NET_RAW (dropped from the bounding set when running as root):
// a message that names the capability, and EX_NOPERM.
TEST(CaptureWithoutRights, SaysItNeedsCapNetRaw) {
    std::vector<std::string> command = capture_command({"-i", "lo", "-w", "never-written"});
    if (geteuid() == 0) {
        REQUIRE_TOOL("setpriv");
        command.insert(command.begin(), {"setpriv", "--bounding-set=-net_raw"});
    }
    CaptureProcess capture(command);
    EXPECT_EQ(capture.stop(), 77) << capture.messages();
    EXPECT_NE(capture.messages().find("needs CAP_NET_RAW"), std::string::npos) << capture.messages();
    EXPECT_EQ(file_length("never-written-000000.pcapng"), -1);
}

} // namespace
