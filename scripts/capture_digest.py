#!/usr/bin/env python3
"""Prints a traffic capture (pcapng) as text, one block a line, leaving out
what differs between two runs of the same session, the packets' time stamps,
and how the capture groups services into interfaces (the interface blocks
and each packet's interface number), which is the capture's own policy and
not the traffic. Kept: the section header and its options, and each
packet's direction flags and bytes (the capture header, then the message).

    capture_digest.py FILE.pcapng > FILE.txt

Two digests are equal exactly when the sessions sent and received the same
messages, with the same bytes (type and peer included), in the same order.
Refuses (exit 1, naming the file, the offset and the field) a capture whose
blocks do not add up."""
import struct
import sys

SECTION_HEADER = 0x0A0D0D0A
INTERFACE = 0x00000001
ENHANCED_PACKET = 0x00000006


def fail(path, offset, what):
    sys.exit(f"{path}: offset {offset}: {what}")


def options(path, body, start, block_offset):
    """The options from body[start:] as 'code:hex' items."""
    items = []
    at = start
    while at + 4 <= len(body):
        code, length = struct.unpack_from("<HH", body, at)
        at += 4
        if code == 0:
            break
        if at + length > len(body):
            fail(path, block_offset, f"option {code} of {length} bytes runs past its block")
        items.append(f"{code}:{body[at:at + length].hex()}")
        at += (length + 3) & ~3
    return " ".join(items)


def digest(path):
    data = open(path, "rb").read()
    lines = []
    offset = 0
    while offset < len(data):
        if offset + 12 > len(data):
            fail(path, offset, f"{len(data) - offset} bytes left, a block needs 12")
        kind, length = struct.unpack_from("<II", data, offset)
        if length < 12 or length % 4 or offset + length > len(data):
            fail(path, offset, f"block length {length} (file has {len(data) - offset} left)")
        (trailer,) = struct.unpack_from("<I", data, offset + length - 4)
        if trailer != length:
            fail(path, offset, f"block length {length}, repeated as {trailer}")
        body = data[offset + 8:offset + length - 4]
        if kind == SECTION_HEADER:
            if len(body) < 16:
                fail(path, offset, "section header shorter than 16 bytes")
            magic, major, minor = struct.unpack_from("<IHH", body, 0)
            lines.append(f"section {magic:08x} {major}.{minor} {options(path, body, 16, offset)}")
        elif kind == INTERFACE:
            if len(body) < 8:
                fail(path, offset, "interface block shorter than 8 bytes")
            options(path, body, 8, offset)  # checked, not kept
        elif kind == ENHANCED_PACKET:
            if len(body) < 20:
                fail(path, offset, "packet block shorter than 20 bytes")
            # interface, time high, time low (all left out), captured, original
            _, _, _, captured, original = struct.unpack_from("<IIIII", body, 0)
            if 20 + captured > len(body):
                fail(path, offset, f"captured length {captured} runs past its block")
            packet = body[20:20 + captured]
            rest = options(path, body, 20 + ((captured + 3) & ~3), offset)
            lines.append(f"packet len {original} opt {rest} data {packet.hex()}")
        else:
            lines.append(f"block {kind:08x} {body.hex()}")
        offset += length
    return lines


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: capture_digest.py FILE.pcapng")
    for line in digest(sys.argv[1]):
        print(line)
