// SPDX-License-Identifier: BSD-2-Clause
// The recorder tinypcapng-capture on real traffic. Each test enters a network
// namespace of its own (so it needs root: CAP_SYS_ADMIN for the namespace,
// CAP_NET_RAW for the packet sockets), with its loopback up and a veth pair
// made there; it runs the recorder, sends datagrams through loopback or raw
// Ethernet frames into one end of the pair, and checks what the library's
// reader and tshark find in the files, never the recorder's own account of
// them. Without root the tests skip, except in CI.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_packet.h>
#include <linux/if_tun.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sysexits.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/capture_builder.h"
#include "support/network_namespace.h"
#include "support/peer_tools.h"
#include "support/test_support.h"
#include "tinypcapng.h"

extern char **environ;

using namespace test_support;

namespace {

std::uint32_t le32_at(const Bytes &b, std::size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// Where a file's blocks end but the statistics blocks (type 5) that close it.
long long length_without_statistics(const std::string &path) {
    const Bytes file = read_file(path);
    std::size_t at = 0, end = 0;
    while (file.size() - at >= 12) {
        const std::uint32_t length = le32_at(file, at + 4);
        if (length < 12 || length > file.size() - at) break;
        if (le32_at(file, at) != 5) end = at + length;
        at += length;
    }
    return static_cast<long long>(end);
}

constexpr std::uint16_t kPort = 9999;
constexpr std::uint32_t kHeadersLength = 14 + 20 + 8; // Ethernet, IPv4 without options, UDP
constexpr std::uint32_t kLinkTypeEthernet = 1;
constexpr std::uint16_t kOtherEtherType = 0x88b6;
// `tcpdump -ddd 'ether proto 0x88b5'`
constexpr const char *kTestEtherTypeFilter = "4\n40 0 0 12\n21 0 1 34997\n6 0 0 262144\n6 0 0 0\n";
// What the summary says of the kernel's drops when there were none: the
// emulator does not pass PACKET_STATISTICS on, so under it they are unknown.
constexpr const char *kNoDrops = running_under_emulation() ? "drops unknown" : "0 dropped by the kernel";

// The command line running the recorder with args (through the emulator of a
// cross build).
std::vector<std::string> capture_command(const std::vector<std::string> &args) {
    return program_command(TINYPCAPNG_PROGRAM_LAUNCHER, TINYPCAPNG_CAPTURE_PATH, args);
}

// Where a program's standard streams go, other than the usual: standard
// output to /dev/null, standard error to a pipe the test reads.
struct Streams {
    bool pipe_stdout = false; // a pipe the test reads, stdout_fd()
    int stdout_fd = -1;       // a descriptor of the test's
    int stderr_fd = -1;       // a descriptor of the test's (a terminal) instead of the pipe
    bool close_stdin = false, close_stdout = false, close_stderr = false; // started with them closed
};

// A running program, its standard error read through a pipe; its standard
// output goes to a pipe too when asked (stdout_fd()), else to /dev/null.
class CaptureProcess {
  public:
    explicit CaptureProcess(std::vector<std::string> args, bool pipe_stdout = false)
        : CaptureProcess(std::move(args), Streams{pipe_stdout}) {}
    CaptureProcess(std::vector<std::string> args, const Streams &streams) {
        const bool pipe_stdout = streams.pipe_stdout;
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        int err_fds[2], out_fds[2] = {-1, -1};
        if (pipe(err_fds) != 0 || (pipe_stdout && pipe(out_fds) != 0)) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (streams.close_stderr)
            posix_spawn_file_actions_addclose(&actions, STDERR_FILENO);
        else if (streams.stderr_fd >= 0)
            posix_spawn_file_actions_adddup2(&actions, streams.stderr_fd, STDERR_FILENO);
        else
            posix_spawn_file_actions_adddup2(&actions, err_fds[1], STDERR_FILENO);
        if (streams.close_stdout)
            posix_spawn_file_actions_addclose(&actions, STDOUT_FILENO);
        else if (streams.stdout_fd >= 0)
            posix_spawn_file_actions_adddup2(&actions, streams.stdout_fd, STDOUT_FILENO);
        else if (pipe_stdout)
            posix_spawn_file_actions_adddup2(&actions, out_fds[1], STDOUT_FILENO);
        else
            posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        if (streams.close_stdin) posix_spawn_file_actions_addclose(&actions, STDIN_FILENO);
        for (int fd : {err_fds[0], err_fds[1], out_fds[0], out_fds[1]})
            if (fd >= 0) posix_spawn_file_actions_addclose(&actions, fd);
        if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(err_fds[1]);
        if (out_fds[1] >= 0) close(out_fds[1]);
        stderr_fd_ = err_fds[0];
        stdout_fd_ = out_fds[0];
    }
    ~CaptureProcess() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (stderr_fd_ >= 0) close(stderr_fd_);
        close_stdout();
    }
    CaptureProcess(const CaptureProcess &) = delete;
    CaptureProcess &operator=(const CaptureProcess &) = delete;

    pid_t pid() const { return pid_; }
    // The recorder's guardian, its one child (0 when it has none).
    pid_t child() const {
        std::ifstream children("/proc/" + std::to_string(pid_) + "/task/" + std::to_string(pid_) + "/children");
        pid_t child = 0;
        children >> child;
        return child;
    }
    int stdout_fd() const { return stdout_fd_; }
    void close_stdout() {
        if (stdout_fd_ >= 0) close(stdout_fd_);
        stdout_fd_ = -1;
    }

    // Waits until the recorder says it is recording (true), or has exited.
    bool wait_until_recording() { return wait_for_message("tinypcapng-capture: recording"); }
    // Waits until the recorder has said text (true), has exited, or has not
    // said it within 30 s: a message that never comes fails the test with
    // what was said instead of hanging it until ctest's timeout.
    bool wait_for_message(const std::string &text) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (messages_.find(text) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd ready = {stderr_fd_, POLLIN, 0};
            if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) == 0) return false;
            if (!read_more()) return false;
        }
        return true;
    }

    // Stops the process (SIGSTOP) until stop() is called, so that whatever
    // reaches its sockets meanwhile stays queued there.
    bool freeze() {
        int status = 0;
        frozen_ = pid_ > 0 && kill(pid_, SIGSTOP) == 0 && waitpid(pid_, &status, WUNTRACED) == pid_ &&
                  WIFSTOPPED(status);
        return frozen_;
    }

    // Sends signal (none: waits for the program to stop by itself), resumes a
    // frozen process so that it meets the signal, and returns the exit
    // status, or -1 when it did not exit normally.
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
    int stdout_fd_ = -1;
    std::string messages_;
};

void sleep_ms(long ms) {
    const timespec wait = {ms / 1000, ms % 1000 * 1000000};
    nanosleep(&wait, nullptr);
}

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

// Sends frames out of an interface through a packet socket: the interface
// shows them leaving, its veth peer arriving.
void send_frames(const std::string &interface, std::uint32_t first, std::uint32_t count, std::size_t length = 60,
                 std::uint16_t ether_type = kTestEtherType) {
    std::vector<Bytes> frames;
    for (std::uint32_t i = first; i < first + count; ++i)
        frames.push_back(test_frame(i, length, ether_type));
    test_support::send_frames(interface, frames);
}

// The number a test frame carries, or nothing for other packets.
std::optional<std::uint32_t> frame_number(const Delivered &packet) {
    const Bytes &d = packet.data;
    if (d.size() < 18 || d[12] != (kTestEtherType >> 8) || d[13] != (kTestEtherType & 0xff)) return {};
    return static_cast<std::uint32_t>(d[14]) << 24 | d[15] << 16 | d[16] << 8 | d[17];
}

// Every packet of a file as the library reads it; the read must succeed.
std::vector<Delivered> read_packets(const std::string &path) {
    std::vector<Delivered> packets;
    EXPECT_EQ(pcapng_file_read(path.c_str(), collect_packet, &packets), 0) << path;
    return packets;
}

// The test frames of a file, as "interface direction number" lines.
std::vector<std::string> recorded_frames(const std::string &path) {
    std::vector<std::string> lines;
    for (const Delivered &p : read_packets(path)) {
        EXPECT_EQ(p.link_type, kLinkTypeEthernet);
        if (auto number = frame_number(p))
            lines.push_back(p.interface_name.value_or("?") + " " + std::to_string(p.flags & 3) + " " +
                            std::to_string(*number));
    }
    return lines;
}

// The same as tshark reads the file; tshark must read it without complaint.
std::vector<std::string> tshark_frames(const std::string &path) {
    int status = -1;
    const std::string err_path = path + ".tshark-errors";
    const std::string out =
        run_command("tshark -r '" + path + "' -Y 'eth.type == 0x88b5' -T fields -E separator=' ' "
                    "-e frame.interface_name -e frame.packet_flags_direction -e data.data 2>'" + err_path + "'",
                    &status);
    EXPECT_EQ(status, 0) << path;
    // Nothing on standard error but tshark's warning about running as root.
    const Bytes err_bytes = read_file(err_path);
    std::string err(err_bytes.begin(), err_bytes.end());
    if (err.rfind("Running as user \"root\"", 0) == 0) err.erase(0, err.find('\n') + 1);
    EXPECT_EQ(err, "") << path;
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string name, direction, data; in >> name >> direction >> data;)
        lines.push_back(name + " " + std::to_string(std::stoul(direction, nullptr, 16)) + " " +
                        std::to_string(std::stoul(data.substr(0, 8), nullptr, 16)));
    return lines;
}

// The test frames a file holds, checked to read the same with the library
// and with tshark.
std::vector<std::string> frames_in(const std::string &path) {
    const std::vector<std::string> ours = recorded_frames(path);
    EXPECT_EQ(tshark_frames(path), ours) << path;
    return ours;
}

std::vector<std::string> expected_frames(const std::string &interface, std::uint32_t direction,
                                         std::uint32_t first, std::uint32_t count) {
    std::vector<std::string> lines;
    for (std::uint32_t i = first; i < first + count; ++i)
        lines.push_back(interface + " " + std::to_string(direction) + " " + std::to_string(i));
    return lines;
}

// Waits until a file holds count test frames (it is flushed when the
// recorder is idle), at most about five seconds.
bool wait_for_frames(const std::string &path, std::size_t count) {
    for (int i = 0; i < 100; ++i) {
        std::vector<Delivered> packets;
        pcapng_file_read(path.c_str(), collect_packet, &packets);
        if (static_cast<std::size_t>(std::count_if(packets.begin(), packets.end(), [](const Delivered &p) {
                return frame_number(p).has_value();
            })) >= count)
            return true;
        sleep_ms(50);
    }
    return false;
}

// The test's datagrams on loopback: "direction payload-length" lines.
std::vector<std::string> loopback_datagrams(const std::string &path) {
    std::vector<std::string> lines;
    for (const Delivered &p : read_packets(path)) {
        EXPECT_EQ(p.interface_name, std::optional<std::string>("lo"));
        const Bytes &d = p.data;
        if (d.size() < kHeadersLength || d[12] != 0x08 || d[13] != 0x00 || d[23] != 17 ||
            (d[36] << 8 | d[37]) != kPort)
            continue;
        lines.push_back(std::to_string(p.flags & 3) + " " + std::string(d.begin() + kHeadersLength, d.end()));
    }
    return lines;
}

// Where each block of a capture ends, walking the lengths; the walk must
// reach the end of the bytes exactly.
std::vector<long long> block_ends_of(const Bytes &file) {
    std::vector<long long> ends;
    std::size_t at = 0;
    while (file.size() - at >= 12) {
        const std::uint32_t length = file[at + 4] | file[at + 5] << 8 | file[at + 6] << 16 |
                                     static_cast<std::uint32_t>(file[at + 7]) << 24;
        if (length < 12 || length % 4 != 0 || length > file.size() - at) break;
        at += length;
        ends.push_back(static_cast<long long>(at));
    }
    EXPECT_EQ(at, file.size()) << "the last block is cut short";
    return ends;
}

std::string numbered(const std::string &prefix, unsigned number) {
    char name[32];
    std::snprintf(name, sizeof name, "-%06u.pcapng", number);
    return prefix + name;
}

