#!/usr/bin/env python3
"""Writes the small seed corpora of the fuzz targets into corpus/<target>/.

Run from anywhere: python3 tests/fuzz/make_seeds.py [program-with-version-block]
The program (default: none) gives the version reader a real block to start
from. Seeds are the phone answers of fuzz_phone.h: a well-formed reply is
0x80, status, be16 payload length, payload.
"""
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def reply(payload: bytes, status: int = 8) -> bytes:
    return bytes([0x80, status]) + struct.pack(">H", len(payload)) + payload


def ack() -> bytes:
    return reply(b"", 6)


def raw_poll(answer: bytes, fail: bool = False) -> bytes:
    return bytes([0x40 if fail else 0x00, len(answer)]) + answer


def raw_fetch(answer: bytes, fix_sequence: bool = True, fail: bool = False) -> bytes:
    h = (0x20 if fix_sequence else 0) | (0x40 if fail else 0)
    return bytes([h]) + struct.pack(">H", len(answer)) + answer


def envelope(status: int, data: bytes, length_field=None, packets: int = 1) -> bytes:
    size = len(data) + 8
    field = len(data) if length_field is None else length_field
    return (bytes([packets, 0, 0, 0]) + struct.pack(">H", size) +
            struct.pack(">HHHH", 0x8000, status << 12, field, 0) + data)


def record(name: bytes, size: int, attr_low: int, attr_high: int, rs: int) -> bytes:
    field = name[: rs - 8].ljust(rs - 8, b"\0")
    return field + struct.pack(">HHI", attr_low, attr_high, size)


def batch(names, rs: int) -> bytes:
    body = b"".join(record(n, 100 + i, i & 7, 0, rs) for i, n in enumerate(names))
    return struct.pack(">HH", len(names), 0) + body


def wide(text: str) -> bytes:
    return text.encode("utf-16-be")


