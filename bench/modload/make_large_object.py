#!/usr/bin/env python3
"""Writes the benchmark's large module and its base image, without any
cross tool: an ELF32 relocatable object for ARMv7-M (Thumb) of about 1 MiB
of code with 50,000 relocations (REL), and an ELF32 executable that holds
only the symbols of the base image the module calls.

  make_large_object.py OBJECT BASE

The object: 4,096 functions of 256 bytes in .text, each made of calls (BL,
R_ARM_THM_CALL) to other functions of the module and to the base image,
MOVW/MOVT pairs (R_ARM_THM_MOVW_ABS_NC, R_ARM_THM_MOVT_ABS) to its data,
and NOP.W filling; .data holds pointers (R_ARM_ABS32) to functions and
data; .bss 64 KiB. Deterministic: the same bytes on every run."""
import random
import struct
import sys

FUNCTIONS = 4096
FUNCTION_SIZE = 256
CALLS = 40000
MOVW_PAIRS = 4000
POINTERS = 2000
BASE_FUNCTIONS = 256
BASE_ADDRESS = 0x00100000
DATA_SIZE = 64 * 1024
BSS_SIZE = 64 * 1024

R_ARM_ABS32, R_ARM_THM_CALL, R_ARM_THM_MOVW_ABS_NC, R_ARM_THM_MOVT_ABS = 2, 10, 47, 48
NOP_W = struct.pack("<HH", 0xF3AF, 0x8000)
BL = struct.pack("<HH", 0xF7FF, 0xFFFE)   # addend -4
MOVW = struct.pack("<HH", 0xF240, 0x0000)
MOVT = struct.pack("<HH", 0xF2C0, 0x0000)


class Strings:
    def __init__(self):
        self.data = bytearray(b"\0")
        self.offsets = {}

    def add(self, text):
        if text not in self.offsets:
            self.offsets[text] = len(self.data)
            self.data += text.encode() + b"\0"
        return self.offsets[text]


def attributes():
    """Build attributes of an ARMv7-M Thumb object: Tag_CPU_arch v7,
    Tag_CPU_arch_profile M, Tag_THUMB_ISA_use Thumb-2."""
    tags = bytes([6, 10, 7, ord("M"), 9, 2])
    file_part = bytes([1]) + struct.pack("<I", 5 + len(tags)) + tags
    vendor = b"aeabi\0" + file_part
    return b"A" + struct.pack("<I", 4 + len(vendor)) + vendor