// The files of a directory, sorted by name.
std::vector<std::string> files_in(const std::string &dir, const std::string &prefix) {
    std::vector<std::string> names;
    const std::string listing = run_command("ls '" + dir + "'");
    std::istringstream in(listing);
    for (std::string name; in >> name;)
        if (name.rfind(prefix, 0) == 0) names.push_back(name);
    return names;
}

// A line of /proc/PID/status ("CapEff:\t0000000000000000" -> the value).
std::string proc_status(pid_t pid, const std::string &key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key + ":", 0) == 0) {
            std::string value = line.substr(key.size() + 1);
            value.erase(0, value.find_first_not_of(" \t"));
            return value;
        }
    return "";
}

// The sockets a process holds ("socket:[INODE]").
std::set<std::string> sockets_of(pid_t pid) {
    std::set<std::string> sockets;
    std::istringstream fds(run_command("ls /proc/" + std::to_string(pid) + "/fd"));
    for (std::string fd; fds >> fd;) {
        char target[64] = "";
        const std::string link = "/proc/" + std::to_string(pid) + "/fd/" + fd;
        if (readlink(link.c_str(), target, sizeof target - 1) > 0 && std::strncmp(target, "socket:", 7) == 0)
            sockets.insert(target);
    }
    return sockets;
}

// The interface's flags (IFF_*) in this network namespace.
unsigned interface_flags(const std::string &interface) {
    const int sock = socket(AF_INET, SOCK_DGRAM, 0);
    ifreq request{};
    std::snprintf(request.ifr_name, sizeof request.ifr_name, "%s", interface.c_str());
    const int rc = ioctl(sock, SIOCGIFFLAGS, &request);
    close(sock);
    return rc == 0 ? static_cast<unsigned short>(request.ifr_flags) : 0;
}

// How many times the interface has been put into promiscuous mode (packet
// sockets do not show in its flags).
int promiscuity(const std::string &interface) {
    const std::string details = run_command("ip -d link show " + interface);
    const std::size_t at = details.find("promiscuity ");
    return at == std::string::npos ? -1 : std::atoi(details.c_str() + at + 12);
}

class CaptureProgram : public testing::Test {
  protected:
    void SetUp() override {
        if (geteuid() != 0) {
            if (running_in_ci()) FAIL() << "the capture tests need root";
            GTEST_SKIP() << "the capture tests need root (a network namespace and CAP_NET_RAW)";
        }
        REQUIRE_TOOL("tshark");
        REQUIRE_TOOL("ip");
        // Loopback up and no IPv6 on the interfaces made there: no neighbour
        // discovery or multicast reports among the test's frames.
        ASSERT_NO_FATAL_FAILURE(enter_network_namespace());
        // Names of this process's own: the namespace is private, the PID
        // tells them apart in messages.
        a_ = interface_name("tpa");
        b_ = interface_name("tpb");
        ASSERT_NO_FATAL_FAILURE(add_veth_pair(a_, b_));
    }
    // Frames sent on a_ arrive on b_: inbound there, one copy each.
    void send(std::uint32_t first, std::uint32_t count, std::size_t length = 60) {
        send_frames(a_, first, count, length);
    }

    void TearDown() override {
        if (!small_disk_.empty()) umount2(small_disk_.c_str(), MNT_DETACH);
    }
    // A 64 KiB disk at mount_point, unmounted when the test ends.
    void mount_small_disk(const std::string &mount_point) {
        ASSERT_EQ(mkdir(mount_point.c_str(), 0700), 0);
        const int error = test_support::mount_small_disk(mount_point);
        ASSERT_EQ(error, 0) << "cannot mount a small tmpfs: " << std::strerror(error);
        small_disk_ = mount_point;
    }

    ScratchDir dir_;
    std::string a_, b_;
    std::string small_disk_;
};

// Each datagram once, inbound: loopback shows every packet twice, and the
// leaving copy is dropped. Each stop signal ends the recording cleanly (a
// hangup too, as dumpcap takes it), and the packets still queued when the
// signal comes are written: the recorder is frozen while they are sent, so
// all of them are. -w NAME without rotation writes NAME and nothing else.
TEST_F(CaptureProgram, RecordsEachLoopbackDatagramOnceAndStopsOnSignal) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        const std::string file = dir_.path("lo-" + std::to_string(signal) + ".pcapng");
        CaptureProcess capture(capture_command({"-i", "lo", "-w", file}));
        ASSERT_TRUE(capture.wait_until_recording()) << capture.messages();
        ASSERT_TRUE(capture.freeze());
        const std::vector<Bytes> sent = datagrams(20);
        send_through_loopback(sent);
        ASSERT_EQ(capture.stop(signal), 0) << capture.messages();
        EXPECT_NE(capture.messages().find("20 packets in 1 file,"), std::string::npos) << capture.messages();

        std::vector<std::string> expected;
        for (const Bytes &d : sent)
            expected.push_back("1 " + std::string(d.begin(), d.end()));
        EXPECT_EQ(loopback_datagrams(file), expected);
        EXPECT_EQ(files_in(dir_.dir(), "lo-" + std::to_string(signal) + "."),
                  std::vector<std::string>{"lo-" + std::to_string(signal) + ".pcapng"});
    }
}

// With -L both copies are kept, the leaving one first, marked outbound.
TEST_F(CaptureProgram, KeepsBothLoopbackCopiesWithTheirDirections) {
    const std::string file = dir_.path("both.pcapng");
    CaptureProcess capture(capture_command({"-i", "lo", "-w", file, "-L"}));
    ASSERT_TRUE(capture.wait_until_recording()) << capture.messages();
    const std::vector<Bytes> sent = datagrams(10);
    send_through_loopback(sent);
    ASSERT_EQ(capture.stop(SIGTERM), 0) << capture.messages();
    std::vector<std::string> expected;
    for (const Bytes &d : sent) {
        expected.push_back("2 " + std::string(d.begin(), d.end()));
        expected.push_back("1 " + std::string(d.begin(), d.end()));
    }
    EXPECT_EQ(loopback_datagrams(file), expected);
}

