#!/usr/bin/python3
# SPDX-License-Identifier: BSD-2-Clause
"""Writes a small seed corpus for the two fuzz harnesses.

    make_seed_corpus.py OUT_DIR      -> OUT_DIR/reader/*, OUT_DIR/writer/*,
                                        OUT_DIR/any_capture/*, OUT_DIR/decode/*

Reader seeds are capture files: valid ones in the library's subset, with
foreign options and blocks, and a few broken ones. Writer seeds are call
sequences in the encoding that fuzz/writer_check.cpp decodes. any_capture
seeds are capture files of every shape the print program's filter turns:
big-endian sections, every block type, Simple and obsolete Packet blocks,
pcap of both precisions and byte orders, more interfaces than a section of
the reader holds. decode seeds are a link-type byte (see fuzz/decode_check.cpp)
and a packet. Standard library only; nothing generated here is committed.
"""
import os
import struct
import sys


def u16(v):
    return struct.pack("<H", v & 0xFFFF)


def u32(v):
    return struct.pack("<I", v & 0xFFFFFFFF)


def pad(b):
    return b + b"\0" * (-len(b) % 4)


def block(block_type, body):
    body = pad(body)
    total = 12 + len(body)
    return u32(block_type) + u32(total) + body + u32(total)


def option(code, value):
    return u16(code) + u16(len(value)) + pad(value)


END = option(0, b"")
SHB = block(0x0A0D0D0A, u32(0x1A2B3C4D) + u16(1) + u16(0) + b"\xff" * 8)


def idb(name, link_type=1, extra=b""):
    return block(1, u16(link_type) + u16(0) + u32(65535) + option(2, name) + option(9, b"\x06") + extra + END)


def idb_timed(options, link_type=1):
    """An interface whose timestamp options are given, without the usual if_tsresol 6."""
    return block(1, u16(link_type) + u16(0) + u32(65535) + options + END)


def epb(interface_id, timestamp, data, direction=None, extra=b""):
    options = extra + (option(2, u32(direction)) if direction is not None else b"") + END
    return block(6, u32(interface_id) + u32(timestamp >> 32) + u32(timestamp) + u32(len(data)) + u32(len(data))
                 + pad(data) + options)


def reader_seeds():
    ts = 1700000000 * 1000000 + 123456
    frame = bytes(range(60))
    one = SHB + idb(b"eth0") + epb(0, ts, frame, 1)
    yield "one-packet", one
    yield "two-sections", (SHB + idb(b"eth0") + idb(b"wlan0", 105) + epb(1, ts, b"\x01\x02\x03", 2)
                           + SHB + idb(b"lo", 0) + epb(0, ts + 1, b"", 0) + epb(3, ts, b"xyz"))
    yield "foreign-options", SHB + idb(b"eth0", 1, option(1, b"comment") + option(9, b"\x09")) + epb(
        0, ts, frame, 1, option(1, b"a packet comment") + option(3, b"\0" * 8))
    yield "name-with-zero", SHB + idb(b"a\0b") + epb(0, ts, frame)
    yield "foreign-block", one + block(5, u32(0) + u32(0) + u32(0) + END) + epb(0, ts, frame)
    yield "eleven-interfaces", SHB + b"".join(idb(b"if%d" % i) for i in range(11)) + epb(0, ts, frame)
    yield "truncated", one[:-7]
    yield "short-packet-block", SHB + u32(6) + u32(24) + b"\0" * 16
    yield "data-does-not-fit", SHB + idb(b"eth0") + u32(6) + u32(32) + u32(0) * 3 + u32(0xFFFFFFFD) + u32(0) + u32(32)
    yield "option-overruns", SHB + block(1, u16(1) + u16(0) + u32(0) + u16(2) + u16(200) + b"eth0")
    top = (1 << 64) - 1
    timed = (idb_timed(option(9, b"\x09") + option(14, (-3600).to_bytes(8, "little", signed=True)))
             + idb_timed(option(9, b"\x94")) + idb_timed(option(9, b"\xc0")) + idb_timed(option(9, b"\x14"))
             + idb_timed(option(9, b"\x09\x00") + option(14, u32(5)) + option(9, b"\x83")))
    yield "resolutions", SHB + timed + b"".join(epb(i, t, b"\x01") for i in range(5) for t in (ts, top, 1 << 63))
    yield "huge-length", SHB + u32(6) + u32(0x7FFFFFF0) + b"\0" * 40


# Writer call encoding (see fuzz/writer_check.cpp). An op byte chooses the
# call by its value modulo 9; bit 7 arms a file size limit of the file's
# length plus a 16-bit amount (mod 6000) for that one call.
OPEN, SECTION, INTERFACE, PACKET, SIZE_CHECK, TRUNCATE, FLUSH, CLOSE, NULL_CALLS = range(9)


