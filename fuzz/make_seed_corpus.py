#!/usr/bin/python3
# SPDX-License-Identifier: BSD-2-Clause
"""Writes a small seed corpus for the two fuzz harnesses.

    make_seed_corpus.py OUT_DIR      -> OUT_DIR/reader/*, OUT_DIR/writer/*

Reader seeds are capture files: valid ones in the library's subset, with
foreign options and blocks, and a few broken ones. Writer seeds are call
sequences in the encoding that fuzz/writer_check.cpp decodes. Standard
library only; nothing generated here is committed.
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


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    for harness, seeds in (("reader", reader_seeds()), ("writer", writer_seeds())):
        directory = os.path.join(sys.argv[1], harness)
        os.makedirs(directory, exist_ok=True)
        for name, data in seeds:
            with open(os.path.join(directory, name), "wb") as f:
                f.write(data)


if __name__ == "__main__":
    main()