// Two -i into one file: an interface block each, in the order given, and
// every frame twice, leaving one end and arriving at the other.
TEST_F(CaptureProgram, RecordsSeveralInterfacesIntoOneFile) {
    const std::string file = dir_.path("two.pcapng");
    CaptureProcess capture(capture_command({"-i", b_, "-i", a_, "-w", file}));
    ASSERT_TRUE(capture.wait_until_recording()) << capture.messages();
    send(0, 5);
    ASSERT_TRUE(wait_for_frames(file, 10));
    ASSERT_EQ(capture.stop(SIGINT), 0) << capture.messages();

    std::vector<std::string> frames = frames_in(file);
    std::sort(frames.begin(), frames.end());
    std::vector<std::string> expected = expected_frames(a_, PCAPNG_DIRECTION_OUTBOUND, 0, 5);
    const std::vector<std::string> arriving = expected_frames(b_, PCAPNG_DIRECTION_INBOUND, 0, 5);
    expected.insert(expected.end(), arriving.begin(), arriving.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(frames, expected);
    // The interface blocks in -i order: the frames leaving a_ are on the second.
    int status = -1;
    EXPECT_EQ(run_command("tshark -r '" + file + "' -T fields -e frame.interface_id "
                          "-Y 'eth.type == 0x88b5 && frame.interface_name == \"" + a_ + "\"' 2>/dev/null | sort -u",
                          &status),
              "1\n");
}

// -i any: every interface under an interface block of its own, added when it
// first shows a packet, those made after the start included. Sixteen
// interfaces carry traffic, more than the ten the reader takes per section,
// so with rotation an eleventh starts a second file (without, a section),
// and both readers read all of them.
TEST_F(CaptureProgram, RecordsEveryInterfaceWithAny) {
    const std::string prefix = dir_.path("any");
    CaptureProcess capture(capture_command({"-i", "any", "-w", prefix, "-C", "2000"}));
    ASSERT_TRUE(capture.wait_until_recording()) << capture.messages();
    std::vector<std::string> expected;
    std::vector<std::pair<std::string, std::string>> pairs = {{a_, b_}};
    for (int i = 0; i < 7; ++i) {
        const std::string id = std::to_string(getpid() % 100000) + "n" + std::to_string(i);
        pairs.push_back({"tq" + id, "tr" + id});
        ASSERT_NO_FATAL_FAILURE(add_veth_pair(pairs.back().first, pairs.back().second));
    }
    std::uint32_t number = 0;
    for (const auto &[out, in] : pairs) {
        send_frames(out, number, 1);
        expected.push_back(out + " 2 " + std::to_string(number));
        expected.push_back(in + " 1 " + std::to_string(number));
        ++number;
    }
    // Both files are flushed once the recorder is idle.
    for (int i = 0; i < 100; ++i) {
        std::vector<Delivered> packets;
        for (unsigned file = 0; file < 2; ++file)
            pcapng_file_read(numbered(prefix, file).c_str(), collect_packet, &packets);
        if (static_cast<std::size_t>(std::count_if(packets.begin(), packets.end(), [](const Delivered &p) {
                return frame_number(p).has_value();
            })) >= expected.size())
            break;
        sleep_ms(50);
    }
    ASSERT_EQ(capture.stop(SIGINT), 0) << capture.messages();

    std::vector<std::string> frames;
    unsigned files = 0;
    for (; file_length(numbered(prefix, files)) >= 0; ++files) {
        const std::vector<std::string> in_file = frames_in(numbered(prefix, files));
        frames.insert(frames.end(), in_file.begin(), in_file.end());
    }
    EXPECT_EQ(files, 2u);
    std::sort(frames.begin(), frames.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(frames, expected);
}

// -w -: one stream on standard output that reads like a file; the reader
// quitting ends the recording with status 0 and its summary.
TEST_F(CaptureProgram, WritesToStandardOutputUntilTheReaderQuits) {
    CaptureProcess capture(capture_command({"-i", b_, "-w", "-"}), true);
    ASSERT_TRUE(capture.wait_until_recording()) << capture.messages();
    send(0, 5);
    Bytes stream;
    for (int i = 0; i < 100; ++i) {
        // The stream is flushed when the recorder is idle: read until all
        // five frames are in.
        std::uint8_t chunk[4096];
        pollfd ready = {capture.stdout_fd(), POLLIN, 0};
        if (poll(&ready, 1, 100) > 0) {
            const ssize_t n = read(capture.stdout_fd(), chunk, sizeof chunk);
            ASSERT_GT(n, 0);
            stream.insert(stream.end(), chunk, chunk + n);
        }
        write_file(dir_.path("stream.pcapng"), stream);
        if (recorded_frames(dir_.path("stream.pcapng")).size() == 5) break;
    }
    EXPECT_EQ(frames_in(dir_.path("stream.pcapng")), expected_frames(b_, PCAPNG_DIRECTION_INBOUND, 0, 5));
    capture.close_stdout();
    send(5, 3);
    EXPECT_EQ(capture.stop(), 0) << capture.messages();
    EXPECT_NE(capture.messages().find("the reader of standard output has quit"), std::string::npos)
        << capture.messages();
    EXPECT_NE(capture.messages().find(" packets to standard output, "), std::string::npos) << capture.messages();
}

// Rotation by size and the ring buffer: -C 1k (1024 bytes) puts each frame
// of 1100 bytes in a file of its own and leaves no file without one; -W keeps
// the newest files, whose six-digit numbers sort past 999, and the summary
// counts those it removed apart; -a files:N stops the recording by itself.
TEST_F(CaptureProgram, RotatesBySizeKeepsTheLastFilesAndStopsAfterFiles) {
    struct Case {
        const char *name;
        std::vector<std::string> args;
        std::uint32_t sent;
        std::vector<unsigned> files; // the numbers of the files left
        std::uint32_t first_frame;   // in the first file left
        std::string summary;
    };
    const Case cases[] = {
        {"C1", {"-C", "1k", "-c", "5"}, 5, {0, 1, 2, 3, 4}, 0, "5 packets in 5 files, "},
        {"ring", {"-C", "1k", "-W", "3", "-c", "1005"}, 1005, {1002, 1003, 1004}, 1002,
         std::string("3 packets in 3 files, ") + kNoDrops +
             "; 1002 more in 1002 files removed by the ring (-W)\n"},
        {"files", {"-C", "1K", "-a", "files:2"}, 5, {0, 1}, 0, "2 packets in 2 files, "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string prefix = dir_.path(c.name);
        std::vector<std::string> args = {"-i", b_, "-w", prefix};
        args.insert(args.end(), c.args.begin(), c.args.end());
        CaptureProcess capture(capture_command(args));
        ASSERT_TRUE(capture.wait_until_recording()) << capture.messages();
        send(0, c.sent, 1100);
        ASSERT_EQ(capture.stop(), 0) << capture.messages(); // stops by itself
        EXPECT_NE(capture.messages().find(c.summary), std::string::npos) << capture.messages();
        std::vector<std::string> expected_names;
        for (unsigned number : c.files)
            expected_names.push_back(numbered(c.name, number));
        EXPECT_EQ(files_in(dir_.dir(), c.name), expected_names);
        for (std::size_t i = 0; i < c.files.size(); ++i)
            EXPECT_EQ(frames_in(numbered(prefix, c.files[i])),
                      expected_frames(b_, PCAPNG_DIRECTION_INBOUND, c.first_frame + static_cast<std::uint32_t>(i), 1));
    }
}

// A file that has reached -C gets no further packet: the next one starts a
// new file that reads on its own, and each but the last has reached -C, in
// tcpdump's units: -C 1 is a million bytes (as tcpdump's -C), -C 1k 1024.
TEST_F(CaptureProgram, StartsTheNextFileOnceOneHasReachedTheSize) {
    struct Case {
        const char *size;
        long long limit;
        std::uint32_t frames, length;
    };
    for (const Case &c : {Case{"1k", 1024, 30, 100}, Case{"1", 1000000, 1900, 1400}}) {
        SCOPED_TRACE(c.size);
        const std::string prefix = dir_.path(std::string("rotated") + c.size);
        CaptureProcess capture(
            capture_command({"-i", b_, "-w", prefix, "-C", c.size, "-c", std::to_string(c.frames)}));
        ASSERT_TRUE(capture.wait_until_recording()) << capture.messages();
        send(0, c.frames, c.length);
        ASSERT_EQ(capture.stop(), 0) << capture.messages();
        std::vector<std::string> all;
        unsigned files = 0;
        for (; file_length(numbered(prefix, files)) >= 0; ++files) {
            const std::string file = numbered(prefix, files);
            const std::vector<std::string> frames = frames_in(file);
            ASSERT_FALSE(frames.empty()) << file;
            // Without its last packet block (32 + the frame + 12 bytes) the
            // file was below the limit.
            // The statistics blocks at its end come after the size check.
            EXPECT_LT(length_without_statistics(file) - (32 + c.length + 12), c.limit) << file;
            if (file_length(numbered(prefix, files + 1)) >= 0) {
                EXPECT_GE(length_without_statistics(file), c.limit) << file;
            }
            all.insert(all.end(), frames.begin(), frames.end());
        }
        EXPECT_GT(files, 2u);
        EXPECT_EQ(all, expected_frames(b_, PCAPNG_DIRECTION_INBOUND, 0, c.frames));
        EXPECT_NE(capture.messages().find(std::to_string(c.frames) + " packets in " + std::to_string(files) +
                                          " files"),
                  std::string::npos)
            << capture.messages();
    }
}

// A busy recorder writes its file in stream buffers of 256 KiB, not per
// packet or per batch: the write() calls, as strace counts them, stay within
// one per 128 KiB of file. And each ends at the end of a block, so that a
// kill between any two leaves whole blocks.
TEST_F(CaptureProgram, WritesItsFileInFewLargeWrites) {
    if (running_under_emulation()) GTEST_SKIP() << "strace does not trace through the emulator";
    REQUIRE_TOOL("strace");
    const std::string file = dir_.path("busy.pcapng");
    const std::string trace = dir_.path("busy.strace");
    std::vector<std::string> command = capture_command({"-i", b_, "-w", file});
    // LeakSanitizer (in a sanitizer build) cannot work under a tracer.
    const char *asan_options = std::getenv("ASAN_OPTIONS");
    command.insert(command.begin(), {"env", std::string("ASAN_OPTIONS=") + (asan_options ? asan_options : "") +
                                                ":detect_leaks=0",
                                     "strace", "-f", "-y", "-e", "trace=write", "-o", trace});
    CaptureProcess capture(command);
    ASSERT_TRUE(capture.wait_until_recording()) << capture.messages();
    send(0, 20000, 1000);
    ASSERT_TRUE(wait_for_frames(file, 1));
    // The stop goes to the recorder, strace's child; strace ends with it.
    std::ifstream children("/proc/" + std::to_string(capture.pid()) + "/task/" + std::to_string(capture.pid()) +
                           "/children");
    pid_t recorder = 0;
    children >> recorder;
    ASSERT_GT(recorder, 0);
    ASSERT_EQ(kill(recorder, SIGINT), 0);
    ASSERT_EQ(capture.stop(), 0) << capture.messages();
    EXPECT_NE(capture.messages().find(" packets in 1 file, "), std::string::npos) << capture.messages();
    const long long size = file_length(file);
    ASSERT_GT(size, 4 << 20); // most of the 20 MB, whatever the ring dropped
    std::ifstream in(trace);
    long long writes = 0;
    std::vector<long long> write_ends;
    for (std::string line; std::getline(in, line);) {
        if (line.find("write(") == std::string::npos || line.find(file + ">") == std::string::npos) continue;
        ++writes;
        const std::size_t result = line.rfind(" = ");
        ASSERT_NE(result, std::string::npos) << line;
        write_ends.push_back((write_ends.empty() ? 0 : write_ends.back()) + std::stoll(line.substr(result + 3)));
    }
    EXPECT_GT(writes, 0);
    EXPECT_LE(writes, size / (128 << 10) + 2) << size << " bytes";
    const std::vector<long long> ends = block_ends_of(read_file(file));
    ASSERT_FALSE(write_ends.empty());
    EXPECT_EQ(write_ends.back(), size);
    for (long long end : write_ends)
        EXPECT_TRUE(std::binary_search(ends.begin(), ends.end(), end)) << "a write ends at byte " << end;
}

// -G: a packet after the period goes into a new file; -a duration:1 stops
// the recording by itself.
TEST_F(CaptureProgram, RotatesByTimeAndStopsAfterADuration) {
    const std::string prefix = dir_.path("timed");
    CaptureProcess capture(capture_command({"-i", b_, "-w", prefix, "-G", "1", "-a", "duration:3"}));
    ASSERT_TRUE(capture.wait_until_recording()) << capture.messages();
    send(0, 1);
    ASSERT_TRUE(wait_for_frames(numbered(prefix, 0), 1));
    sleep_ms(1100);
    send(1, 1);
    EXPECT_EQ(capture.stop(), 0) << capture.messages(); // at the duration
    EXPECT_EQ(frames_in(numbered(prefix, 0)), expected_frames(b_, PCAPNG_DIRECTION_INBOUND, 0, 1));
    EXPECT_EQ(frames_in(numbered(prefix, 1)), expected_frames(b_, PCAPNG_DIRECTION_INBOUND, 1, 1));
    EXPECT_EQ(file_length(numbered(prefix, 2)), -1);
}

// -G with a -w holding % conversions, side by side with tcpdump's -G: both
// name each file by strftime of the local time (TZ given, 5:30 east of
// UTC) its period started; the first file is the start's, and each packet
// goes into the file of its period.
TEST_F(CaptureProgram, NamesTheFilesOfGAsTcpdumpDoes) {
    REQUIRE_TOOL("tcpdump");
    const std::string ours_dir = dir_.path("ours"), theirs_dir = dir_.path("theirs");
    ASSERT_EQ(mkdir(ours_dir.c_str(), 0777), 0);
    ASSERT_EQ(mkdir(theirs_dir.c_str(), 0777), 0);
    const char *const old_tz = std::getenv("TZ");
    const std::string saved_tz = old_tz != nullptr ? old_tz : "";
    setenv("TZ", "Asia/Kolkata", 1);
    tzset();
    auto expanded = [](time_t t, const char *format) {
        tm local{};
        localtime_r(&t, &local);
        char name[64];
        std::strftime(name, sizeof name, format, &local);
        return std::string(name);
    };
    const time_t before = time(nullptr);
    CaptureProcess ours(capture_command({"-i", b_, "-G", "1", "-w", ours_dir + "/f-%Y%m%d%H%M%S.pcapng"}));
    CaptureProcess theirs({"tcpdump", "-i", b_, "-G", "1", "-Z", "root", "-U", "--immediate-mode", "-w",
                           theirs_dir + "/f-%Y%m%d%H%M%S.pcapng"});
    ASSERT_TRUE(ours.wait_until_recording()) << ours.messages();
    ASSERT_TRUE(theirs.wait_for_message("listening on")) << theirs.messages();
    const time_t started = time(nullptr);
    send(0, 1);
    ASSERT_EQ(files_in(ours_dir, "f-").size(), 1u);
    ASSERT_TRUE(wait_for_frames(ours_dir + "/" + files_in(ours_dir, "f-")[0], 1));
    sleep_ms(1300);
    send(1, 1);
    sleep_ms(300);
    const time_t after = time(nullptr);
    EXPECT_EQ(ours.stop(SIGINT), 0) << ours.messages();
    theirs.stop(SIGINT);
    // The names each may have made: any second of the run, in that zone.
    std::set<std::string> possible;
    for (time_t t = before; t <= after; ++t)
        possible.insert(expanded(t, "f-%Y%m%d%H%M%S.pcapng"));
    const std::string at_start = expanded(started, "f-%Y%m%d%H%M%S.pcapng");
    if (old_tz != nullptr)
        setenv("TZ", saved_tz.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
    const std::vector<std::string> our_files = files_in(ours_dir, "f-");
    const std::vector<std::string> their_files = files_in(theirs_dir, "f-");
    ASSERT_EQ(our_files.size(), 2u);
    ASSERT_GE(their_files.size(), 2u);
    for (const std::vector<std::string> *files : {&our_files, &their_files})
        for (const std::string &name : *files)
            EXPECT_EQ(possible.count(name), 1u) << name << " is no local time of the run";
    // The first file is named for the start, before the first packet came.
    EXPECT_LE(our_files[0], at_start);
    EXPECT_LE(their_files[0], at_start);
    EXPECT_EQ(frames_in(ours_dir + "/" + our_files[0]), expected_frames(b_, PCAPNG_DIRECTION_INBOUND, 0, 1));
    EXPECT_EQ(frames_in(ours_dir + "/" + our_files[1]), expected_frames(b_, PCAPNG_DIRECTION_INBOUND, 1, 1));
}

// A classic BPF program from -f or -F (tcpdump -ddd text) is attached: only
// the frames it takes are recorded.
TEST_F(CaptureProgram, AttachesTheCaptureFilter) {
    const std::string program_file = dir_.path("filter.bpf");
    const std::string text = kTestEtherTypeFilter;
    write_file(program_file, Bytes(text.begin(), text.end()));
    std::string commas = text;
    std::replace(commas.begin(), commas.end(), '\n', ',');
    for (const std::vector<std::string> &filter :
         {std::vector<std::string>{"-f", commas}, std::vector<std::string>{"-F", program_file}}) {
        SCOPED_TRACE(filter[0]);
        const std::string file = dir_.path("filtered" + filter[0] + ".pcapng");
        std::vector<std::string> args = {"-i", b_, "-w", file, "-c", "3"};
        args.insert(args.end(), filter.begin(), filter.end());
        CaptureProcess capture(capture_command(args));
        ASSERT_TRUE(capture.wait_until_recording()) << capture.messages();
        for (std::uint32_t i = 0; i < 3; ++i) {
            send_frames(a_, 100 + i, 1, 60, kOtherEtherType);
            send_frames(a_, i, 1);
        }
        ASSERT_EQ(capture.stop(), 0) << capture.messages();
        const std::vector<Delivered> packets = read_packets(file);
        EXPECT_EQ(packets.size(), 3u); // nothing else: no other ether type, no IPv6 chatter
        EXPECT_EQ(frames_in(file), expected_frames(b_, PCAPNG_DIRECTION_INBOUND, 0, 3));
    }
}

// libpcap, as the recorder under test loads it: a statically linked one (the
// musl programs given by path, tests/CMakeLists.txt) loads no library, so a
// test of filter expressions skips there; the dynamic builds' suites run it.
#define REQUIRE_RECORDER_LIBPCAP()                                                                     \
    do {                                                                                               \
        if (TINYPCAPNG_PROGRAMS_STATIC) GTEST_SKIP() << "the recorder under test is static: no libpcap"; \
        REQUIRE_LIBPCAP(libpcap_loads());                                                              \
    } while (0)

// A UDP datagram over IPv4 to port, carrying number: as a tun device takes
// it, or (ethernet) in a broadcast Ethernet frame.
Bytes udp_to(std::uint16_t port, std::uint8_t number, bool ethernet) {
    const Bytes packet = ipv4_udp_packet(0x0a090002, 0x0a090001, port, {number, 1, 2, 3});
    if (!ethernet) return packet;
    Bytes frame = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x02, 0, 0, 0, 0, 1, 0x08, 0x00};
    frame.insert(frame.end(), packet.begin(), packet.end());
    return frame;
}

// The datagrams above in a file, as "interface link-type port number"
// lines, from the library's reader; tshark must find the same ports.
std::multiset<std::string> udp_in(const std::string &path) {
    std::multiset<std::string> lines;
    std::multiset<std::string> ports;
    for (const Delivered &p : read_packets(path)) {
        const std::size_t ip = p.link_type == 101 ? 0 : 14;
        const Bytes &d = p.data;
        if (d.size() < ip + 32 || d[ip] != 0x45 || d[ip + 9] != 17) continue;
        const unsigned port = d[ip + 22] << 8 | d[ip + 23];
        lines.insert(p.interface_name.value_or("?") + " " + std::to_string(p.link_type) + " " +
                     std::to_string(port) + " " + std::to_string(d[ip + 28]));
        ports.insert(p.interface_name.value_or("?") + " " + std::to_string(port));
    }
    int status = -1;
    const std::string out = run_command("tshark -r '" + path + "' -Y udp -T fields -E separator=' ' "
                                        "-e frame.interface_name -e udp.dstport 2>/dev/null", &status);
    EXPECT_EQ(status, 0);
    std::multiset<std::string> theirs;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) theirs.insert(line);
    EXPECT_EQ(theirs, ports) << path;
    return lines;
}

// An expression is compiled for each interface's own link type: with -i any
// over a veth pair (Ethernet) and a tun device (raw IP), and with the two
// named; each file holds the datagrams to port 9 of every interface and no
// other. A -ddd program, compiled for Ethernet, filters Ethernet devices
// under -i any and, said on standard error, records nothing of the tun
// device; named together with it, it is refused.
TEST_F(CaptureProgram, FiltersEachInterfaceByTheExpressionCompiledForItsLinkType) {
    REQUIRE_TOOL("tcpdump");
    REQUIRE_RECORDER_LIBPCAP();
    const std::string tun = "tpt" + std::to_string(getpid() % 100000);
    const int tun_fd = open_tun(tun);
    ASSERT_GE(tun_fd, 0) << std::strerror(errno);
    const std::string ddd = tcpdump_program(dir_.dir(), kLinkTypeEthernet, "udp port 9");
    ASSERT_FALSE(ddd.empty());

    const std::string eth = std::to_string(kLinkTypeEthernet);
    const std::multiset<std::string> everywhere = {a_ + " " + eth + " 9 1", b_ + " " + eth + " 9 1",
                                                   tun + " 101 9 3"};
    struct Case {
        const char *name;
        std::vector<std::string> args;
        std::multiset<std::string> wanted;
        std::string warning;
    };
    const std::vector<Case> cases = {
        {"-i any, the expression after the options", {"-i", "any", "udp", "port", "9"}, everywhere, ""},
        {"-i any, -f", {"-i", "any", "-f", "udp port 9"}, everywhere, ""},
        {"two named, -f", {"-i", b_, "-i", tun, "-f", "udp port 9"},
         {b_ + " " + eth + " 9 1", tun + " 101 9 3"}, ""},
        {"-i any, -ddd", {"-i", "any", "-f", ddd},
         {a_ + " " + eth + " 9 1", b_ + " " + eth + " 9 1"},
         "warning: -i any: the -ddd program is taken as compiled for Ethernet"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = dir_.path("expression.pcapng");
        std::vector<std::string> args = {"-w", file};
        args.insert(args.end(), c.args.begin(), c.args.end());
        CaptureProcess capture(capture_command(args));
        ASSERT_TRUE(capture.wait_until_recording()) << capture.messages();
        EXPECT_EQ(capture.messages().find(c.warning) != std::string::npos, true) << capture.messages();
        send_frame(a_, udp_to(9, 1, true));
        send_frame(a_, udp_to(10, 2, true));
        for (std::uint8_t number : {3, 4}) {
            const Bytes packet = udp_to(number == 3 ? 9 : 10, number, false);
            ASSERT_EQ(write(tun_fd, packet.data(), packet.size()), static_cast<ssize_t>(packet.size()));
        }
        sleep_ms(200);
        ASSERT_EQ(capture.stop(SIGINT), 0) << capture.messages();
        EXPECT_EQ(udp_in(file), c.wanted);
        // Nothing else at all: the filter left out the kernel's own chatter too.
        EXPECT_EQ(read_packets(file).size(), c.wanted.size());
        unlink(file.c_str());
    }

    CaptureProcess refused(capture_command({"-i", b_, "-i", tun, "-w", dir_.path("x"), "-f", ddd}));
    EXPECT_EQ(refused.stop(), 64);
    EXPECT_NE(refused.messages().find("-f: " + tun + ": the -ddd program is compiled for one link type and " + tun +
                                      " is raw IP"),
              std::string::npos)
        << refused.messages();
    close(tun_fd);
}

// -Q in records what the interface received, -Q out what it sent, -Q inout
// (and the default) both; with a filter too, both must hold.
TEST_F(CaptureProgram, RecordsTheDirectionAskedForWithQ) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> wanted;
        std::size_t packets; // in the file in all; 0: not counted (the kernel's own may be there)
    };
    std::vector<std::string> both = expected_frames(b_, PCAPNG_DIRECTION_INBOUND, 0, 2);
    for (const std::string &line : expected_frames(b_, PCAPNG_DIRECTION_OUTBOUND, 10, 2))
        both.push_back(line);
    const std::vector<Case> cases = {
        {{"-Q", "in"}, expected_frames(b_, PCAPNG_DIRECTION_INBOUND, 0, 2), 0},
        {{"-Q", "out"}, expected_frames(b_, PCAPNG_DIRECTION_OUTBOUND, 10, 2), 0},
        {{"--direction=inout"}, both, 0},
        {{}, both, 0},
        {{"-Q", "out", "-f", kTestEtherTypeFilter}, expected_frames(b_, PCAPNG_DIRECTION_OUTBOUND, 10, 2), 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.empty() ? "default" : c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
        const std::string file = dir_.path("direction.pcapng");
        std::vector<std::string> args = {"-i", b_, "-w", file};
        args.insert(args.end(), c.args.begin(), c.args.end());
        CaptureProcess capture(capture_command(args));
        ASSERT_TRUE(capture.wait_until_recording()) << capture.messages();
        send(0, 2);                // arriving at b_
        send_frames(b_, 10, 2);    // leaving b_
        send_frames(b_, 20, 1, 60, kOtherEtherType); // leaving, not a test frame: for the filter only
        sleep_ms(200);
        ASSERT_EQ(capture.stop(SIGINT), 0) << capture.messages();
        std::vector<std::string> got = frames_in(file);
        std::sort(got.begin(), got.end());
        std::vector<std::string> wanted = c.wanted;
        std::sort(wanted.begin(), wanted.end());
        EXPECT_EQ(got, wanted);
        if (c.packets != 0) {
            EXPECT_EQ(read_packets(file).size(), c.packets);
        }
        unlink(file.c_str());
    }
}

// Without libpcap (its files hidden in a mount namespace of the test's
// own, as on a device that has none), a -ddd program still records, and an
// expression is refused with status 69 (a component missing, not a usage
// error) before any file is created, with the loader's reason, naming the
// package and the -ddd way.
TEST_F(CaptureProgram, RecordsWithoutLibpcapUnlessGivenAnExpression) {
    const std::string output = dir_.path("no-libpcap.pcapng");
    std::string program = kTestEtherTypeFilter;
    const std::vector<std::int64_t> report = run_in_child([&](std::vector<std::int64_t> &out) {
        if (enter_private_mount_namespace() != 0) {
            out.push_back(-1);
            return;
        }
        out.push_back(hide_libpcap());
        out.push_back(libpcap_loads());
        CaptureProcess ddd(capture_command({"-i", b_, "-w", output, "-c", "2", "-f", program}));
        out.push_back(ddd.wait_until_recording());
        send(0, 2);
        out.push_back(ddd.stop());
        CaptureProcess expression(capture_command({"-i", b_, "-w", dir_.path("x"), "udp", "port", "53"}));
        out.push_back(expression.stop());
        const std::string &m = expression.messages();
        out.push_back(m.find("the filter expression: a filter expression is compiled by libpcap (Debian package "
                             "libpcap0.8), which cannot be loaded") != std::string::npos);
        out.push_back(m.find("or give the program as `tcpdump -ddd EXPRESSION` prints it, which needs no libpcap") !=
                      std::string::npos);
        // The loader's own words: on the host the hidden file is empty
        // ("file too short"), under an emulator the target has none at all;
        // a static recorder (musl) has no loader.
        out.push_back(m.find(TINYPCAPNG_PROGRAMS_STATIC ? "cannot be loaded (Dynamic loading not supported)"
                             : running_under_emulation() ? "libpcap.so.0.8: "
                                                         : "libpcap.so.0.8: file too short)") !=
                      std::string::npos);
    });
    ASSERT_EQ(report.size(), 8u);
    EXPECT_GT(report[0], 0) << "no libpcap file to hide";
    EXPECT_EQ(report[1], 0) << "libpcap still loads";
    EXPECT_EQ(report[2], 1) << "the -ddd program did not record";
    EXPECT_EQ(report[3], 0);
    EXPECT_EQ(report[4], 69);
    EXPECT_EQ(report[5], 1);
    EXPECT_EQ(report[6], 1);
    EXPECT_EQ(report[7], 1);
    EXPECT_EQ(frames_in(output), expected_frames(b_, PCAPNG_DIRECTION_INBOUND, 0, 2));
    EXPECT_EQ(file_length(dir_.path("x")), -1);
}

// -s keeps that many bytes of each packet (the interface block says so); -s 0
// means the largest snap length.
TEST_F(CaptureProgram, KeepsTheSnapLength) {
    struct Case {
        const char *snap;
        std::uint32_t idb_snap_length, captured;
    };
    for (const Case &c : {Case{"100", 100, 100}, Case{"0", 262144, 300}}) {
        SCOPED_TRACE(c.snap);
        const std::string file = dir_.path(std::string("snap") + c.snap + ".pcapng");
        CaptureProcess capture(capture_command({"-i", b_, "-w", file, "-s", c.snap, "-c", "1"}));
        ASSERT_TRUE(capture.wait_until_recording()) << capture.messages();
        send(0, 1, 300);
        ASSERT_EQ(capture.stop(), 0) << capture.messages();
        const Bytes bytes = read_file(file);
        ASSERT_GT(bytes.size(), 44u);
        // The interface block follows the section header: type, length,
        // link type and reserved, then the snap length.
        const std::size_t idb = le32_at(bytes, 4);
        ASSERT_GT(bytes.size(), idb + 16);
        EXPECT_EQ(le32_at(bytes, idb), 1u);
        EXPECT_EQ(le32_at(bytes, idb + 12), c.idb_snap_length);
        const std::vector<Delivered> packets = read_packets(file);
        ASSERT_EQ(packets.size(), 1u);
        EXPECT_EQ(packets[0].captured_length, c.captured);
        EXPECT_EQ(packets[0].original_length, 300u);
        int status = -1;
        EXPECT_EQ(run_command("tshark -r '" + file + "' -T fields -e frame.cap_len -e frame.len",
                              &status),
                  std::to_string(c.captured) + "\t300\n");
    }
}

// Promiscuous mode while recording, unless -p.
TEST_F(CaptureProgram, PutsTheInterfaceIntoPromiscuousModeUnlessToldNot) {
    if (running_under_emulation()) GTEST_SKIP() << "the emulator does not pass PACKET_ADD_MEMBERSHIP on";
    for (const bool stay_out : {false, true}) {
        SCOPED_TRACE(stay_out ? "-p" : "default");
        std::vector<std::string> args = {"-i", b_, "-w", dir_.path("promisc")};
        if (stay_out) args.push_back("-p");
        ASSERT_EQ(promiscuity(b_), 0);
        CaptureProcess capture(capture_command(args));
        ASSERT_TRUE(capture.wait_until_recording()) << capture.messages();
        EXPECT_EQ(promiscuity(b_), stay_out ? 0 : 1);
        ASSERT_EQ(capture.stop(SIGINT), 0) << capture.messages();
        EXPECT_EQ(promiscuity(b_), 0);
    }
}

// -B sizes each interface's ring, which the recorder maps from its socket.
TEST_F(CaptureProgram, SizesTheKernelBufferWithB) {
    if (running_under_emulation()) GTEST_SKIP() << "under the emulator there is no ring to map";
    struct Case {
        std::vector<std::string> args;
        unsigned long long ring_bytes;
    };
    for (const Case &c : {Case{{}, 4u << 20}, Case{{"-B", "8192"}, 8u << 20}, Case{{"-B", "16384"}, 16u << 20}}) {
        SCOPED_TRACE(c.ring_bytes);
        std::vector<std::string> args = {"-i", b_, "-w", dir_.path("ring")};
        args.insert(args.end(), c.args.begin(), c.args.end());
        CaptureProcess capture(capture_command(args));
        ASSERT_TRUE(capture.wait_until_recording()) << capture.messages();
        unsigned long long mapped = 0;
        std::ifstream maps("/proc/" + std::to_string(capture.pid()) + "/maps");
        for (std::string line; std::getline(maps, line);) {
            if (line.find("socket:[") == std::string::npos) continue;
            const unsigned long long start = std::stoull(line, nullptr, 16);
            const unsigned long long end = std::stoull(line.substr(line.find('-') + 1), nullptr, 16);
            mapped += end - start;
        }
        EXPECT_EQ(mapped, c.ring_bytes);
        ASSERT_EQ(capture.stop(SIGINT), 0) << capture.messages();
    }
}

// An interface set down and up again goes on being recorded.
TEST_F(CaptureProgram, KeepsRecordingAnInterfaceThatGoesDownAndUp) {
    const std::string file = dir_.path("down.pcapng");
    CaptureProcess capture(capture_command({"-i", b_, "-w", file}));
    ASSERT_TRUE(capture.wait_until_recording()) << capture.messages();
    send(0, 3);
    ASSERT_TRUE(wait_for_frames(file, 3));
    ip("link set " + b_ + " down");
    ASSERT_TRUE(capture.wait_for_message(b_ + " is down")) << capture.messages();
    ip("link set " + b_ + " up");
    // The pair carries frames again once both ends are up.
    for (int i = 0; i < 100 && (interface_flags(b_) & IFF_RUNNING) == 0; ++i)
        sleep_ms(20);
    send(3, 3);
    ASSERT_TRUE(wait_for_frames(file, 6));
    ASSERT_EQ(capture.stop(SIGINT), 0) << capture.messages();
    EXPECT_EQ(frames_in(file), expected_frames(b_, PCAPNG_DIRECTION_INBOUND, 0, 6));
}

// An interface that disappears ends the recording, with its summary and a
// file that reads to its end.
TEST_F(CaptureProgram, EndsCleanlyWhenTheInterfaceDisappears) {
    const std::string file = dir_.path("gone.pcapng");
    CaptureProcess capture(capture_command({"-i", b_, "-w", file}));
    ASSERT_TRUE(capture.wait_until_recording()) << capture.messages();
    send(0, 3);
    ASSERT_TRUE(wait_for_frames(file, 3));
    ip("link del " + a_);
    EXPECT_EQ(capture.stop(), 66) << capture.messages();
    EXPECT_NE(capture.messages().find(b_ + " has disappeared"), std::string::npos) << capture.messages();
    EXPECT_NE(capture.messages().find(" packets in 1 file,"), std::string::npos) << capture.messages();
    EXPECT_EQ(frames_in(file), expected_frames(b_, PCAPNG_DIRECTION_INBOUND, 0, 3));
}

// A full disk (a 64 KiB tmpfs in a private mount namespace): the file is cut
// back to its last whole block, reads to its end with both readers, and the
// summary counts exactly the packets in it.
TEST_F(CaptureProgram, CutsTheFileBackToItsLastWholeBlockWhenTheDiskIsFull) {
    const std::string mount_point = dir_.path("full");
    ASSERT_NO_FATAL_FAILURE(mount_small_disk(mount_point));

    const std::string file = mount_point + "/x.pcapng";
    CaptureProcess capture(capture_command({"-i", b_, "-w", file}));
    ASSERT_TRUE(capture.wait_until_recording()) << capture.messages();
    std::uint32_t sent = 0;
    for (int round = 0; round < 20 && kill(capture.pid(), 0) == 0 && capture.messages().find("failed") == std::string::npos; ++round) {
        send(sent, 10, 1000);
        sent += 10;
        sleep_ms(100);
    }
    EXPECT_EQ(capture.stop(), 74) << capture.messages();
    EXPECT_NE(capture.messages().find("No space left on device; it is cut back to its last whole block"),
              std::string::npos)
        << capture.messages();
    const std::vector<std::string> frames = frames_in(file);
    ASSERT_FALSE(frames.empty());
    EXPECT_LT(frames.size(), sent);
    EXPECT_EQ(frames, expected_frames(b_, PCAPNG_DIRECTION_INBOUND, 0, static_cast<std::uint32_t>(frames.size())));
    EXPECT_NE(capture.messages().find(std::to_string(read_packets(file).size()) + " packets in 1 file,"),
              std::string::npos)
        << capture.messages();
}

// A full disk met only by the last flush (all the packets wait in the stream
// buffer until -c ends the recording) is a failed write too: status 74, and
// the file cut back to its last whole block.
TEST_F(CaptureProgram, ReportsAFullDiskMetByTheLastFlush) {
    const std::string mount_point = dir_.path("full-at-end");
    ASSERT_NO_FATAL_FAILURE(mount_small_disk(mount_point));

    const std::string file = mount_point + "/x.pcapng";
    CaptureProcess capture(capture_command({"-i", b_, "-w", file, "-c", "100"}));
    ASSERT_TRUE(capture.wait_until_recording()) << capture.messages();
    ASSERT_TRUE(capture.freeze());
    send(0, 100, 1000); // about 105 KB: more than the disk, less than the stream buffer
    EXPECT_EQ(capture.stop(), 74) << capture.messages();
    EXPECT_NE(capture.messages().find("No space left on device; it is cut back to its last whole block"),
              std::string::npos)
        << capture.messages();
    const std::vector<std::string> frames = frames_in(file);
    EXPECT_LT(frames.size(), 100u);
    EXPECT_EQ(frames, expected_frames(b_, PCAPNG_DIRECTION_INBOUND, 0, static_cast<std::uint32_t>(frames.size())));
}

// Packets queued at a stop in several ring blocks, the last one not yet
// handed over by the kernel, are all recorded: the drain goes on until the
// source has nothing left, not until one call brings fewer than a batch.
TEST_F(CaptureProgram, RecordsEveryQueuedBlockAtAStop) {
    const std::string file = dir_.path("queued.pcapng");
    CaptureProcess capture(capture_command({"-i", b_, "-w", file}));
    ASSERT_TRUE(capture.wait_until_recording()) << capture.messages();
    ASSERT_TRUE(capture.freeze());
    send(0, 400, 1400); // two full 256 KiB blocks and part of a third
    ASSERT_EQ(capture.stop(SIGINT), 0) << capture.messages();
    EXPECT_NE(capture.messages().find("400 packets in 1 file,"), std::string::npos) << capture.messages();
    EXPECT_EQ(frames_in(file), expected_frames(b_, PCAPNG_DIRECTION_INBOUND, 0, 400));
}

// Once its sockets are open the recorder holds no capability, nor does its
// guardian, and with -Z both run as that user, whose files they are,
// readable by that user alone.
TEST_F(CaptureProgram, GivesUpItsPrivilegesBeforeTheFirstFile) {
    const passwd *nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    const uid_t nobody_uid = nobody->pw_uid;
    // Without CAP_DAC_OVERRIDE even root writes only where the directory
    // lets it: nobody's own for nobody.
    const std::string out_dir = dir_.path("nobody");
    ASSERT_EQ(chmod(dir_.dir().c_str(), 0711), 0);
    ASSERT_EQ(mkdir(out_dir.c_str(), 0700), 0);
    ASSERT_EQ(chown(out_dir.c_str(), nobody_uid, nobody->pw_gid), 0);
    for (const bool switch_user : {false, true}) {
        SCOPED_TRACE(switch_user ? "-Z nobody" : "root");
        const std::string file = switch_user ? out_dir + "/z" : dir_.path("root.pcapng");
        std::vector<std::string> args = {"-i", b_, "-w", file};
        if (switch_user) args.insert(args.end(), {"-Z", "nobody"});
        CaptureProcess capture(capture_command(args));
        ASSERT_TRUE(capture.wait_until_recording()) << capture.messages();
        const std::string none = "0000000000000000";
        for (const char *set : {"CapEff", "CapPrm", "CapInh", "CapBnd", "CapAmb"})
            EXPECT_EQ(proc_status(capture.pid(), set), none) << set;
        EXPECT_EQ(proc_status(capture.pid(), "NoNewPrivs"), "1");
        const std::string uid = std::to_string(switch_user ? nobody_uid : 0);
        EXPECT_EQ(proc_status(capture.pid(), "Uid"), uid + "\t" + uid + "\t" + uid + "\t" + uid);
        // The guardian holds no privilege either, nor any of the recorder's
        // sockets (it has its own end of the pair between them).
        const pid_t guardian = capture.child();
        ASSERT_GT(guardian, 0);
        for (const char *set : {"CapEff", "CapPrm", "CapInh", "CapBnd", "CapAmb"})
            EXPECT_EQ(proc_status(guardian, set), none) << "the guardian's " << set;
        EXPECT_EQ(proc_status(guardian, "Uid"), uid + "\t" + uid + "\t" + uid + "\t" + uid);
        const std::set<std::string> recorder_sockets = sockets_of(capture.pid());
        EXPECT_FALSE(recorder_sockets.empty());
        for (const std::string &socket : sockets_of(guardian))
            EXPECT_EQ(recorder_sockets.count(socket), 0u) << socket << " is the recorder's too";
        send(0, 2);
        ASSERT_TRUE(wait_for_frames(file, 2));
        ASSERT_EQ(capture.stop(SIGINT), 0) << capture.messages();
        struct stat status;
        ASSERT_EQ(stat(file.c_str(), &status), 0);
        EXPECT_EQ(status.st_uid, switch_user ? nobody_uid : 0u);
        EXPECT_EQ(status.st_mode & 07777, 0600u);
        EXPECT_EQ(frames_in(file), expected_frames(b_, PCAPNG_DIRECTION_INBOUND, 0, 2));
    }
}

// What goes wrong is said on standard error, with an exit status a script
// can tell apart (sysexits.h); nothing is recorded.
TEST_F(CaptureProgram, ReportsBadOptionsAndFailures) {
    const std::string x = dir_.path("x");
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;
        const char *secret = nullptr; // is nowhere in the messages
    };
    // -F reads as root: its messages name the file and the line, and quote
    // none of it (what -f and the arguments are given is quoted).
    const char *const kSecret = "Zq9xSECRET";
    const std::string bad_program = dir_.path("bad-program.bpf");
    const std::string bad_expression = dir_.path("bad-expression.filter");
    for (const auto &[path, text] : {std::pair{bad_program, "3\n40 0 0 12\n6 0 0 262144\n6 0 0 Zq9xSECRET\n"},
                                     std::pair{bad_expression, "# the secret protocol\nip proto Zq9xSECRET\n"}}) {
        const std::string content = text;
        write_file(path, Bytes(content.begin(), content.end()));
    }
    const std::string withheld = "libpcap cannot compile the expression for Ethernet; its message is withheld, as "
                                 "it may quote the file: give the expression with -f to see it";
    std::vector<std::string> eleven_interfaces;
    for (int i = 0; i < 11; ++i) {
        eleven_interfaces.push_back("-i");
        eleven_interfaces.push_back("if" + std::to_string(i));
    }
    eleven_interfaces.push_back("-w");
    eleven_interfaces.push_back(x);
    const std::string long_name = dir_.path(std::string(256, 'n'));
    std::string long_path = dir_.dir();
    while (long_path.size() < 4100)
        long_path += "/d";
    std::string near_the_limit = long_path.substr(0, 4080); // long enough once numbered
    if (near_the_limit.back() == '/') near_the_limit.pop_back();
    const Case cases[] = {
        {{"-i", "lo"}, 64, "name the output with -w"},
        {eleven_interfaces, 64, "at most 10 interfaces can be named with -i"},
        {{"-w", x}, 64, "name an interface to record with -i"},
        {{"-i", "lo", "-w", x, "-f", "udp", "port", "53"}, 64,
         "give the capture filter once: with -f, with -F or after the options"},
        // dumpcap's per-interface -f: one filter covers every interface here.
        {{"-i", "lo", "-f", "udp", "-i", "lo2", "-f", "tcp", "-w", x}, 64, "give the capture filter once"},
        {{"-i", "lo", "-w", x, "-F", bad_program, "-F", bad_expression}, 64, "give the capture filter once"},
        {{"-i", "lo", "-w", x, "-Q", "both"}, 64, "-Q both: the direction is in, out or inout"},
        // Programs the kernel refuses, refused before anything is recorded.
        {{"-i", "lo", "-w", x, "-f", "1,21 5 0 0"}, 64, "-f: instruction 1 (21 5 0 0) jumps past the end"},
        {{"-i", "lo", "-w", x, "-f", "1,40 0 0 12"}, 64,
         "-f: instruction 1 (40 0 0 12) ends the program without returning"},
        {{"-i", "lo", "-w", x, "-f", "2,52 0 0 0,22 0 0 0"}, 64, "-f: instruction 1 (52 0 0 0) divides by 0"},
        {{"-i", "lo", "-w", x, "-f", "4097"}, 64, "-f: line 1: \"4097\" instructions are more than the kernel takes"},
        {{"-i", "lo", "-w", x, "-C", "0"}, 64,
         "-C 0: the file size is a whole number of millions of bytes, or of KiB, MiB or GiB with a k, m or g "
         "suffix, at most 2000000000 bytes"},
        {{"-i", "lo", "-w", x, "-C", "3X"}, 64, "-C 3X: the file size"},
        {{"-i", "lo", "-w", x, "-C", "2G"}, 64, "-C 2G: the file size"},
        {{"-i", "lo", "-w", x, "-C", "2001"}, 64, "-C 2001: the file size"},
        {{"-i", "lo", "-w", x, "-C", "1.5"}, 64, "-C 1.5: the file size"},
        {{"-i", "lo", "-w", x, "-G", "-1"}, 64, "-G -1: the rotation time is a whole number of seconds"},
        {{"-i", "lo", "-w", x, "-W", "3"}, 64, "-W keeps the last files of a rotation: give -C or -G"},
        {{"-i", "lo", "-w", x, "-c", "0"}, 64, "-c 0: the packet count"},
        {{"-i", "lo", "-w", x, "-a", "minutes:3"}, 64, "-a minutes:3: the stop condition is duration:SECONDS"},
        {{"-i", "lo", "-w", x, "-a", "duration:"}, 64, "-a duration:: the stop condition"},
        {{"-i", "lo", "-w", x, "-s", "262145"}, 64, "-s 262145: the snap length is from 0"},
        {{"-i", "lo", "-w", x, "-B", "0"}, 64, "-B 0: the buffer size is a number of KiB"},
        {{"-i", "lo", "-w", x, "--flush-interval", "1s"}, 64, "--flush-interval 1s: the interval"},
        {{"-i", "lo", "-w", x, "-f", "1\n6 0 0"}, 64, "-f: line 2:"},
        {{"-i", "lo", "-w", x, "-F", dir_.path("absent.bpf")}, 64, "-F: cannot open"},
        {{"-i", "lo", "-w", x, "-F", bad_program}, 64,
         "tinypcapng-capture: -F " + bad_program + ": line 4: k is not a decimal number\n", kSecret},
        {{"-i", "lo", "-w", x, "-f", "3,40 0 0 12,6 0 0 262144,6 0 0 Zq9xSECRET"}, 64,
         "tinypcapng-capture: -f: line 4: k \"Zq9xSECRET\" is not a decimal number\n"},
        {{"-i", "lo", "-w", "-", "-C", "1k"}, 64, "-w - writes one stream: -C, -G, -W and -a files do not apply"},
        {{"-i", "lo", "-i", "any", "-w", x}, 64, "-i any records every interface: name no other with it"},
        {{"-i", "lo", "-i", "lo", "-w", x}, 64, "-i lo is given twice"},
        {{"-i", "lo", "-w", x, "-X"}, 64, "-X is not an option"},
        {{"-i", "lo", "-w", x, "-a", "files:2"}, 64, "-a files:2 counts the files of a rotation: give -C or -G"},
        {{"-i", "lo", "-w", dir_.dir()}, 64, "-w " + dir_.dir() + ": it is a directory; give a file name in it"},
        {{"-i", "lo", "-w", dir_.dir() + "/"}, 64, ": it names a directory; give a file name in it"},
        {{"-i", "lo", "-w", long_name}, 64, "the name is too long: its last part passes the 255 bytes"},
        {{"-i", "lo", "-w", dir_.path(std::string(240, 'n')), "-C", "1"}, 64,
         "the name is too long: with the number and ending of a rotated file, its last part would pass"},
        {{"-i", "lo", "-w", long_path}, 64, "the name is too long: it passes the 4095 bytes a path may have"},
        {{"-i", "lo", "-w", near_the_limit, "-G", "1"}, 64,
         "the name is too long: with the number and ending of a rotated file it would pass the 4095 bytes"},
        {{"-i", "lo", "-w", dir_.path("%Y/x.pcapng"), "-G", "1"}, 64,
         "with -G only the file's own name is expanded by strftime; its directory may hold no % conversion"},
        {{"-i", "lo", "-w"}, 64, "-w needs a value"},
        {{"-i", "no-such-if", "-w", x}, 66, "no interface named no-such-if"},
        {{"-i", "lo", "-w", dir_.path("missing/x")}, 73, "cannot create"},
        {{"-i", "lo", "-w", x, "-Z", "no-such-user"}, 64, "-Z no-such-user: no such user"},
        {{"-i", "99999", "-w", x}, 66, "no interface named 99999, nor with that index"},
    };
    // Expressions libpcap refuses, named and with -i any.
    const Case expression_cases[] = {
        {{"-i", "lo", "-w", x, "-F", bad_expression}, 64,
         "tinypcapng-capture: -F " + bad_expression + ": lo: " + withheld + "\n", kSecret},
        {{"-i", "any", "-w", x, "-F", bad_expression}, 64,
         "tinypcapng-capture: -F " + bad_expression + ": no packets of Ethernet devices are recorded: " + withheld +
             "; no packets of raw IP devices",
         kSecret},
        {{"-i", "lo", "-w", x, "-f", "ip proto Zq9xSECRET"}, 64,
         "tinypcapng-capture: -f: lo: unknown ip proto 'Zq9xSECRET' (compiled for Ethernet)\n"},
    };
    auto run = [](const Case &c) {
        SCOPED_TRACE(c.message);
        CaptureProcess capture(capture_command(c.args));
        EXPECT_EQ(capture.stop(), c.status) << capture.messages();
        EXPECT_NE(capture.messages().find(c.message), std::string::npos) << capture.messages();
        if (c.secret != nullptr) {
            EXPECT_EQ(capture.messages().find(c.secret), std::string::npos) << capture.messages();
        }
        if (c.status == EX_USAGE) {
            EXPECT_NE(capture.messages().find("Try 'tinypcapng-capture --help'."), std::string::npos);
        }
    };
    for (const Case &c : cases)
        run(c);
    EXPECT_EQ(files_in(dir_.dir(), "x"), std::vector<std::string>{});
    REQUIRE_RECORDER_LIBPCAP();
    for (const Case &c : expression_cases)
        run(c);
    EXPECT_EQ(files_in(dir_.dir(), "x"), std::vector<std::string>{});
}

// ---- Start-up and stop ------------------------------------------------------

// Frames sent out of an interface flat out (or at about `per_second`) from a
// thread of the test's, until stop() or until `seconds` have passed: a bounded
// load. Each frame carries its number.
class Flood {
  public:
    Flood(const std::string &interface, std::size_t length, double seconds, long per_second = 0)
        : thread_([this, interface, length, seconds, per_second] { run(interface, length, seconds, per_second); }) {}
    ~Flood() { stop(); }
    Flood(const Flood &) = delete;
    Flood &operator=(const Flood &) = delete;
    void stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    std::uint32_t sent() const { return sent_; }

  private:
    void run(const std::string &interface, std::size_t length, double seconds, long per_second) {
        const int sock = socket(AF_PACKET, SOCK_RAW, 0);
        if (sock < 0) return;
        sockaddr_ll address{};
        address.sll_family = AF_PACKET;
        address.sll_ifindex = static_cast<int>(if_nametoindex(interface.c_str()));
        address.sll_halen = 6;
        const auto start = std::chrono::steady_clock::now();
        for (std::uint32_t i = 0; !stop_; ++i) {
            const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (elapsed > seconds) break;
            if (per_second > 0 && i > elapsed * static_cast<double>(per_second)) {
                sleep_ms(1);
                continue;
            }
            const Bytes frame = test_frame(i, length);
            if (sendto(sock, frame.data(), frame.size(), 0, reinterpret_cast<const sockaddr *>(&address),
                       sizeof address) > 0)
                ++sent_;
        }
        close(sock);
    }

    std::atomic<bool> stop_{false};
    std::atomic<std::uint32_t> sent_{0};
    std::thread thread_;
};

long long now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Waits until a file exists, at most about five seconds.
bool wait_for_file(const std::string &path) {
    for (int i = 0; i < 100 && file_length(path) < 0; ++i)
        sleep_ms(50);
    return file_length(path) >= 0;
}

// Started with standard input, output or error closed (as daemons, cron
// jobs and init scripts may start it), the recorder still sends nothing of
// its own out of the recorded interface: the peer, as tcpdump sees it,
// receives not one frame, where before the packet socket took descriptor 1
// or 2 and the pcapng stream or the messages went out as frames. The
// recording itself is as usual; -w - with standard output closed is refused.
TEST_F(CaptureProgram, SendsNothingOnTheWireWhenStartedWithClosedDescriptors) {
    REQUIRE_TOOL("tcpdump");
    const std::string peer_file = dir_.path("peer.pcap");
    // What arrives at a_ from b_'s side, which only the recorder's socket could send.
    CaptureProcess peer({"tcpdump", "-i", a_, "-Q", "in", "-n", "-U", "-w", peer_file});
    ASSERT_TRUE(peer.wait_for_message("listening on")) << peer.messages();
    struct Case {
        const char *name;
        Streams streams;
        bool to_stdout;
    };
    const Case cases[] = {
        {"stdout closed", Streams{false, -1, -1, false, true, false}, false},
        {"stderr closed", Streams{false, -1, -1, false, false, true}, false},
        {"all three closed", Streams{false, -1, -1, true, true, true}, false},
        {"-w - with stdout closed", Streams{false, -1, -1, false, true, false}, true},
    };
    std::uint32_t number = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = dir_.path(std::string("closed-") + std::to_string(number) + ".pcapng");
        CaptureProcess capture(capture_command({"-i", b_, "-w", c.to_stdout ? "-" : file}), c.streams);
        if (c.to_stdout) {
            EXPECT_EQ(capture.stop(), EX_CANTCREAT) << capture.messages();
            EXPECT_NE(capture.messages().find("standard output is closed: -w - has nowhere to write"),
                      std::string::npos)
                << capture.messages();
            continue;
        }
        ASSERT_TRUE(wait_for_file(file));
        sleep_ms(100); // the messages said, the loop begun
        send(number, 3);
        ASSERT_TRUE(wait_for_frames(file, 3));
        EXPECT_EQ(capture.stop(SIGINT), 0) << capture.messages();
        EXPECT_EQ(frames_in(file), expected_frames(b_, PCAPNG_DIRECTION_INBOUND, number, 3));
        number += 3;
    }
    sleep_ms(200);
    EXPECT_EQ(peer.stop(SIGINT), 0) << peer.messages();
    EXPECT_NE(peer.messages().find("0 packets captured"), std::string::npos) << peer.messages();
    int status = -1;
    EXPECT_EQ(run_command("tshark -r '" + peer_file + "' -T fields -e frame.len 2>/dev/null", &status), "");
    EXPECT_EQ(status, 0);
}