def layout(rng):
    """The places of every relocation in .text: (offset, kind) with 4-byte
    slots, calls and MOVW/MOVT pairs spread over the functions."""
    slots = FUNCTIONS * FUNCTION_SIZE // 4
    # The first slot of each function stays a NOP.W, so no function starts
    # with the second half of a pair.
    free = [i for i in range(slots) if i % (FUNCTION_SIZE // 4) not in (0, FUNCTION_SIZE // 4 - 1)]
    rng.shuffle(free)
    pairs = sorted(free[:MOVW_PAIRS])
    taken = set()
    pair_slots = []
    for s in pairs:
        if s in taken or s + 1 in taken:
            continue
        taken |= {s, s + 1}
        pair_slots.append(s)
    calls = [s for s in free[MOVW_PAIRS:] if s not in taken][:CALLS + (MOVW_PAIRS - len(pair_slots)) * 2]
    return sorted(calls), pair_slots


def main(object_path, base_path):
    rng = random.Random(20261225)
    names = Strings()
    symbols = [struct.pack("<IIIBBH", 0, 0, 0, 0, 0, 0)]
    section_index = {".text": 1, ".data": 3, ".bss": 5}
    # Locals first: the mapping symbols and the section symbols.
    symbols.append(struct.pack("<IIIBBH", names.add("$t"), 0, 0, 0, 0, section_index[".text"]))
    symbols.append(struct.pack("<IIIBBH", names.add("$d"), 0, 0, 0, 0, section_index[".data"]))
    first_global = len(symbols)
    function_symbol = []
    for i in range(FUNCTIONS):
        function_symbol.append(len(symbols))
        symbols.append(struct.pack("<IIIBBH", names.add("module_fn%d" % i), i * FUNCTION_SIZE | 1, FUNCTION_SIZE,
                                   0x12, 0, section_index[".text"]))
    data_symbol = []
    for i in range(64):
        data_symbol.append(len(symbols))
        symbols.append(struct.pack("<IIIBBH", names.add("module_data%d" % i), i * (DATA_SIZE // 64), DATA_SIZE // 64,
                                   0x11, 0, section_index[".data"]))
    data_symbol.append(len(symbols))
    symbols.append(struct.pack("<IIIBBH", names.add("module_zeroed"), 0, BSS_SIZE, 0x11, 0, section_index[".bss"]))
    base_symbol = []
    for i in range(BASE_FUNCTIONS):
        base_symbol.append(len(symbols))
        symbols.append(struct.pack("<IIIBBH", names.add("base_fn%d" % i), 0, 0, 0x12, 0, 0))

    text = bytearray(NOP_W * (FUNCTIONS * FUNCTION_SIZE // 4))
    text_rel = []
    calls, pairs = layout(rng)
    for s in calls:
        text[s * 4:s * 4 + 4] = BL
        target = rng.choice(base_symbol) if rng.random() < 0.1 else rng.choice(function_symbol)
        text_rel.append((s * 4, target, R_ARM_THM_CALL))
    for s in pairs:
        target = rng.choice(data_symbol)
        text[s * 4:s * 4 + 4] = MOVW
        text[s * 4 + 4:s * 4 + 8] = MOVT
        text_rel.append((s * 4, target, R_ARM_THM_MOVW_ABS_NC))
        text_rel.append((s * 4 + 4, target, R_ARM_THM_MOVT_ABS))
    text_rel.sort()
    data = bytearray(DATA_SIZE)
    data_rel = []
    for i in range(POINTERS):
        target = rng.choice(function_symbol + data_symbol[:64])
        data_rel.append((i * 4, target, R_ARM_ABS32))
    # Top up to exactly 50,000 relocations with more pointers.
    extra = 50000 - len(text_rel) - len(data_rel)
    for i in range(POINTERS, POINTERS + extra):
        data_rel.append((i * 4, rng.choice(function_symbol), R_ARM_ABS32))

    def rel(entries):
        return b"".join(struct.pack("<II", off, sym << 8 | kind) for off, sym, kind in entries)

    shnames = Strings()
    sections = [  # name, type, flags, data, link, info, align, entsize
        (".text", 1, 0x6, bytes(text), 0, 0, 4, 0),
        (".rel.text", 9, 0x40, rel(text_rel), 7, 1, 4, 8),
        (".data", 1, 0x3, bytes(data), 0, 0, 4, 0),
        (".rel.data", 9, 0x40, rel(data_rel), 7, 3, 4, 8),
        (".bss", 8, 0x3, b"", 0, 0, 8, 0),
        (".shstrtab", 3, 0, None, 0, 0, 1, 0),
        (".symtab", 2, 0, b"".join(symbols), 8, first_global, 4, 16),
        (".strtab", 3, 0, bytes(names.data), 0, 0, 1, 0),
        (".ARM.attributes", 0x70000003, 0, attributes(), 0, 0, 1, 0),
    ]
    for s in sections:
        shnames.add(s[0])
    sections[5] = (".shstrtab", 3, 0, bytes(shnames.data), 0, 0, 1, 0)
    out = bytearray(52)
    headers = [bytes(40)]
    for name, kind, flags, body, link, info, align, entsize in sections:
        while len(out) % max(align, 4):
            out.append(0)
        offset = len(out)
        size = BSS_SIZE if kind == 8 else len(body)
        if kind != 8:
            out += body
        headers.append(struct.pack("<10I", shnames.offsets[name], kind, flags, 0, offset, size, link, info, align,
                                   entsize))
    while len(out) % 4:
        out.append(0)
    shoff = len(out)
    out += b"".join(headers)
    ident = b"\x7fELF\x01\x01\x01" + bytes(9)
    out[0:52] = ident + struct.pack("<HHIIIIIHHHHHH", 1, 40, 1, 0, 0, shoff, 0x05000200, 52, 0, 0, 40,
                                    len(headers), 6)
    with open(object_path, "wb") as f:
        f.write(out)
    write_base(base_path)


def write_base(path):
    """An executable with only a symbol table: the base image's functions,
    Thumb, at BASE_ADDRESS on."""
    names = Strings()
    symbols = [bytes(16)]
    for i in range(BASE_FUNCTIONS):
        symbols.append(struct.pack("<IIIBBH", names.add("base_fn%d" % i), (BASE_ADDRESS + 4 * i) | 1, 4, 0x12, 0,
                                   0xFFF1))
    shnames = Strings()
    for n in (".symtab", ".strtab", ".shstrtab"):
        shnames.add(n)
    body = [b"".join(symbols), bytes(names.data), bytes(shnames.data)]
    out = bytearray(52)
    headers = [bytes(40)]
    for (name, kind, link, info, align, entsize), data in zip(
            [(".symtab", 2, 2, 1, 4, 16), (".strtab", 3, 0, 0, 1, 0), (".shstrtab", 3, 0, 0, 1, 0)], body):
        while len(out) % 4:
            out.append(0)
        headers.append(struct.pack("<10I", shnames.offsets[name], kind, 0, 0, len(out), len(data), link, info,
                                   align, entsize))
        out += data
    while len(out) % 4:
        out.append(0)
    shoff = len(out)
    out += b"".join(headers)
    ident = b"\x7fELF\x01\x01\x01" + bytes(9)
    out[0:52] = ident + struct.pack("<HHIIIIIHHHHHH", 2, 40, 1, BASE_ADDRESS | 1, 0, shoff, 0x05000200, 52, 0, 0,
                                    40, len(headers), 3)
    with open(path, "wb") as f:
        f.write(out)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        print(__doc__)
        sys.exit(2)
    main(sys.argv[1], sys.argv[2])