def faulted(op, headroom):
    return bytes([0x80 + (op - 0x80 % 9) % 9]) + u16(headroom)


def open_(append=0, buffering=0, buffer_size=0):
    out = bytes([OPEN, append | buffering << 1])
    return out + (bytes([buffer_size]) if buffering == 2 else b"")


def interface(name, link_type=1, snap=65535):
    return bytes([INTERFACE, 4, len(name) - 1]) + name + u32(link_type) + u32(snap)


def packet_args(length, ts_sec=1700000000, ts_usec=123456, direction=1, interface_id=0, kind=0xF4):
    data = bytes((i * 13) & 0xFF for i in range(min(length, 64)))
    return (bytes([kind]) + u32(ts_sec) + u32(ts_usec) + bytes([direction]) + u16(length) + b"\0"
            + bytes([0, interface_id]) + data)


def packet(length, **kw):
    return bytes([PACKET]) + packet_args(length, **kw)


def writer_seeds():
    capture = bytes([SECTION, 1]) + interface(b"eth0") + packet(60) + packet(0, direction=2) + packet(1499)
    yield "capture", open_() + capture + bytes([CLOSE])
    yield "unbuffered-full", open_(buffering=1) + capture + faulted(PACKET, 300) + packet_args(1500) + bytes(
        [TRUNCATE, 4, 3]) + packet(61)
    yield "buffered-full", open_() + capture + packet(1500) + packet(1500) + faulted(PACKET, 100) + packet_args(
        1500) + bytes([FLUSH, TRUNCATE, 4, 2]) + packet(10)
    yield "small-buffer", open_(buffering=2, buffer_size=40) + capture + faulted(SECTION, 20) + b"\1"
    yield "flush-every-write", open_(buffering=3) + capture + faulted(PACKET, 50) + packet_args(400)
    yield "append-reopen", open_() + capture + bytes([CLOSE]) + open_(append=1) + bytes([SECTION, 1]) + interface(
        b"wlan0", 105) + packet(7, interface_id=0)
    yield "cut-mid-block", open_() + capture + bytes([TRUNCATE, 3]) + u16(150) + packet(20)
    yield "extend-with-zeros", open_() + capture + bytes([TRUNCATE, 3]) + u16(2000)
    yield "near-ceiling", open_() + bytes([TRUNCATE, 1, 30, SECTION, 1]) + interface(b"eth0") + bytes(
        [SIZE_CHECK, 0x80, TRUNCATE, 2]) + u16(5) + bytes([CLOSE]) + open_(append=1)
    yield "eleven-interfaces", open_() + bytes([SECTION, 1]) + b"".join(
        interface(b"if%d" % i) for i in range(11)) + packet(4)
    yield "long-names", open_() + bytes([SECTION, 1, INTERFACE, 3, 0, 1, 0, 0, 0, 0, 0, 0, 0]) + bytes(
        [INTERFACE, 3, 1, 1, 0, 0, 0, 0, 0, 0, 0]) + packet(3)
    yield "refusals", open_() + bytes([SECTION, 0, INTERFACE, 0, INTERFACE, 1, INTERFACE, 2]) + packet(
        5, kind=0x01) + packet(5, kind=0x02) + packet(5, kind=0x03) + packet(5, kind=0x00) + packet(
        5, kind=0x10) + packet(5, direction=3) + bytes([NULL_CALLS, SIZE_CHECK, 1]) + u32(0x80000000) + bytes(
        [TRUNCATE, 0, 0])