// SIGINT, SIGTERM and SIGHUP each end the recording within a second while
// frames keep arriving flat out, into a file and into standard output whose
// reader takes nothing (its pipe full, the recorder's write waiting). The
// file reads to its end with both readers and holds the packets the summary
// counts; standard output keeps what its reader took, which the summary
// counts, and the packets it did not take are counted apart. One case per
// signal and output, so that they run side by side.
struct StopCase {
    int signal;
    bool to_stdout;
};
void PrintTo(const StopCase &c, std::ostream *out) {
    *out << strsignal(c.signal) << (c.to_stdout ? ", standard output stalled" : ", a file");
}

class CaptureProgramStop : public CaptureProgram, public testing::WithParamInterface<StopCase> {};

TEST_P(CaptureProgramStop, StopsWithinASecondWhileTrafficArrivesAndTheReaderStalls) {
    const StopCase c = GetParam();
    const std::string file =
        dir_.path(std::string("stop-") + std::to_string(c.signal) + (c.to_stdout ? "-stdout" : "") + ".pcapng");
    CaptureProcess capture(capture_command({"-i", b_, "-w", c.to_stdout ? "-" : file}), c.to_stdout);
    ASSERT_TRUE(capture.wait_until_recording()) << capture.messages();
    Flood flood(a_, 60, 10); // small frames: the most packets, files not too large to read back
    sleep_ms(1000); // the pipe is full long before
    const long long signalled = now_ms();
    const int status = capture.stop(c.signal);
    const long long stopped = now_ms();
    flood.stop();
    EXPECT_EQ(status, 0) << capture.messages();
    EXPECT_LT(stopped - signalled, 1000) << "ms from the signal to the end, " << flood.sent() << " frames sent";
    EXPECT_GT(flood.sent(), 1000u);
    std::string path = file;
    if (c.to_stdout) {
        EXPECT_NE(capture.messages().find("the reader of standard output took nothing more in time"),
                  std::string::npos)
            << capture.messages();
        EXPECT_NE(capture.messages().find(" more that standard output did not take\n"), std::string::npos)
            << capture.messages();
        // What the reader would have had: the pipe's contents.
        Bytes taken;
        std::uint8_t chunk[65536];
        for (ssize_t n; (n = read(capture.stdout_fd(), chunk, sizeof chunk)) > 0;)
            taken.insert(taken.end(), chunk, chunk + n);
        path = dir_.path("taken.pcapng");
        write_file(path, taken);
        EXPECT_GT(taken.size(), 0u);
        const std::size_t packets = read_packets(path).size();
        EXPECT_NE(capture.messages().find(": " + std::to_string(packets) + " packets to standard output, "),
                  std::string::npos)
            << capture.messages() << packets << " packets taken";
    } else {
        const std::size_t packets = frames_in(file).size();
        EXPECT_GT(packets, 0u);
        block_ends_of(read_file(file));
        EXPECT_NE(capture.messages().find(": " + std::to_string(packets) + " packets in 1 file, "), std::string::npos)
            << capture.messages();
    }
}

