// SPDX-License-Identifier: BSD-2-Clause
// The recorder's filter side by side with tcpdump's on live traffic: one
// mixed set of frames (tagged and untagged, IPv4 and IPv6, TCP, UDP, ICMP,
// ARP, broadcast and multicast, small and large) sent into a veth pair of a
// namespace of the test's own, recorded at the same time by the recorder
// and by tcpdump for each expression of a table, must leave the same frames
// in both files; an expression tcpdump refuses, the recorder refuses too.
// And how libpcap is loaded: by its system name only (never from the
// current directory), after the privileges are given up, and its absence
// is a missing component (69), not a usage error.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sysexits.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/delivered.h"
#include "support/network_namespace.h"
#include "support/peer_tools.h"
#include "support/test_support.h"
#include "tinypcapng.h"

extern char **environ;

using namespace test_support;

namespace {

// A program started with its standard error in a file, which the test reads.
class Process {
  public:
    Process(const std::vector<std::string> &args, const std::string &stderr_path,
            const std::vector<std::string> &environment = {})
        : stderr_path_(stderr_path) {
        std::vector<std::string> copies = args;
        std::vector<char *> argv;
        for (std::string &a : copies)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> env_copies = environment;
        std::vector<char *> envp;
        for (char **e = environ; *e != nullptr; ++e)
            envp.push_back(*e);
        for (std::string &e : env_copies)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderr_path.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Process() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    Process(const Process &) = delete;
    Process &operator=(const Process &) = delete;

    std::string messages() const {
        const Bytes bytes = read_file(stderr_path_);
        return std::string(bytes.begin(), bytes.end());
    }
    // Whether the program has said text (true) or exited; false on neither
    // within the deadline.
    bool said_or_exited(const std::string &text, std::chrono::steady_clock::time_point deadline) {
        for (;;) {
            if (messages().find(text) != std::string::npos) return true;
            if (exited()) return true;
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    bool exited() {
        if (pid_ <= 0) return true;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
        pid_ = -1;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return true;
    }
    void signal(int number) {
        if (pid_ > 0) kill(pid_, number);
    }
    // The exit status (-1: killed by a signal).
    int wait() {
        if (pid_ > 0) {
            int status = 0;
            waitpid(pid_, &status, 0);
            pid_ = -1;
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        return status_;
    }

  private:
    std::string stderr_path_;
    pid_t pid_ = -1;
    int status_ = -1;
};

std::vector<std::string> capture_command(const std::vector<std::string> &args) {
    return program_command(TINYPCAPNG_PROGRAM_LAUNCHER, TINYPCAPNG_CAPTURE_PATH, args);
}

// Each test frame carries this and its number (three digits) in its data.
constexpr const char kMark[] = "TPNGPAR";

int frame_number(const Bytes &data) {
    const std::size_t mark = sizeof kMark - 1;
    for (std::size_t i = 0; i + mark + 3 <= data.size(); ++i) {
        if (std::memcmp(data.data() + i, kMark, mark) != 0) continue;
        int number = 0;
        for (std::size_t d = 0; d < 3; ++d)
            number = number * 10 + (data[i + mark + d] - '0');
        return number;
    }
    return -1;
}

// The test frames of a file, by number, with their bytes.
using Kept = std::map<int, Bytes>;

Kept kept_by_recorder(const std::string &path) {
    std::vector<Delivered> packets;
    EXPECT_EQ(pcapng_file_read(path.c_str(), collect_packet, &packets), 0) << path;
    Kept kept;
    for (const Delivered &p : packets)
        if (int n = frame_number(p.data); n >= 0) kept[n] = p.data;
    return kept;
}

// tcpdump's file: classic pcap of this machine's byte order, microseconds.
Kept kept_by_tcpdump(const std::string &path) {
    const Bytes file = read_file(path);
    Kept kept;
    if (file.size() < 24) {
        ADD_FAILURE() << path << " is no pcap file";
        return kept;
    }
    std::uint32_t magic;
    std::memcpy(&magic, file.data(), 4);
    EXPECT_EQ(magic, 0xa1b2c3d4u) << path;
    std::size_t at = 24;
    while (at + 16 <= file.size()) {
        std::uint32_t captured;
        std::memcpy(&captured, file.data() + at + 8, 4);
        at += 16;
        if (at + captured > file.size()) break;
        const Bytes data(file.begin() + static_cast<long>(at), file.begin() + static_cast<long>(at + captured));
        if (int n = frame_number(data); n >= 0) kept[n] = data;
        at += captured;
    }
    return kept;
}

std::string numbers(const Kept &kept) {
    std::string text;
    for (const auto &entry : kept) {
        if (!text.empty()) text += ' ';
        text += std::to_string(entry.first);
    }
    return text.empty() ? "none" : text;
}

// The frames, sent by scapy out of `from` (they arrive on the other end of
// the pair), numbered in order. The receiving end has 10.77.0.1/24, and
// no frame asks it for a reply (none is to its address), so that only these
// frames are on the link.
constexpr const char *kFrames = R"PY(
import sys
from scapy.all import Ether, Dot1Q, Dot1AD, IP, IPv6, UDP, TCP, ICMP, ICMPv6EchoRequest, ARP, Raw, sendp
me, peer = '02:00:00:00:00:02', '02:00:00:00:00:09'
def ip4(dst='10.77.0.9'): return IP(src='10.77.0.2', dst=dst)
def ip6(): return IPv6(src='fd00::2', dst='fd00::9')
bodies = [
    ip4()/UDP(sport=4000, dport=53),
    ip4()/TCP(sport=4001, dport=80, flags='S'),
    ip4()/TCP(sport=4002, dport=443, flags='A'),
    ip4()/ICMP(type=8),
    ip4()/ICMP(type=0),
    ip6()/UDP(sport=4003, dport=53),
    ip6()/TCP(sport=4004, dport=80, flags='S'),
    ip6()/ICMPv6EchoRequest(),
    ip4('10.77.0.255')/UDP(sport=4005, dport=9),
    ip4('255.255.255.255')/UDP(sport=4006, dport=9),
    ip4('224.0.0.251')/UDP(sport=5353, dport=5353),
    ip4('10.78.0.5')/UDP(sport=4007, dport=9),
]
frames = []
def add(frame, pad=0):
    frames.append(frame/Raw(b'TPNGPAR%03d' % len(frames) + b'x' * pad))
for body in bodies:
    add(Ether(src=me, dst=peer)/body)
add(Ether(src=me, dst='ff:ff:ff:ff:ff:ff')/ARP(op=1, psrc='10.77.0.2', pdst='10.77.0.50'))
add(Ether(src=me, dst='ff:ff:ff:ff:ff:ff')/ip4('255.255.255.255')/UDP(sport=4008, dport=67))
add(Ether(src=me, dst='01:00:5e:00:00:fb')/ip4('224.0.0.251')/UDP(sport=5353, dport=5353))
add(Ether(src=me, dst=peer)/ip4()/UDP(sport=4009, dport=9), pad=1300)
add(Ether(src=me, dst=peer, type=0x88b5))
for vlan in (20, 30):
    for body in bodies[:8]:
        add(Ether(src=me, dst=peer)/Dot1Q(vlan=vlan)/body)
add(Ether(src=me, dst='ff:ff:ff:ff:ff:ff')/Dot1Q(vlan=20)/ARP(op=1, psrc='10.77.0.2', pdst='10.77.0.50'))
add(Ether(src=me, dst=peer)/Dot1Q(vlan=20)/ip4()/UDP(sport=4010, dport=9), pad=1300)
add(Ether(src=me, dst=peer)/Dot1Q(vlan=0, prio=5)/ip4()/UDP(sport=4011, dport=53))
add(Ether(src=me, dst=peer)/Dot1Q(vlan=4095)/ip4()/UDP(sport=4012, dport=53))
add(Ether(src=me, dst=peer)/Dot1AD(vlan=100)/Dot1Q(vlan=20)/ip4()/UDP(sport=4013, dport=53))
add(Ether(src=me, dst=peer)/Dot1Q(vlan=100)/Dot1Q(vlan=30)/ip4()/TCP(sport=4014, dport=80, flags='S'))
add(Ether(src=me, dst=peer)/Dot1Q(vlan=20, type=0x88b5))
sendp(frames, iface=sys.argv[1], verbose=0)
print(len(frames))
)PY";

struct Expression {
    const char *text;
    bool refused = false; // by tcpdump, and so by the recorder
    // libpcap 1.10's optimiser miscompiles tcpdump's program for it (a jump
    // past the load of the tag: "ip and vlan 20" takes no tagged frame);
    // tcpdump -O, the same program unoptimised, is the answer then.
    bool optimiser_fault = false;
};

// Every kind of primitive, and the VLAN tests in the combinations whose
// answer depends on how the kernel's taking out of the tag is tested.
const Expression kExpressions[] = {
    {""}, // no filter: every frame
    {"udp"}, {"tcp"}, {"icmp"}, {"arp"}, {"ip"}, {"ip6"}, {"icmp6"},
    {"port 53"}, {"udp port 53"}, {"tcp port 80 or tcp port 443"}, {"tcp[tcpflags] & tcp-syn != 0"},
    {"icmp[icmptype] = icmp-echo"}, {"host 10.77.0.9"}, {"net 10.77.0.0/24"}, {"dst net 224.0.0.0/4"},
    {"ip broadcast"}, {"ether broadcast"}, {"ether multicast"}, {"ip multicast"}, {"broadcast"},
    {"greater 1000"}, {"less 80"}, {"len > 500"}, {"ether proto 0x88b5"}, {"ether[12:2] = 0x8100"},
    {"ip proto 17"}, {"ip6 and udp"}, {"ether src 02:00:00:00:00:02 and not ip"},
    {"vlan"}, {"vlan 20"}, {"vlan 30"}, {"vlan 0"}, {"vlan 4095"}, {"vlan 100"}, {"not vlan"},
    {"vlan and udp"}, {"vlan 20 and tcp"}, {"vlan and ip6"}, {"vlan and arp"}, {"vlan 20 and host 10.77.0.9"},
    {"vlan and (udp port 53 or tcp port 80)"}, {"vlan and vlan"}, {"vlan 100 and vlan 20"}, {"vlan and vlan 30"},
    {"udp and vlan"}, {"ip and vlan 20", false, true}, {"tcp or vlan 20"}, {"arp or vlan"}, {"vlan 10 or vlan 20"},
    {"vlan 20 or vlan 30"}, {"not vlan and udp"}, {"udp and not vlan"}, {"not vlan 20"}, {"(vlan 20 and udp) or arp"},
    {"vlan and greater 1000"}, {"vlan and ether proto 0x88b5"}, {"vlan 0x14"}, {"vlan 000000000000000000000000000000000000000000000000020 and udp"}, {"\\vlan", true},
    {"vlan 5000", true}, {"udp prot 53", true}, {"net 10.77.0.1/24", true}, {"VLAN 20", true},
};

// A veth pair in a namespace of the test's own: frames sent out of a_
// arrive on b_, which has 10.77.0.1/24.
class LiveLink : public testing::Test {
  protected:
    void SetUp() override {
        REQUIRE_ROOT();
        REQUIRE_TOOL("ip");
        REQUIRE_LIBPCAP(libpcap_loads());
        ASSERT_NO_FATAL_FAILURE(enter_network_namespace());
        a_ = interface_name("fpa");
        b_ = interface_name("fpb");
        ASSERT_NO_FATAL_FAILURE(add_veth_pair(a_, b_));
        ASSERT_NO_FATAL_FAILURE(ip("addr add 10.77.0.1/24 dev " + b_));
    }
    std::string a_, b_;
    ScratchDir dir_;
};

class FilterParity : public LiveLink {
  protected:
    void SetUp() override {
        REQUIRE_TOOL("tcpdump");
        REQUIRE_INSTALLED(have_scapy(), "scapy");
        LiveLink::SetUp();
    }
};

// For each expression, the recorder and tcpdump record b_ at once while
// the frames arrive; the frames each keeps, by number and bytes (the
// recorder's with the tag put back, as tcpdump's), must be the same.
TEST_F(FilterParity, KeepsTheFramesTcpdumpKeepsForEachExpression) {
    // The directory and its files are tcpdump's and the recorder's.
    chmod(dir_.dir().c_str(), 0777);
    struct Run {
        const Expression *expression;
        std::string ours, theirs;
        std::unique_ptr<Process> recorder, tcpdump;
    };
    std::vector<Run> runs;
    int index = 0;
    for (const Expression &e : kExpressions) {
        Run run;
        run.expression = &e;
        // Appended, not "e" + std::string: g++ 12's -Wrestrict misfires on
        // that at -O2 and above.
        std::string leaf = "e";
        leaf += std::to_string(index++);
        const std::string stem = dir_.path(leaf);
        run.ours = stem + ".pcapng";
        run.theirs = stem + ".pcap";
        std::vector<std::string> ours = {"-i", b_, "-w", run.ours, "-q", "-B", "512"};
        std::vector<std::string> theirs = {"tcpdump", "-i", b_, "-w", run.theirs, "-U", "--immediate-mode",
                                           "-n", "-B", "512", "-Z", "root"};
        if (e.optimiser_fault) theirs.push_back("-O");
        if (e.text[0] != '\0') {
            ours.insert(ours.end(), {"-f", e.text});
            theirs.push_back(e.text);
        }
        run.recorder = std::make_unique<Process>(capture_command(ours), stem + ".ours.err");
        run.tcpdump = std::make_unique<Process>(theirs, stem + ".theirs.err");
        runs.push_back(std::move(run));
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (Run &run : runs) {
        ASSERT_TRUE(run.recorder->said_or_exited("tinypcapng-capture: recording", deadline))
            << run.expression->text << ": " << run.recorder->messages();
        ASSERT_TRUE(run.tcpdump->said_or_exited("listening on", deadline))
            << run.expression->text << ": " << run.tcpdump->messages();
    }
    const std::string script = dir_.path("frames.py");
    write_file(script, Bytes(kFrames, kFrames + std::strlen(kFrames)));
    const std::string sent = run_command(python() + " " + quote(script) + " " + a_ + " 2>&1");
    const int frames = std::atoi(sent.c_str());
    ASSERT_GE(frames, 40) << sent;
    // Until the unfiltered tcpdump has written every frame (it writes each
    // as it comes), then a while for the others.
    const auto written_by = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (kept_by_tcpdump(runs[0].theirs).size() < static_cast<std::size_t>(frames) &&
           std::chrono::steady_clock::now() < written_by)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (Run &run : runs) {
        run.recorder->signal(SIGINT);
        run.tcpdump->signal(SIGINT);
    }
    std::set<std::string> differing_kept_sets;
    for (Run &run : runs) {
        const std::string text = run.expression->text;
        SCOPED_TRACE("'" + text + "'");
        const int our_status = run.recorder->wait();
        const int their_status = run.tcpdump->wait();
        if (run.expression->refused) {
            EXPECT_NE(their_status, 0) << run.tcpdump->messages();
            EXPECT_EQ(our_status, EX_USAGE) << run.recorder->messages();
            EXPECT_NE(run.recorder->messages().find("-f: " + b_ + ": "), std::string::npos) << run.recorder->messages();
            EXPECT_EQ(file_length(run.ours), -1) << "no file for a refused filter";
            continue;
        }
        ASSERT_EQ(their_status, 0) << run.tcpdump->messages();
        ASSERT_EQ(our_status, 0) << run.recorder->messages();
        const Kept ours = kept_by_recorder(run.ours);
        const Kept theirs = kept_by_tcpdump(run.theirs);
        EXPECT_EQ(numbers(ours), numbers(theirs));
        for (const auto &[number, data] : theirs)
            if (ours.count(number) != 0) {
                EXPECT_EQ(to_hex(ours.at(number)), to_hex(data)) << "frame " << number;
            }
        if (text.empty()) {
            EXPECT_EQ(theirs.size(), static_cast<std::size_t>(frames)) << "tcpdump missed frames";
        }
        differing_kept_sets.insert(numbers(theirs));
    }
    // The table tells the frames apart: most expressions keep a set of
    // their own.
    EXPECT_GT(differing_kept_sets.size(), 30u);
}

// The fake library of tests/support/fake_libpcap.c, where the build put it.
std::string fake_libpcap() {
    return TINYPCAPNG_FAKE_LIBPCAP_PATH;
}

class LibpcapLoading : public LiveLink {};

// Run as root from a directory holding a libpcap.so.0.8, the recorder
// loads the system's libpcap, not that file: it names libpcap without a
// path, and its run path has no entry the loader reads as the current
// directory. The printer has the same run path.
TEST_F(LibpcapLoading, NeverLoadsALibraryFromTheCurrentDirectory) {
    const std::string work = dir_.path("cwd");
    ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
    run_or_fail("cp " + quote(fake_libpcap()) + " " + quote(work + "/libpcap.so.0.8") + " && cp " +
                quote(fake_libpcap()) + " " + quote(work + "/libpcap.so.1") + " && cp " + quote(fake_libpcap()) +
                " " + quote(work + "/libpcap.so"));
    const std::string marker = work + "/fake-libpcap-loaded";
    for (const std::vector<std::string> &extra : {std::vector<std::string>{}, {"-Z", "root"}}) {
        std::vector<std::string> args = {"-i", b_, "-w", work + "/out.pcapng", "-q", "-a", "duration:1", "-f", "udp"};
        args.insert(args.end(), extra.begin(), extra.end());
        const std::string command = "cd " + quote(work) + " && exec env -u TINYPCAPNG_FAKE_LIBPCAP_MARKER " +
                                    [&] {
                                        std::string line;
                                        for (const std::string &word : capture_command(args))
                                            line += quote(word) + " ";
                                        return line;
                                    }() +
                                    "2>&1";
        int status = -1;
        const std::string out = run_command(command, &status);
        EXPECT_EQ(status, 0) << out;
        EXPECT_EQ(file_length(marker), -1) << "the library in the current directory was loaded";
        unlink((work + "/out.pcapng").c_str());
    }
}

// libpcap is loaded once the privileges are given up: the fake library,
// found first through LD_LIBRARY_PATH (and passed over for the real one,
// having none of its functions), sees no capability and, with -Z, the
// user's id. The filter still works: the sockets take it unprivileged.
TEST_F(LibpcapLoading, LoadsLibpcapOnlyAfterThePrivilegesAreGivenUp) {
    const std::string libraries = dir_.path("libs");
    ASSERT_EQ(mkdir(libraries.c_str(), 0755), 0);
    chmod(dir_.dir().c_str(), 0777);
    run_or_fail("cp " + quote(fake_libpcap()) + " " + quote(libraries + "/libpcap.so.0.8"));
    const passwd *nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    struct Case {
        std::vector<std::string> extra;
        unsigned euid;
    };
    const Case cases[] = {{{}, 0}, {{"-Z", "nobody"}, static_cast<unsigned>(nobody->pw_uid)}};
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.extra.empty() ? "as root" : "-Z nobody");
        const std::string marker = dir_.path("marker" + std::to_string(n));
        const int fd = open(marker.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
        ASSERT_GE(fd, 0);
        fchmod(fd, 0666);
        close(fd);
        const std::string out = dir_.path("out" + std::to_string(n++) + ".pcapng");
        std::vector<std::string> args = {"-i", b_, "-w", out, "-q", "-c", "1", "-f", "ether proto 0x88b5"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        Process recorder(capture_command(args), out + ".err",
                         {"LD_LIBRARY_PATH=" + libraries, "TINYPCAPNG_FAKE_LIBPCAP_MARKER=" + marker});
        ASSERT_TRUE(recorder.said_or_exited("recording", std::chrono::steady_clock::now() + std::chrono::seconds(20)))
            << recorder.messages();
        send_frame(a_, test_frame(1, 60, 0x88b6)); // not taken
        send_frame(a_, test_frame(2));
        EXPECT_EQ(recorder.wait(), 0) << recorder.messages();
        const Bytes line = read_file(marker);
        EXPECT_EQ(std::string(line.begin(), line.end()), std::to_string(c.euid) + " 0000000000000000\n");
        std::vector<Delivered> packets;
        ASSERT_EQ(pcapng_file_read(out.c_str(), collect_packet, &packets), 0);
        ASSERT_EQ(packets.size(), 1u);
        EXPECT_EQ(packets[0].data, test_frame(2));
    }
}

} // namespace
