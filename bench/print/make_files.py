#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""Writes a print benchmark's file: COUNT Ethernet frames of SIZE bytes
each, as pcap (microseconds) or as pcapng (one interface, Enhanced Packet
blocks), the same packets in both.

    make_files.py COUNT SIZE pcap|pcapng FILE

The frames turn through UDP, TCP, UDP and ICMP echo over IPv4 between a
few hundred hosts and ports, 10 microseconds apart from 2023-11-14
22:13:20 UTC on, so that the lines differ as a busy link's do."""
import struct
import sys


def checksum_free_ipv4(source, destination, protocol, payload):
    return struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(payload), 1, 0, 64, protocol, 0, source,
                       destination) + payload


def frame(index, size):
    source = bytes((192, 0, 2, 1 + index % 200))
    destination = bytes((198, 51, 100, 1 + index * 7 % 250))
    room = size - 14 - 20
    kind = index % 4
    if kind in (0, 2):  # ports no dissector of tcpdump claims
        head = struct.pack("!HHHH", 40000 + index % 1000, 5001 if kind == 0 else 5002, room, 0)
        payload, protocol = head + bytes(room - 8), 17
    elif kind == 1:
        head = struct.pack("!HHIIBBHHH", 443, 40000 + index % 1000, index, 0, 0x50, 0x18, 512, 0, 0)
        payload, protocol = head + bytes(room - 20), 6
    else:
        head = struct.pack("!BBHHH", 8, 0, 0, 7, index & 0xFFFF)
        payload, protocol = head + bytes(room - 8), 1
    ethernet = bytes((2, 0, 0, 0, 0, 2, 2, 0, 0, 0, 0, 1)) + b"\x08\x00"
    return ethernet + checksum_free_ipv4(source, destination, protocol, payload)


def main():
    count, size, form, path = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4]
    start = 1700000000 * 1000000
    # A few distinct frames, reused: building each anew would be most of
    # the time.
    frames = [frame(i, size) for i in range(4000)]
    padding = (4 - size % 4) % 4
    block_length = 32 + size + padding
    with open(path, "wb") as out:
        if form == "pcap":
            out.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 262144, 1))
        else:
            out.write(struct.pack("<IIIHHqI", 0x0A0D0D0A, 28, 0x1A2B3C4D, 1, 0, -1, 28))
            out.write(struct.pack("<IIHHIHH4sI", 1, 32, 1, 0, 262144, 2, 4, b"eth0", 0) + struct.pack("<I", 32))
        chunk = []
        for i in range(count):
            data = frames[i % len(frames)]
            when = start + i * 10
            if form == "pcap":
                seconds, micro = divmod(when, 1000000)
                chunk.append(struct.pack("<IIII", seconds, micro, size, size) + data)
            else:
                chunk.append(struct.pack("<IIIIIII", 6, block_length, 0, when >> 32, when & 0xFFFFFFFF, size, size) +
                             data + bytes(padding) + struct.pack("<I", block_length))
            if len(chunk) == 10000:
                out.write(b"".join(chunk))
                chunk = []
        out.write(b"".join(chunk))


main()