INSTANTIATE_TEST_SUITE_P(EachSignal, CaptureProgramStop,
                         testing::Values(StopCase{SIGINT, false}, StopCase{SIGTERM, false}, StopCase{SIGHUP, false},
                                         StopCase{SIGINT, true}, StopCase{SIGTERM, true}, StopCase{SIGHUP, true}),
                         [](const testing::TestParamInfo<StopCase> &info) {
                             const int s = info.param.signal;
                             return std::string(s == SIGINT ? "SIGINT" : s == SIGTERM ? "SIGTERM" : "SIGHUP") +
                                    (info.param.to_stdout ? "_StandardOutputStalled" : "_File");
                         });

// Started as nohup(1) starts it (SIGHUP ignored, which the recorder keeps),
// a hangup does not stop it.
TEST_F(CaptureProgram, KeepsRecordingThroughAHangupIgnoredAsNohupLeavesIt) {
    struct sigaction ignore {}, before {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGHUP, &ignore, &before);
    CaptureProcess capture(capture_command({"-i", b_, "-w", dir_.path("nohup.pcapng")}));
    sigaction(SIGHUP, &before, nullptr);
    ASSERT_TRUE(capture.wait_until_recording()) << capture.messages();
    ASSERT_EQ(kill(capture.pid(), SIGHUP), 0);
    sleep_ms(300);
    EXPECT_EQ(waitpid(capture.pid(), nullptr, WNOHANG), 0) << "still recording";
    EXPECT_EQ(capture.stop(SIGINT), 0) << capture.messages();
}

