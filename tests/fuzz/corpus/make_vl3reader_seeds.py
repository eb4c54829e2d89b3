#!/usr/bin/env python3
"""Writes seed files for the vl3reader fuzz target (settings files, current and old format)."""
import os
import struct

here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "vl3reader")
os.makedirs(here, exist_ok=True)


def current(name_count, lines):
    b = bytearray(1820)
    struct.pack_into("<II", b, 0, 0x7000, 0xAA55)
    struct.pack_into("<i", b, 12, 1)
    struct.pack_into("<i", b, 68, name_count)
    struct.pack_into("<d", b, 112, 100.0)
    struct.pack_into("<i", b, 120, 400)
    b[1560:1560 + 5] = b"/home"
    return bytes(b) + lines


def old(name_count, lines):
    b = bytearray(664)
    struct.pack_into("<i", b, 0, 0x5000)
    struct.pack_into("<i", b, 108, 300)
    struct.pack_into("<d", b, 168, 100.0)
    struct.pack_into("<i", b, 180, name_count)
    struct.pack_into("<i", b, 360, 3)
    b[404:404 + 4] = b"/old"
    return bytes(b) + lines


seeds = {
    "current": current(3, b"s1,m1\r\ns2\r\ns3.x,m3\r\n"),
    "current-short": current(2, b""),
    "old": old(2, b"a,ma\r\nb,mb\r\n"),
    "bad-signature": current(1, b"x\r\n")[:4] + b"\0\0\0\0" + current(1, b"x\r\n")[8:],
    "empty": b"",
}
for name, data in seeds.items():
    with open(os.path.join(here, name), "wb") as f:
        f.write(data)
