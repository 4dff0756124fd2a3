#!/usr/bin/env python3
"""Writes the RISC-V benchmark's large module and its base image, without
any cross tool: an ELF32 relocatable RV32 object (rv32imac, ILP32) of
about 1 MiB of code with 50,000 relocations (RELA), and an ELF32
executable holding only the symbols of the base image the module calls.

  make_large_riscv_object.py OBJECT BASE

The object: 4,096 functions of 256 bytes in .text, with calls (auipc +
jalr, R_RISCV_CALL_PLT, each with the R_RISCV_RELAX a compiler writes
beside it) to other functions of the module and to the base image, lui +
addi pairs (R_RISCV_HI20, R_RISCV_LO12_I) to its data, and nop filling;
.data holds pointers (R_RISCV_32) to functions and data; .bss 64 KiB.
Deterministic: the same bytes on every run."""
import random
import struct
import sys

from make_large_object import Strings

FUNCTIONS = 4096
FUNCTION_SIZE = 256
CALLS = 16000          # each with a RELAX mark: 32,000 entries
HI_LO_PAIRS = 4000     # 8,000 entries
TOTAL = 50000          # the rest are data pointers
BASE_FUNCTIONS = 256
BASE_ADDRESS = 0x00100000
DATA_SIZE = 64 * 1024
BSS_SIZE = 64 * 1024
EM_RISCV = 243
EF_RISCV_RVC = 0x1

R_RISCV_32, R_RISCV_CALL_PLT, R_RISCV_HI20, R_RISCV_LO12_I, R_RISCV_RELAX = 1, 19, 26, 27, 51
NOP = struct.pack("<I", 0x00000013)
CALL = struct.pack("<II", 0x00000097, 0x000080E7)   # auipc ra, 0; jalr ra, 0(ra)
LUI_ADDI = struct.pack("<II", 0x00000537, 0x00050513)  # lui a0, 0; addi a0, a0, 0


def layout(rng):
    """Pairs of 4-byte slots (8 bytes) for the calls and the lui/addi
    pairs; never the first or last pair of a function."""
    per_function = FUNCTION_SIZE // 8
    free = [i for i in range(FUNCTIONS * per_function) if i % per_function not in (0, per_function - 1)]
    rng.shuffle(free)
    return sorted(free[:CALLS]), sorted(free[CALLS:CALLS + HI_LO_PAIRS])


def main(object_path, base_path):
    rng = random.Random(20261225)
    names = Strings()
    symbols = [struct.pack("<IIIBBH", 0, 0, 0, 0, 0, 0)]
    section_index = {".text": 1, ".data": 3, ".bss": 5}
    first_global = len(symbols)
    function_symbol = []
    for i in range(FUNCTIONS):
        function_symbol.append(len(symbols))
        symbols.append(struct.pack("<IIIBBH", names.add("module_fn%d" % i), i * FUNCTION_SIZE, FUNCTION_SIZE,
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

    text = bytearray(NOP * (FUNCTIONS * FUNCTION_SIZE // 4))
    text_rel = []
    calls, pairs = layout(rng)
    for s in calls:
        text[s * 8:s * 8 + 8] = CALL
        target = rng.choice(base_symbol) if rng.random() < 0.1 else rng.choice(function_symbol)
        text_rel.append((s * 8, target, R_RISCV_CALL_PLT))
        text_rel.append((s * 8, 0, R_RISCV_RELAX))
    for s in pairs:
        target = rng.choice(data_symbol)
        text[s * 8:s * 8 + 8] = LUI_ADDI
        text_rel.append((s * 8, target, R_RISCV_HI20))
        text_rel.append((s * 8 + 4, target, R_RISCV_LO12_I))
    text_rel.sort(key=lambda r: (r[0], r[2] == R_RISCV_RELAX))
    data_rel = []
    for i in range(TOTAL - len(text_rel)):
        target = rng.choice(function_symbol + data_symbol[:64])
        data_rel.append((i * 4, target, R_RISCV_32))
    data = bytearray(max(DATA_SIZE, 4 * len(data_rel)))

    def rela(entries):
        return b"".join(struct.pack("<IIi", off, sym << 8 | kind, 0) for off, sym, kind in entries)

    shnames = Strings()
    sections = [  # name, type, flags, data, link, info, align, entsize
        (".text", 1, 0x6, bytes(text), 0, 0, 4, 0),
        (".rela.text", 4, 0x40, rela(text_rel), 7, 1, 4, 12),
        (".data", 1, 0x3, bytes(data), 0, 0, 4, 0),
        (".rela.data", 4, 0x40, rela(data_rel), 7, 3, 4, 12),
        (".bss", 8, 0x3, b"", 0, 0, 8, 0),
        (".shstrtab", 3, 0, None, 0, 0, 1, 0),
        (".symtab", 2, 0, b"".join(symbols), 8, first_global, 4, 16),
        (".strtab", 3, 0, bytes(names.data), 0, 0, 1, 0),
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
    out[0:52] = ident + struct.pack("<HHIIIIIHHHHHH", 1, EM_RISCV, 1, 0, 0, shoff, EF_RISCV_RVC, 52, 0, 0, 40,
                                    len(headers), 6)
    with open(object_path, "wb") as f:
        f.write(out)
    write_base(base_path)


def write_base(path):
    """An executable with only a symbol table: the base image's functions
    at BASE_ADDRESS on."""
    names = Strings()
    symbols = [bytes(16)]
    for i in range(BASE_FUNCTIONS):
        symbols.append(struct.pack("<IIIBBH", names.add("base_fn%d" % i), BASE_ADDRESS + 4 * i, 4, 0x12, 0, 0xFFF1))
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
    out[0:52] = ident + struct.pack("<HHIIIIIHHHHHH", 2, EM_RISCV, 1, BASE_ADDRESS, 0, shoff, EF_RISCV_RVC, 52, 0,
                                    0, 40, len(headers), 3)
    with open(path, "wb") as f:
        f.write(out)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        print(__doc__)
        sys.exit(2)
    main(sys.argv[1], sys.argv[2])