// SIGUSR1 prints the counts so far, as tcpdump's does, and the recording goes
// on. Standard error being no terminal here, there is no live count.
TEST_F(CaptureProgram, PrintsTheCountsSoFarOnSIGUSR1) {
    const std::string file = dir_.path("usr1.pcapng");
    CaptureProcess capture(capture_command({"-i", b_, "-w", file}));
    ASSERT_TRUE(capture.wait_until_recording()) << capture.messages();
    send(0, 5);
    ASSERT_TRUE(wait_for_frames(file, 5));
    ASSERT_EQ(kill(capture.pid(), SIGUSR1), 0);
    const std::string in_the_file = std::string(" in 1 file, ") + kNoDrops + "\n";
    ASSERT_TRUE(capture.wait_for_message("tinypcapng-capture: so far 5 packets" + in_the_file)) << capture.messages();
    send(5, 2);
    ASSERT_TRUE(wait_for_frames(file, 7));
    ASSERT_EQ(capture.stop(SIGINT), 0) << capture.messages();
    EXPECT_NE(capture.messages().find("tinypcapng-capture: 7 packets" + in_the_file), std::string::npos)
        << capture.messages();
    EXPECT_EQ(capture.messages().find('\r'), std::string::npos) << capture.messages();
    EXPECT_EQ(frames_in(file), expected_frames(b_, PCAPNG_DIRECTION_INBOUND, 0, 7));
}