class Order:
    """Blocks, options and pcap records in one byte order ("<" or ">")."""

    def __init__(self, order):
        self.o = order

    def u16(self, v):
        return struct.pack(self.o + "H", v & 0xFFFF)

    def u32(self, v):
        return struct.pack(self.o + "I", v & 0xFFFFFFFF)

    def option(self, code, value):
        return self.u16(code) + self.u16(len(value)) + pad(value)

    def block(self, block_type, body):
        body = pad(body)
        total = 12 + len(body)
        return self.u32(block_type) + self.u32(total) + body + self.u32(total)

    def shb(self, options=b""):
        return self.block(0x0A0D0D0A, self.u32(0x1A2B3C4D) + self.u16(1) + self.u16(0) + b"\xff" * 8 + options)

    def idb(self, name, link_type=1, snap=65535, resolution=None, offset=None):
        options = self.option(2, name)
        if resolution is not None:
            options += self.option(9, bytes([resolution]))
        if offset is not None:
            options += self.option(14, struct.pack(self.o + "q", offset))
        return self.block(1, self.u16(link_type) + self.u16(0) + self.u32(snap) + options + self.option(0, b""))

    def epb(self, interface_id, timestamp, data, flags=None, comment=None):
        options = b""
        if comment is not None:
            options += self.option(1, comment)
        if flags is not None:
            options += self.option(2, self.u32(flags))
        if options:
            options += self.option(0, b"")
        return self.block(6, self.u32(interface_id) + self.u32(timestamp >> 32) + self.u32(timestamp)
                          + self.u32(len(data)) + self.u32(len(data) + 4) + pad(data) + options)

    def pb(self, interface_id, timestamp, data, flags=None):
        options = self.option(2, self.u32(flags)) + self.option(0, b"") if flags is not None else b""
        return self.block(2, self.u16(interface_id) + self.u16(3) + self.u32(timestamp >> 32) + self.u32(timestamp)
                          + self.u32(len(data)) + self.u32(len(data)) + pad(data) + options)

    def spb(self, original, data):
        return self.block(3, self.u32(original) + pad(data))

    def pcap(self, records, nanoseconds=False, link_type=1, snap=262144, modified=False):
        """modified: the modified pcap, whose record heads add an interface
        index, protocol, packet type and pad."""
        magic = 0xA1B2CD34 if modified else 0xA1B23C4D if nanoseconds else 0xA1B2C3D4
        out = self.u32(magic) + self.u16(2) + self.u16(4) + self.u32(0) + self.u32(0) + self.u32(snap) \
            + self.u32(link_type)
        for seconds, fraction, data in records:
            out += self.u32(seconds) + self.u32(fraction) + self.u32(len(data)) + self.u32(len(data) + 2)
            if modified:
                out += self.u32(2) + self.u16(0x0800) + bytes([4, 0])
            out += data
        return out


def any_capture_seeds():
    frame = bytes(range(64))
    ts = 1798156521 * 1000000000 + 123456789
    for name, o in (("le", Order("<")), ("be", Order(">"))):
        foreign = [o.block(4, o.u16(1) + o.u16(8) + bytes([10, 0, 0, 1]) + b"host" + o.u32(0)),
                   o.block(5, o.u32(0) + o.u32(0) + o.u32(0) + o.option(0, b"")),
                   o.block(10, o.u32(0x544c534b) + o.u32(5) + b"keys\n"),
                   o.block(0xBAD, o.u32(32473) + b"data"), o.block(0x40000BAD, o.u32(32473)),
                   o.block(9, b"__REALTIME_TIMESTAMP=1\n"), o.block(0x7777, b"")]
        yield name + "-every-block", (o.shb(o.option(4, b"tinypcapng") + o.option(0, b"")) + foreign[3]
                                      + o.idb(b"eth0", 1, 65535, 9, 0) + o.epb(0, ts, frame, 1, b"a comment")
                                      + b"".join(foreign) + o.epb(0, ts + 1, frame[:7], 2))
        yield name + "-simple-and-obsolete", (o.shb() + o.idb(b"lo", 113, 40, 6) + o.spb(64, frame)
                                              + o.spb(20, frame[:20]) + o.pb(0, 10**15, frame[:30], 2)
                                              + o.pb(0, 10**15 + 1, b""))
        yield name + "-twelve-interfaces", (o.shb() + b"".join(o.idb(b"if%d" % i, 1, 0, 6 if i % 2 else 9, i)
                                                               for i in range(12))
                                            + b"".join(o.epb(i % 12, ts + i, frame[: i + 1]) for i in range(30)))
        yield name + "-undeclared-interface", o.shb() + o.idb(b"eth0") + o.epb(5, ts, frame) + o.spb(3, b"abcd")
        yield name + "-cut-short", (o.shb() + o.idb(b"eth0") + o.epb(0, ts, frame))[:-9]
        yield name + "-pcap", o.pcap([(1798156521, 999999, frame), (1798156522, 0, b"")])
        yield name + "-pcap-nanoseconds", o.pcap([(1798156521, 999999999, frame[:20])], True, 101)
        yield name + "-pcap-cut-short", o.pcap([(1, 2, frame)])[:-3]
        yield name + "-pcap-modified", o.pcap([(1798156521, 999999, frame), (1798156522, 0, frame[:3])],
                                              modified=True)
    le, be = Order("<"), Order(">")
    yield "sections-of-both-orders", (le.shb() + le.idb(b"a") + le.epb(0, ts, frame[:5]) + be.shb()
                                      + be.idb(b"b", 228, 0, 6, -3600) + be.epb(0, ts, frame[:9], 1))
    yield "bad-trailer", le.shb() + le.idb(b"a")[:-4] + le.u32(99)
    yield "odd-length", le.shb() + le.u32(5) + le.u32(13) + b"\0" * 5
    yield "bad-magic", le.u32(0x0A0D0D0A) + le.u32(28) + le.u32(0x12345678) + b"\0" * 16
    yield "text", b"not a capture\n"
    yield "gzip", b"\x1f\x8b\x08\x00" + bytes(16)
    yield "xz", b"\xfd7zXZ\x00" + bytes(6)