def write(target: str, name: str, data: bytes) -> None:
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def main() -> None:
    # Transaction: first byte = capacity pick (low 2 bits) and request size.
    write("transaction", "data", bytes([0x02]) + reply(b"hello"))
    write("transaction", "ack", bytes([0x02]) + ack())
    write("transaction", "refused", bytes([0x02]) + reply(b"", 0xE))
    write("transaction", "small_capacity", bytes([0x01]) + reply(b"x" * 40))
    write("transaction", "three_waiting",
          bytes([0x02]) + raw_poll(bytes([0, 3, 0, 8, 0, 0, 0, 0])) + reply(b"ok"))
    write("transaction", "two_packets",
          bytes([0x02]) + raw_poll(bytes([0, 2, 0, 10, 0, 0, 0, 0])) +
          raw_fetch(envelope(8, b"ab", packets=2)))
    write("transaction", "length_off",
          bytes([0x02]) + raw_poll(bytes([0, 1, 0, 11, 0, 0, 0, 0])) +
          raw_fetch(envelope(8, b"abc", length_field=2)))
    write("transaction", "short_fetch",
          bytes([0x02]) + raw_poll(bytes([0, 1, 0x0F, 0xF0, 0, 0, 0, 0])) +
          raw_fetch(envelope(8, b"abc")[:12]))
    write("transaction", "poll_fails",
          bytes([0x02]) + raw_poll(b"", fail=True) + reply(b"late"))

    # File_List: first byte = records expected.
    names = [b"/a/mobile/picture/p%d.jpg" % i for i in range(3)]
    write("file_list", "large3", bytes([3]) + reply(batch(names, 268)))
    write("file_list", "small3", bytes([3]) + reply(batch(names, 44)))
    write("file_list", "two_batches",
          bytes([4]) + reply(batch(names[:2], 268)) + reply(batch(names[1:], 268)))
    write("file_list", "full_field", bytes([1]) + reply(batch([b"N" * 300], 268)))
    write("file_list", "count_too_big",
          bytes([2]) + reply(struct.pack(">HH", 9, 0) + record(b"x", 1, 0, 0, 44)))

    # File_VolInfo: names, then free space.
    names_reply = wide("/a") + b"\0\0" + wide("/b") + b"\0\0"
    write("volinfo", "two_volumes", reply(names_reply) + reply(struct.pack(">I", 1 << 20)))
    write("volinfo", "first_byte_six",
          reply(wide("/a") + b"\0\0") + reply(struct.pack(">I", 0x06000000)))
    write("volinfo", "no_space", reply(wide("/a") + b"\0\0") + reply(struct.pack(">I", 0)))
    write("volinfo", "long_name", reply(wide("v" * 300)) + reply(struct.pack(">I", 7)))

    # SEEM: pick (bit 0: write), be16 count, then the reply.
    write("seem", "read", bytes([0]) + struct.pack(">H", 10) + reply(b"\0" + b"s" * 10))
    write("seem", "read_longer", bytes([0]) + struct.pack(">H", 4) + reply(b"\0" + b"s" * 40))
    write("seem", "read_refused", bytes([0]) + struct.pack(">H", 4) + reply(b"\1"))
    write("seem", "write", bytes([1]) + struct.pack(">H", 4) + ack())
    write("seem", "write_status", bytes([1]) + struct.pack(">H", 4) + reply(b"\2"))

    # File_* calls: call byte (0 open, 1 close, 2 seek, 3 delete, 4 read,
    # 5 write, 6 count, 7 volume info), operands, then the replies.
    ok2 = reply(b"\0\0")
    download = (bytes([0]) + ok2 + bytes([2]) + ok2 + bytes([4]) + struct.pack(">H", 2000) +
                reply(b"r" * 1024) + reply(b"r" * 976) + bytes([1]) + ok2)
    write("fs_calls", "download", download)
    write("fs_calls", "upload",
          bytes([0]) + ok2 + bytes([5]) + struct.pack(">H", 1500) + reply(b"\6") +
          reply(b"\6") + bytes([1]) + reply(b"\1"))
    write("fs_calls", "short_read", bytes([4]) + struct.pack(">H", 1500) + reply(b"r" * 1024) +
          reply(b"r" * 10))
    write("fs_calls", "count_delete",
          bytes([6]) + reply(b"\0\5") + bytes([3]) + reply(b"\1") + bytes([3]) + ok2)
    write("fs_calls", "volinfo",
          bytes([7]) + reply(wide("/a") + b"\0\0") + reply(struct.pack(">I", 99)))

    # Paths: first byte = volume length taken from the front of the rest.
    write("paths", "dirs", b"\x02/a/a/mobile/picture/x.jpg")
    write("paths", "card", b"\x05/card/card/x.emp")
    write("paths", "bare", b"\x00tone.BAS")
    write("paths", "dots", b"\x02/a/a/..")
    write("paths", "high", b"\x02/a/a/\x81\x8d\xff\\:name")

    # The program core's targets.
    write("settings", "full",
          b"[Main]\r\nLeft=10\r\nTop=20\r\nWidth=600\r\nHeight=500\r\nMyName=me\r\n"
          b"SortMode=2\r\nColumn0=100\r\nColumn1=50\r\nColumn2=70\r\nState=0\r\n")
    write("settings", "odd", b"Left=\r\n=5\r\nWidth=-99999999999\r\nColumn9=1\nTop=0x10")
    recs = b""
    for n in [b"/a/mobile/picture/x.jpg", b"/a/mobile/audio/t.mid", b"/a/readme.txt"]:
        recs += struct.pack("<IHH", 10, 0, 1) + n.ljust(504, b"\0")
    write("catalogue", "dirs", bytes([2]) + recs)
    bare = struct.pack("<IHH", 3, 0, 0) + b"x.jpg".ljust(504, b"\0")
    write("catalogue", "bare", bytes([2]) + bare + recs)

    if len(sys.argv) > 1:
        data = open(sys.argv[1], "rb").read()
        marker = bytes([0x89]) + b"TovrenVersion" + bytes([0x0D, 0x1A])
        at = data.find(marker)
        if at >= 0:
            length = struct.unpack("<H", data[at + 16: at + 18])[0]
            write("version_info", "program", data[at: at + 16 + length])
    write("version_info", "marker_only", bytes([0x89]) + b"TovrenVersion" + bytes([0x0D, 0x1A]))


if __name__ == "__main__":
    main()