// On a terminal the recorder shows a live count of packets and drops, over
// and over on one line, at most once a second (as dumpcap does); with -q it
// shows none. The two cases run side by side.
class CaptureProgramLiveCount : public CaptureProgram, public testing::WithParamInterface<bool> {};

TEST_P(CaptureProgramLiveCount, ShowsALiveCountOnATerminalAtMostOnceASecond) {
    const bool quiet = GetParam();
    SCOPED_TRACE(quiet ? "-q" : "default");
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    termios raw{};
    ASSERT_EQ(tcgetattr(terminal, &raw), 0);
    cfmakeraw(&raw); // no \r added to \n: every \r is the recorder's
    ASSERT_EQ(tcsetattr(terminal, TCSANOW, &raw), 0);
    std::vector<std::string> args = {"-i", b_, "-w", dir_.path(quiet ? "live-q.pcapng" : "live.pcapng")};
    if (quiet) args.push_back("-q");
    Streams streams;
    streams.stderr_fd = terminal;
    CaptureProcess capture(capture_command(args), streams);
    close(terminal);
    std::string shown;
    const long long start = now_ms();
    std::uint32_t sent = 0;
    while (now_ms() - start < 3300) {
        send(sent++, 1);
        pollfd ready = {master, POLLIN, 0};
        if (poll(&ready, 1, 200) > 0) {
            char chunk[512];
            const ssize_t n = read(master, chunk, sizeof chunk);
            if (n > 0) shown.append(chunk, static_cast<std::size_t>(n));
        }
    }
    kill(capture.pid(), SIGINT);
    for (;;) {
        char chunk[512];
        const ssize_t n = read(master, chunk, sizeof chunk);
        if (n <= 0) break; // EIO once no one holds the terminal
        shown.append(chunk, static_cast<std::size_t>(n));
    }
    close(master);
    EXPECT_EQ(capture.stop(), 0);
    EXPECT_NE(shown.find("tinypcapng-capture: recording " + b_), std::string::npos) << shown;
    std::smatch summary;
    const std::regex summary_line(std::string("\ntinypcapng-capture: ([0-9]+) packets in 1 file, ") + kNoDrops +
                                  "\n$");
    ASSERT_TRUE(std::regex_search(shown, summary, summary_line)) << shown;
    const auto updates = std::count(shown.begin(), shown.end(), '\r');
    if (quiet) {
        EXPECT_EQ(updates, 0) << shown;
    } else {
        EXPECT_GE(updates, 3) << shown; // in 3.3 s
        EXPECT_LE(updates, 5) << shown;
        // Each update rewrites the line with the count so far (and the
        // drops, which the emulator does not know), counting up; the
        // last is ended before the summary.
        const std::regex update(std::string("\rtinypcapng-capture: ([0-9]+) packets?") +
                                (running_under_emulation() ? "" : ", 0 dropped") + "(?=[\r\n])");
        std::vector<unsigned long> counts;
        std::size_t end = 0;
        for (auto m = std::sregex_iterator(shown.begin(), shown.end(), update); m != std::sregex_iterator();
             ++m) {
            counts.push_back(std::stoul((*m)[1]));
            end = static_cast<std::size_t>(m->position() + m->length());
        }
        EXPECT_EQ(counts.size(), static_cast<std::size_t>(updates)) << shown;
        EXPECT_TRUE(std::is_sorted(counts.begin(), counts.end())) << shown;
        EXPECT_EQ(end, static_cast<std::size_t>(summary.position()))
            << "the live line ends before the summary: " << shown;
        if (!counts.empty()) {
            EXPECT_LE(counts.back(), std::stoul(summary[1])) << shown;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(DefaultAndQuiet, CaptureProgramLiveCount, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool> &info) {
                             return std::string(info.param ? "Quiet" : "Default");
                         });

// A reader of standard output over TCP that quits with data unread resets
// the connection: the recorder's next write fails with ECONNRESET, which ends
// the recording as the reader quitting does, with status 0.
TEST_F(CaptureProgram, AReaderQuittingOverTcpEndsTheRecordingNormally) {
    // Close-on-exec, so that the recorder holds only its end.
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(kPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    const int sender = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(connect(sender, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
    const int reader = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(reader, 0);
    close(listener);
    Streams streams;
    streams.stdout_fd = sender;
    CaptureProcess capture(capture_command({"-i", b_, "-w", "-"}), streams);
    close(sender);
    ASSERT_TRUE(capture.wait_until_recording()) << capture.messages();
    send(0, 3);
    pollfd ready = {reader, POLLIN, 0};
    ASSERT_EQ(poll(&ready, 1, 5000), 1) << "the stream's first bytes";
    sleep_ms(300); // unread: closing resets the connection
    const linger reset = {1, 0};
    setsockopt(reader, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    close(reader);
    for (std::uint32_t round = 0; round < 10; ++round) {
        send(3 + round, 1);
        sleep_ms(300); // past the idle flush
    }
    EXPECT_EQ(capture.stop(SIGTERM), 0) << capture.messages(); // it has ended by itself, or the test fails
    EXPECT_EQ(capture.messages().find("took nothing more in time"), std::string::npos) << capture.messages();
    EXPECT_NE(capture.messages().find("the reader of standard output has quit"), std::string::npos)
        << capture.messages();
    EXPECT_NE(capture.messages().find(" packets to standard output, "), std::string::npos) << capture.messages();
}

// ---- Files safe to leave behind ---------------------------------------------

// SIGKILL at many moments while frames keep coming fast, into one file
// and into rotated files: every file left reads to its end, block by block,
// with the library and with tshark, without a cut last block, and none is
// empty. The writes end at block ends; what a kill inside a write leaves
// (Linux may stop it between two pages, which the unit tests make happen) is
// cut back by the guardian; stop() waits for it, as it holds the standard
// error pipe until it is done.
//
// Nine kills, three with each way of writing (one file, rotated files, a
// flush after every batch); one case per way, so that they run side by side.
// The kills' moments are those of one seeded sequence over the nine rounds,
// round r taking its turn with options r % 3.
class CaptureProgramKill : public CaptureProgram, public testing::WithParamInterface<unsigned> {};

TEST_P(CaptureProgramKill, AKillAtAnyMomentLeavesOnlyWholeBlocks) {
    constexpr unsigned kRounds = 9;
    const std::vector<std::vector<std::string>> options = {{}, {"-C", "1"}, {"--flush-interval", "0"}};
    const unsigned way = GetParam();
    Flood flood(a_, 1000, 60, 100000); // about 100 MB/s: many writes, files tshark reads in time
    unsigned seed = 7;
    for (unsigned round = 0; round < kRounds; ++round) {
        seed = seed * 1103515245 + 12345;
        if (round % options.size() != way) continue;
        SCOPED_TRACE(testing::Message() << "round " << round);
        const std::vector<std::string> &extra = options[way];
        const std::string name = "killed" + std::to_string(round);
        std::vector<std::string> args = {"-i", b_, "-w", dir_.path(name + ".pcapng")};
        args.insert(args.end(), extra.begin(), extra.end());
        CaptureProcess capture(capture_command(args));
        ASSERT_TRUE(capture.wait_until_recording()) << capture.messages();
        ASSERT_GT(capture.child(), 0) << "the guardian";
        sleep_ms(20 + static_cast<long>(seed >> 16) % 130);
        ASSERT_EQ(kill(capture.pid(), SIGKILL), 0);
        EXPECT_EQ(capture.stop(), -1);
        for (const std::string &f : files_in(dir_.dir(), name)) {
            SCOPED_TRACE(f);
            const Bytes bytes = read_file(dir_.path(f));
            EXPECT_GE(bytes.size(), 28u) << "at least the section header";
            block_ends_of(bytes);
            frames_in(dir_.path(f)); // both readers, to the end, alike
            unlink(dir_.path(f).c_str());
        }
    }
    flood.stop();
    EXPECT_GT(flood.sent(), 50000u);
}

std::string way_of_writing(const testing::TestParamInfo<unsigned> &info) {
    const char *const names[] = {"OneFile", "RotatedFiles", "FlushingAtOnce"};
    return names[info.param];
}

INSTANTIATE_TEST_SUITE_P(EachWayOfWriting, CaptureProgramKill, testing::Values(0u, 1u, 2u), way_of_writing);

// ---- What a tcpdump user types ------------------------------------------------

// -D lists the interfaces it can record, by index, with their link type and
// state, as tcpdump -D does; -i takes such an index, and -n is accepted.
TEST_F(CaptureProgram, ListsTheInterfacesItCanRecordAndTakesTheirIndex) {
    const std::string id = std::to_string(getpid() % 100000);
    const std::string tun = "tpt" + id, c = "tpc" + id, d = "tpd" + id;
    ASSERT_NO_FATAL_FAILURE(ip("tuntap add mode tun name " + tun));
    ASSERT_NO_FATAL_FAILURE(ip("link set " + tun + " up"));
    ASSERT_NO_FATAL_FAILURE(ip("link add " + c + " type veth peer name " + d));
    ASSERT_NO_FATAL_FAILURE(ip("link set " + c + " up"));
    int status = -1;
    const std::string listing =
        run_command(std::string(TINYPCAPNG_PROGRAM_LAUNCHER " '") + TINYPCAPNG_CAPTURE_PATH + "' -D", &status);
    EXPECT_EQ(status, 0);
    auto index = [](const std::string &name) { return std::to_string(if_nametoindex(name.c_str())); };
    std::vector<std::pair<unsigned, std::string>> expected = {
        {if_nametoindex("lo"), index("lo") + ".lo (EN10MB, Ethernet) [Up, Running, Loopback]"},
        {if_nametoindex(a_.c_str()), index(a_) + "." + a_ + " (EN10MB, Ethernet) [Up, Running]"},
        {if_nametoindex(b_.c_str()), index(b_) + "." + b_ + " (EN10MB, Ethernet) [Up, Running]"},
        {if_nametoindex(tun.c_str()), index(tun) + "." + tun + " (RAW, raw IP) [Up]"},
        {if_nametoindex(c.c_str()), index(c) + "." + c + " (EN10MB, Ethernet) [Up]"},
        {if_nametoindex(d.c_str()), index(d) + "." + d + " (EN10MB, Ethernet) [Down]"},
    };
    std::sort(expected.begin(), expected.end());
    std::string lines;
    for (const auto &e : expected)
        lines += e.second + "\n";
    EXPECT_EQ(listing, lines + "any (every interface, each with its own link type) [Up, Running]\n");

    const std::string file = dir_.path("by-index.pcapng");
    CaptureProcess capture(capture_command({"-n", "-i", index(b_), "-w", file, "-c", "2"}));
    ASSERT_TRUE(capture.wait_until_recording()) << capture.messages();
    EXPECT_NE(capture.messages().find("recording " + b_ + " into"), std::string::npos) << capture.messages();
    send(0, 2);
    ASSERT_EQ(capture.stop(), 0) << capture.messages();
    EXPECT_EQ(frames_in(file), expected_frames(b_, PCAPNG_DIRECTION_INBOUND, 0, 2));
}

TEST(CaptureHelp, PrintsUsageAndVersion) {
    int status = -1;
    const std::string launch = std::string(TINYPCAPNG_PROGRAM_LAUNCHER " '") + TINYPCAPNG_CAPTURE_PATH + "'";
    for (const char *help : {" -h", " --help"}) {
        const std::string out = run_command(launch + help + " 2>&1", &status);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(out.rfind("usage: tinypcapng-capture -i INTERFACE", 0), 0u) << out;
        EXPECT_NE(out.find("--flush-interval MS"), std::string::npos) << out;
    }
    EXPECT_EQ(run_command(launch + " --version 2>&1", &status), "tinypcapng-capture " TINYPCAPNG_VERSION "\n");
    EXPECT_EQ(status, 0);
}

// The file says what dumpcap's says of its recording: the filter in the
// interface block, the system and the program in the section header, and a
// statistics block with the kernel's counts, the same drops as the summary
// (none of them under an emulator that passes no PACKET_STATISTICS: left
// out, not written as 0).
TEST_F(CaptureProgram, TheFileRecordsTheFilterTheSystemAndTheKernelsCounts) {
    REQUIRE_TOOL("capinfos");
    // The expression needs libpcap, which the emulator has none of for the
    // target and a static recorder cannot load: there the file is recorded
    // unfiltered, for the counts.
    const bool filtered = !running_under_emulation() && !TINYPCAPNG_PROGRAMS_STATIC;
    if (filtered) REQUIRE_LIBPCAP(libpcap_loads());
    const std::string file = dir_.path("counted.pcapng");
    std::vector<std::string> args = {"-i", b_, "-w", file, "-c", "20"};
    if (filtered) args.insert(args.end(), {"ether", "proto", "0x88b5"});
    CaptureProcess capture(capture_command(args));
    ASSERT_TRUE(capture.wait_until_recording()) << capture.messages();
    send(0, 20, 100);
    ASSERT_EQ(capture.stop(), 0) << capture.messages();
    const std::string capinfos = run_command("capinfos " + quote(file) + " 2>&1");
    EXPECT_NE(capinfos.find("Number of stat entries = 1\n"), std::string::npos) << capinfos;
    EXPECT_EQ(capinfos.find("Filter string = ether proto 0x88b5\n") != std::string::npos, filtered) << capinfos;
    EXPECT_NE(capinfos.find("Capture application: tinypcapng-capture " TINYPCAPNG_VERSION "\n"), std::string::npos)
        << capinfos;
    EXPECT_NE(capinfos.find("Capture oper-sys:    Linux "), std::string::npos) << capinfos;
    const std::string fields = run_command(
        "tshark -X 'read_format:MIME Files Format' -r " + quote(file) +
        " -T fields -e pcapng.options.option.data.interface.received"
        " -e pcapng.options.option.data.interface.dropped"
        " -e pcapng.options.option.data.interface.delivered_to_user 2>/dev/null | grep -v '^\t*$'");
    std::smatch drops;
    const std::string messages = capture.messages();
    if (running_under_emulation()) {
        EXPECT_NE(messages.find("drops unknown"), std::string::npos) << messages;
        EXPECT_EQ(fields, "\t\t20\n");
    } else {
        ASSERT_TRUE(std::regex_search(messages, drops, std::regex("([0-9]+) dropped by the kernel"))) << messages;
        std::smatch counts;
        ASSERT_TRUE(std::regex_search(fields, counts, std::regex("^([0-9]+)\t([0-9]+)\t20\n$"))) << fields;
        EXPECT_EQ(counts[2].str(), drops[1].str()) << "the drops of the summary";
        EXPECT_GE(std::stoull(counts[1].str()), 20u) << "received, the dropped included";
    }
    EXPECT_EQ(run_command("tshark -r " + quote(file) + " -V 2>&1 >/dev/null | grep -v '^Running as user'"), "");
}

// Root's own files outside the output directory stay as they are, whatever
// the user who owns a directory on the -w path does: a symbolic link there to
// a directory of root's is not followed (the recorder refuses the path), and
// a directory swapped for such a link while a -C/-W ring runs does not take
// the ring's files nor its removals elsewhere.
TEST_F(CaptureProgram, RootsFilesOutsideTheOutputDirectoryStayAsTheyAre) {
    constexpr uid_t kNobody = 65534;
    const std::string nb = dir_.path("nb"), roots = dir_.path("roots");
    ASSERT_EQ(chmod(dir_.dir().c_str(), 0755), 0);
    ASSERT_EQ(mkdir(nb.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((nb + "/sub").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(roots.c_str(), 0755), 0);
    for (const std::string &d : {nb, nb + "/sub"})
        ASSERT_EQ(chown(d.c_str(), kNobody, kNobody), 0);
    // Root without its capabilities writes only where the mode lets it.
    ASSERT_EQ(chmod((nb + "/sub").c_str(), 0777), 0);
    ASSERT_EQ(symlink(roots.c_str(), (nb + "/caps").c_str()), 0);
    ASSERT_EQ(lchown((nb + "/caps").c_str(), kNobody, kNobody), 0);
    const Bytes roots_bytes = {'r', 'o', 'o', 't', '\'', 's', ' ', 'f', 'i', 'l', 'e', '\n'};
    std::vector<std::string> planted = {roots + "/f.pcapng"};
    for (unsigned f = 0; f < 8; ++f)
        planted.push_back(numbered(roots + "/r", f));
    for (const std::string &p : planted) {
        write_file(p, roots_bytes);
        ASSERT_EQ(chmod(p.c_str(), 0644), 0);
    }

    {
        CaptureProcess capture(capture_command({"-i", b_, "-w", nb + "/caps/f.pcapng", "-c", "1"}));
        EXPECT_EQ(capture.stop(), EX_CANTCREAT) << capture.messages();
        EXPECT_NE(capture.messages().find("\"caps\" is a symbolic link that another user can change"),
                  std::string::npos)
            << capture.messages();
    }
    {
        CaptureProcess capture(capture_command({"-i", b_, "-w", nb + "/sub/r", "-C", "1k", "-W", "2", "-c", "7"}));
        ASSERT_TRUE(capture.wait_until_recording()) << capture.messages();
        send(0, 3, 1100); // a file each
        ASSERT_TRUE(wait_for_file(numbered(nb + "/sub/r", 2))) << capture.messages();
        ASSERT_EQ(rename((nb + "/sub").c_str(), (nb + "/moved").c_str()), 0);
        ASSERT_EQ(symlink(roots.c_str(), (nb + "/sub").c_str()), 0);
        ASSERT_EQ(lchown((nb + "/sub").c_str(), kNobody, kNobody), 0);
        send(3, 4, 1100);
        EXPECT_EQ(capture.stop(), 0) << capture.messages();
        EXPECT_NE(capture.messages().find("; 5 more in 5 files removed by the ring (-W)"), std::string::npos)
            << capture.messages();
        EXPECT_EQ(frames_in(numbered(nb + "/moved/r", 6)).size(), 1u);
        EXPECT_EQ(file_length(numbered(nb + "/moved/r", 4)), -1);
    }
    for (const std::string &p : planted) {
        struct stat status;
        ASSERT_EQ(lstat(p.c_str(), &status), 0) << p;
        EXPECT_EQ(status.st_uid, 0u) << p;
        EXPECT_EQ(status.st_mode & 07777, 0644u) << p;
        EXPECT_EQ(read_file(p), roots_bytes) << p;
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
    EXPECT_EQ(file_length("never-written"), -1);
}

} // namespace