def decode_seeds():
    eth, sll, sll2, raw, raw12, ipv4, ipv6, null, loop = range(9)
    mac_a, mac_b = bytes.fromhex("020000000001"), bytes.fromhex("020000000002")
    ip_a, ip_b = bytes([10, 0, 0, 1]), bytes([10, 0, 0, 2])
    ip6_a = bytes.fromhex("fe800000000000000000000000000001")
    ip6_b = bytes.fromhex("ff020000000000000000000000000001")

    def ether(kind, payload, tags=()):
        head = mac_b + mac_a
        for tpid, vid in tags:
            head += struct.pack(">HH", tpid, vid)
        return head + struct.pack(">H", kind) + payload

    def v4(proto, payload, frag=0):
        return struct.pack(">BBHHHBBH", 0x45, 0, 20 + len(payload), 1, frag, 64, proto, 0) + ip_a + ip_b + payload

    def v6(nxt, payload):
        return struct.pack(">IHBB", 0x60000000, len(payload), nxt, 64) + ip6_a + ip6_b + payload

    tcp = struct.pack(">HHIIBBHHH", 40000, 80, 1, 0, 0x50, 0x12, 512, 0, 0) + b"GET /"
    udp = struct.pack(">HHHH", 5353, 53, 8 + 4, 0) + b"abcd"
    echo = struct.pack(">BBHHH", 8, 0, 0, 7, 1) + b"ping" * 4
    arp_request = struct.pack(">HHBBH", 1, 0x0800, 6, 4, 1) + mac_a + ip_a + b"\0" * 6 + ip_b
    arp_reply = struct.pack(">HHBBH", 1, 0x0800, 6, 4, 2) + mac_b + ip_b + mac_a + ip_a
    hop_by_hop = bytes([58, 0, 5, 2, 0, 0, 1, 0])
    mld = bytes([143, 0, 0, 0, 0, 0, 0, 1]) + bytes(20)
    solicit = bytes([135, 0, 0, 0, 0, 0, 0, 0]) + ip6_a
    fragment6 = bytes([17, 0, 0, 8, 0, 0, 0, 1]) + udp
    yield "arp-request", bytes([eth]) + ether(0x0806, arp_request)
    yield "arp-reply", bytes([eth]) + ether(0x0806, arp_reply)
    yield "vlan-tcp", bytes([eth]) + ether(0x0800, v4(6, tcp), [(0x88A8, 20), (0x8100, 100)])
    yield "udp", bytes([eth]) + ether(0x0800, v4(17, udp))
    yield "icmp-echo", bytes([eth]) + ether(0x0800, v4(1, echo))
    yield "fragment", bytes([eth]) + ether(0x0800, v4(17, udp, 0x0010))
    yield "mld-behind-hop-by-hop", bytes([eth]) + ether(0x86DD, v6(0, hop_by_hop + mld))
    yield "neighbor-solicitation", bytes([eth]) + ether(0x86DD, v6(58, solicit))
    yield "ipv6-fragment", bytes([eth]) + ether(0x86DD, v6(44, fragment6))
    yield "lldp", bytes([eth]) + ether(0x88CC, bytes(20))
    yield "802.3", bytes([eth]) + mac_b + mac_a + struct.pack(">H", 38) + bytes(38)
    yield "sll-udp", bytes([sll]) + struct.pack(">HHH", 0, 1, 6) + mac_a + b"\0\0" + struct.pack(">H", 0x0800) \
        + v4(17, udp)
    yield "sll2-tcp6", bytes([sll2]) + struct.pack(">HHIHBB", 0x86DD, 0, 2, 1, 4, 6) + mac_a + b"\0\0" + v6(6, tcp)
    yield "raw-icmp", bytes([raw]) + v4(1, echo)
    yield "raw-linux-udp6", bytes([raw12]) + v6(17, udp)
    yield "ipv4", bytes([ipv4]) + v4(6, tcp)
    yield "ipv6", bytes([ipv6]) + v6(59, b"")
    yield "null-little-endian", bytes([null]) + struct.pack("<I", 2) + v4(17, udp)
    yield "loop-ipv6", bytes([loop]) + struct.pack(">I", 30) + v6(58, echo)
    yield "other-link-type", bytes([0xFF]) + struct.pack("<H", 105) + bytes(24)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    for harness, seeds in (("reader", reader_seeds()), ("writer", writer_seeds()),
                           ("any_capture", any_capture_seeds()), ("decode", decode_seeds())):
        directory = os.path.join(sys.argv[1], harness)
        os.makedirs(directory, exist_ok=True)
        for name, data in seeds:
            with open(os.path.join(directory, name), "wb") as f:
                f.write(data)


if __name__ == "__main__":
    main()
