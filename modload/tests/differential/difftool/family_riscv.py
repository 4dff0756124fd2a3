"""Everything the differential check knows about the RISC-V family (RV32):
cores (an ISA string and its ABI), compilers and their flags, linkers run
with --no-relax, the assembler, relocation names, the range edges and the
random generator. Same shape as family_arm.py."""

import os

NAME = "riscv"
MACHINE = 243  # EM_RISCV

# name, -march, -mabi, state, (unused), profile. The fields at 3 and 5
# are read by the shared base image builder as ARM state and profile: a
# RISC-V core has one state and never interworks, which "rv" and "m" say.
CORES = [
    ("rv32imac", "rv32imac", "ilp32", "rv", [], "m"),
    ("rv32imafc", "rv32imafc", "ilp32f", "rv", [], "m"),
    ("rv32emc", "rv32emc", "ilp32e", "rv", [], "m"),
    ("rv32ima", "rv32ima", "ilp32", "rv", [], "m"),
    ("rv32imafdc", "rv32imafdc", "ilp32d", "rv", [], "m"),
]
CORE_NAMES = [c[0] for c in CORES]

COMPILERS = ("gcc", "clang")

# GCC relaxes by default, so its objects carry R_RISCV_RELAX marks (clang 14
# writes none for RV32, -mrelax or not); "no-relax" has none. "medany"
# addresses through auipc (the PC-relative pairs), "save-restore" calls the
# prologue helpers with jal t0.
OPTION_SETS = [
    ("O0", ["-O0"]),
    ("O1", ["-O1"]),
    ("O2", ["-O2"]),
    ("O3", ["-O3"]),
    ("Os", ["-Os"]),
    ("sections", ["-O2", "-ffunction-sections", "-fdata-sections"]),
    ("no-common", ["-O2", "-fno-common"]),
    ("medany", ["-O2", "-mcmodel=medany"]),
    ("medany-O0", ["-O0", "-mcmodel=medany"]),
    ("no-relax", ["-O2", "-mno-relax"]),
    ("save-restore", ["-Os", "@save-restore"]),
]
COMMON_FLAGS = ["-ffreestanding", "-fcommon", "-g0", "-Wall", "-Werror", "-Wno-unused-function"]
# RISC-V keeps unwind tables in one .eh_frame outside the COMDAT groups: a
# module holding inline functions that an earlier module already brought
# has FDEs for code the loader drops, and the loader refuses it (a linker
# cuts those FDEs out; the loader does not edit .eh_frame). The corpus
# module that repeats the earlier one's groups is built without unwind
# tables; every other source keeps them.
REPEATS_GROUPS = {"shapes_more.cpp"}
NO_UNWIND_FLAGS = ["-fno-exceptions", "-fno-asynchronous-unwind-tables", "-fno-unwind-tables"]
CXX_FLAGS = ["-std=c++17", "-fexceptions"]


def core_by_name(name):
    for c in CORES:
        if c[0] == name:
            return c
    raise KeyError(name)


def compile_command(compiler, core, options, source, output):
    """The compiler's command, or None where the compiler lacks the ABI
    (clang 14 has no ILP32E) or an option of the set."""
    _, march, mabi, _, _, _ = core_by_name(core)
    if compiler == "clang" and mabi == "ilp32e":
        return None
    flags = []
    for f in options:
        if f == "@save-restore":
            if compiler != "gcc":
                return None  # clang 14 has no -msave-restore for RV32
            f = "-msave-restore"
        flags.append(f)
    cxx = source.endswith(".cpp")
    if compiler == "gcc":
        cmd = ["riscv64-unknown-elf-g++" if cxx else "riscv64-unknown-elf-gcc"]
    else:
        cmd = ["clang-14", "--target=riscv32-unknown-elf"]
    cmd += ["-march=" + march, "-mabi=" + mabi]
    # The corpus marks some calls long_call/short_call for ARM: RISC-V has
    # no such attribute, and the warning about it is not the point here.
    quiet = ["-Wno-attributes"] if compiler == "gcc" else ["-Wno-unknown-attributes"]
    cmd += COMMON_FLAGS + quiet + (CXX_FLAGS if cxx else []) + flags
    if os.path.basename(source) in REPEATS_GROUPS:
        cmd += NO_UNWIND_FLAGS
    return cmd + ["-c", source, "-o", output]


def assemble_command(core, source, output):
    _, march, mabi, _, _, _ = core_by_name(core)
    return ["riscv64-unknown-elf-as", "-march=" + march, "-mabi=" + mabi, "-o", output, source]


# The two oracles, both told not to relax: the loader never does.
LINKERS = {
    "gnu": ["riscv64-unknown-elf-ld", "-m", "elf32lriscv", "--no-relax", "--no-warn-rwx-segments", "-e", "0"],
    "lld": ["ld.lld", "--no-relax", "-e", "0"],
}
# Mergeable constants (.srodata.cst4 and the like) are plain data to the
# linkers, as the loader places them: lld would otherwise drop duplicates
# and reorder the rest.
SHT_PROGBITS = 1
AS_DATA_TYPES = {SHT_PROGBITS}
LINKER_LACKS = {}
TOOLS = ["riscv64-unknown-elf-gcc", "riscv64-unknown-elf-g++", "riscv64-unknown-elf-as", "riscv64-unknown-elf-ld",
         "clang-14", "ld.lld"]

BASE_TEXT = 0x001F0000
BASE_DATA = 0x20100000
REGIONS = [
    (0x00200000, 0x00200000, "rx"),  # code
    (0x00600000, 0x00100000, "r"),   # read-only data
    (0x20000000, 0x00100000, "rw"),  # data and bss
]


def base_image_source(functions, objects, arm_state):
    """A base image defining the given functions (a ret each) and data."""
    del arm_state
    lines = ["\t.option norelax", "\t.text", "\t.balign 4"]
    for name in functions:
        lines += ["\t.global %s" % name, "\t.type %s, @function" % name, "\t.balign 4", "%s:" % name,
                  "\t.4byte 0x00008067"]
    lines += ["\t.data", "\t.balign 8"]
    for name in objects:
        lines += ["\t.global %s" % name, "\t.type %s, @object" % name, "%s:" % name, "\t.space 16"]
    return "\n".join(lines) + "\n"


def base_link_script():
    return ("SECTIONS { . = 0x%08x; .text : { *(.text*) } . = 0x%08x; .data : { *(.data*) } }\n"
            % (BASE_TEXT, BASE_DATA))


RELOCATION_NAMES = {
    0: "R_RISCV_NONE", 1: "R_RISCV_32", 2: "R_RISCV_64", 16: "R_RISCV_BRANCH", 17: "R_RISCV_JAL",
    18: "R_RISCV_CALL", 19: "R_RISCV_CALL_PLT", 20: "R_RISCV_GOT_HI20", 23: "R_RISCV_PCREL_HI20",
    24: "R_RISCV_PCREL_LO12_I", 25: "R_RISCV_PCREL_LO12_S", 26: "R_RISCV_HI20", 27: "R_RISCV_LO12_I",
    28: "R_RISCV_LO12_S", 29: "R_RISCV_TPREL_HI20", 30: "R_RISCV_TPREL_LO12_I", 31: "R_RISCV_TPREL_LO12_S",
    32: "R_RISCV_TPREL_ADD", 33: "R_RISCV_ADD8", 34: "R_RISCV_ADD16", 35: "R_RISCV_ADD32", 36: "R_RISCV_ADD64",
    37: "R_RISCV_SUB8", 38: "R_RISCV_SUB16", 39: "R_RISCV_SUB32", 40: "R_RISCV_SUB64", 43: "R_RISCV_ALIGN",
    44: "R_RISCV_RVC_BRANCH", 45: "R_RISCV_RVC_JUMP", 51: "R_RISCV_RELAX", 52: "R_RISCV_SUB6",
    53: "R_RISCV_SET6", 54: "R_RISCV_SET8", 55: "R_RISCV_SET16", 56: "R_RISCV_SET32", 57: "R_RISCV_32_PCREL",
    59: "R_RISCV_PLT32", 60: "R_RISCV_SET_ULEB128", 61: "R_RISCV_SUB_ULEB128",
}
# Calls and jumps: a symbol they name is a function.
CALL_TYPES = {16, 17, 18, 19, 44, 45}
JUMP_TYPES = set()
THUMB_BIT_TYPES = set()


def rel_addend(relocation_type, field):
    return None  # RISC-V objects are RELA only


# ---------------------------------------------------------------- range edges
# name, relocation, state, needs, encoding (the instruction, hex, its own
# immediate zero), target, origin ("P": value = T - P), bias, lowest,
# highest, step, past ("error": both linkers report the overflow).
# auipc-based kinds (CALL, PCREL_HI20) and 32_PCREL have no edge on RV32:
# offsets wrap modulo 2^32, every address is reachable (the random cases
# cover targets more than 2 GiB away).
EDGE_CASES = [
    ("branch", "R_RISCV_BRANCH", "any", "", "00b50063", "func", "P", 0, -4096, 4094, 2, "error"),
    ("jal", "R_RISCV_JAL", "any", "", "0000006f", "func", "P", 0, -(1 << 20), (1 << 20) - 2, 2, "error"),
    ("rvc_branch", "R_RISCV_RVC_BRANCH", "any", "c", "c101", "func", "P", 0, -256, 254, 2, "error"),
    ("rvc_jump", "R_RISCV_RVC_JUMP", "any", "c", "a001", "func", "P", 0, -2048, 2046, 2, "error"),
    ("branch_i", "R_RISCV_BRANCH", "any", "no-c", "00b50063", "func", "P", 0, -4096, 4092, 4, "error"),
    ("jal_i", "R_RISCV_JAL", "any", "no-c", "0000006f", "func", "P", 0, -(1 << 20), (1 << 20) - 4, 4, "error"),
]
EDGE_REGIONS = [(0x40001000, 0x10000, "rx"), (0x41000000, 0x10000, "r"), (0x42000000, 0x10000, "rw")]
VENEER_MARKS = ()
EDGE_QUIRKS = []


def has_c(core):
    return "c" in core_by_name(core)[1][5:]


def edge_quirk(name, value, pad, linker):
    for case, applies, who, what, why in EDGE_QUIRKS:
        if case == name and who == linker and applies(value, pad):
            return what, why
    return None


def edge_expected_field(case, value):
    return None


def edge_case_applies(case, core):
    needs = case[3]
    if needs == "c":
        return has_c(core)
    if needs == "no-c":
        return not has_c(core)
    return has_c(core)


def edge_module_source(case, core, pad):
    relocation, encoding = case[1], case[4]
    directive = ".2byte" if len(encoding) == 4 else ".4byte"
    lines = ["\t.option norelax", "\t.text", "\t.balign 4", "\t.global edge_place", "edge_place:"]
    if pad:
        lines.append("\t.space %d" % pad)
    lines += ["\t.reloc ., %s, edge_target" % relocation, "\t%s 0x%s" % (directive, encoding), "\t.balign 4"]
    return "\n".join(lines) + "\n"


def edge_base_source(address, target):
    return ("\t.global edge_target\n\t.type edge_target, @function\n\t.set edge_target, 0x%08x\n" % address)


# ---------------------------------------------------------------- random modules

def _i_type(opcode, funct3, rd, rs1, imm=0):
    return "\t.4byte 0x%08x" % ((imm & 0xFFF) << 20 | rs1 << 15 | funct3 << 12 | rd << 7 | opcode)


def _s_type(rs1, rs2, imm=0):
    return "\t.4byte 0x%08x" % (((imm >> 5) & 0x7F) << 25 | rs2 << 20 | rs1 << 15 | 2 << 12 | (imm & 0x1F) << 7 | 0x23)


def _u_type(opcode, rd, imm=0):
    return "\t.4byte 0x%08x" % ((imm & 0xFFFFF000) | rd << 7 | opcode)


def _reg(rng, core):
    return rng.randrange(8, 16)  # a0..a5, s0, s1: there in RV32E as well


def _addend(rng, choices):
    return rng.choice(choices)


def random_module(rng, core):
    """(module source, base source, regions) of one generated case."""
    c = has_c(core)
    step = 2 if c else 4
    code = (rng.randrange(0x100, 0x7000) << 16) | rng.choice([0, 0x4, 0x10, 0x800]) | (rng.choice([0, 2]) if c else 0)
    regions = [(code, 0x100000, "rx"), (code + 0x00400000, 0x10000, "r"), (code + 0x00800000, 0x10000, "rw")]
    if rng.random() < 0.3:
        regions = [(code, 0x100000, "rwx")]
    base_lines = []
    reaches = [0x400, 0x10000, 0x80000] if rng.random() < 0.7 else [0x800, 0x100000, 0x8000000, 0x90000000]
    base_funcs = []
    for i in range(rng.randrange(2, 6)):
        reach = rng.choice(reaches)
        address = (code + rng.randrange(-reach, reach)) & 0xFFFFFFFF & ~(step - 1)
        name = "base_fn%d" % i
        base_funcs.append(name)
        base_lines += ["\t.global %s" % name, "\t.type %s, @function" % name, "\t.set %s, 0x%08x" % (name, address)]
    base_data = []
    for i in range(rng.randrange(1, 4)):
        name = "base_obj%d" % i
        base_data.append(name)
        base_lines += ["\t.global %s" % name, "\t.type %s, @object" % name,
                       "\t.set %s, 0x%08x" % (name, rng.randrange(0, 1 << 32) & ~3)]

    relax = rng.random() < 0.3  # the assembler's own RELAX marks; no alignment in code then
    lines = ["\t.option %s" % ("relax" if relax else "norelax")]
    sections = [".text" if i == 0 else ".text.g%d" % i for i in range(rng.randrange(1, 4))]
    module_funcs = []
    for si in range(len(sections)):
        for k in range(rng.randrange(1, 3)):
            module_funcs.append(("fn_%d_%d" % (si, k), rng.random() < 0.5))
    funcs = base_funcs + [n for n, _ in module_funcs]
    anything = funcs + base_data + ["mod_data", "mod_ro"]
    pad_insn = "\t.2byte 0x0001" if c and rng.random() < 0.5 else "\t.4byte 0x00000013"
    label = [0]

    def new_label():
        label[0] += 1
        return ".Lh%d" % label[0]

    for si, name in enumerate(sections):
        out = ["\t.text" if name == ".text" else "\t.section %s,\"ax\",@progbits" % name]
        # With relaxation on, an alignment above the smallest instruction
        # makes R_RISCV_ALIGN: only now and then (the loader refuses it).
        if not relax:
            out.append("\t.balign %d" % rng.choice([step, 4, 8]))
        else:
            out.append("\t.balign %d" % (8 if rng.random() < 0.05 else step))
        own = [f for f in module_funcs if f[0].startswith("fn_%d_" % si)]
        pending = list(own)
        for j in range(rng.randrange(2, 10)):
            if pending and rng.random() < 0.4:
                fn, is_global = pending.pop()
                out += (["\t.global %s" % fn] if is_global else []) + ["\t.type %s, @function" % fn, "%s:" % fn]
            out += [pad_insn] * rng.randrange(0, 3)
            kinds = ["call", "tail", "jal", "branch", "pcrel", "pcrel_shared", "abs", "marked_call"]
            if c:
                kinds += ["rvc_jump", "rvc_branch"]
            kind = rng.choice(kinds)
            r = _reg(rng, core)
            target = rng.choice(funcs)
            near = "near_%d_%d" % (si, j)
            if kind in ("call", "tail"):
                addend = _addend(rng, [0, 0, 0, step, -step, 0x1000])
                out += ["\t.reloc ., %s, %s%+d" % (rng.choice(["R_RISCV_CALL", "R_RISCV_CALL_PLT"]), target, addend)]
                if rng.random() < 0.3:
                    out += ["\t.reloc ., R_RISCV_RELAX, 0"]
                rd = 1 if kind == "call" else 6
                out += [_u_type(0x17, rd), _i_type(0x67, 0, 1 if kind == "call" else 0, rd)]
            elif kind == "marked_call":
                out += ["\tcall %s" % target]
            elif kind == "jal":
                t = rng.choice(funcs + [near])
                out += ["\t.reloc ., R_RISCV_JAL, %s" % t, "\t.4byte 0x%08x" % (rng.choice([0, 1, 5]) << 7 | 0x6F)]
            elif kind == "branch":
                t = rng.choice([f for f, _ in own] + [near] * 3 + funcs[:1])
                out += ["\t.reloc ., R_RISCV_BRANCH, %s" % t,
                        "\t.4byte 0x%08x" % (r << 20 | (r ^ 1) << 15 | rng.choice([0, 1, 4, 5, 6, 7]) << 12 | 0x63)]
            elif kind == "rvc_jump":
                t = rng.choice([f for f, _ in own] + [near] * 3)
                out += ["\t.reloc ., R_RISCV_RVC_JUMP, %s" % t, "\t.2byte 0x%04x" % rng.choice([0xA001, 0x2001])]
            elif kind == "rvc_branch":
                t = rng.choice([f for f, _ in own] + [near] * 3)
                out += ["\t.reloc ., R_RISCV_RVC_BRANCH, %s" % t,
                        "\t.2byte 0x%04x" % (rng.choice([0xC001, 0xE001]) | (r - 8) << 7)]
            elif kind in ("pcrel", "pcrel_shared"):
                t = rng.choice(anything)
                addend = _addend(rng, [0, 0, 4, -4, 0x7FF, 0x800, -0x800, 0x12345])
                hi = new_label()
                # The instructions' own syntax: the assembler keeps the
                # label a %pcrel_lo names (a .reloc would name the section
                # with an addend, which GNU ld refuses).
                out += ["%s:" % hi, "\tauipc x%d, %%pcrel_hi(%s%+d)" % (r, t, addend)]
                uses = 2 if kind == "pcrel_shared" else 1
                for _ in range(uses):
                    out += [pad_insn] * rng.randrange(0, 2)
                    if rng.random() < 0.5:
                        out += ["\tlw x%d, %%pcrel_lo(%s)(x%d)" % (r ^ 1, hi, r)]
                    else:
                        out += ["\tsw x%d, %%pcrel_lo(%s)(x%d)" % (r ^ 1, hi, r)]
            else:  # abs
                t = rng.choice(anything)
                addend = _addend(rng, [0, 0, 4, -4, 0x7FF, 0x800, -0x801, 0x12345])
                out += ["\t.reloc ., R_RISCV_HI20, %s%+d" % (t, addend), _u_type(0x37, r)]
                if rng.random() < 0.3:
                    out += ["\t.reloc ., R_RISCV_RELAX, 0"]
                if rng.random() < 0.5:
                    out += ["\t.reloc ., R_RISCV_LO12_I, %s%+d" % (t, addend), _i_type(0x13, 0, r, r)]
                else:
                    out += ["\t.reloc ., R_RISCV_LO12_S, %s%+d" % (t, addend), _s_type(r, r ^ 1)]
            out += [pad_insn] * rng.randrange(0, 3)
            out += ["%s:" % near, pad_insn]
        for fn, is_global in pending:
            out += (["\t.global %s" % fn] if is_global else []) + ["\t.type %s, @function" % fn, "%s:" % fn,
                                                                    "\t.4byte 0x00008067"]
        lines += out

    # Data: words, PC-relative words, and the label arithmetic kinds over
    # random initial contents.
    data_kinds = [("R_RISCV_32", 4), ("R_RISCV_32_PCREL", 4), ("R_RISCV_ADD8", 1), ("R_RISCV_ADD16", 2),
                  ("R_RISCV_ADD32", 4), ("R_RISCV_ADD64", 8), ("R_RISCV_SUB8", 1), ("R_RISCV_SUB16", 2),
                  ("R_RISCV_SUB32", 4), ("R_RISCV_SUB64", 8), ("R_RISCV_SUB6", 1), ("R_RISCV_SET6", 1),
                  ("R_RISCV_SET8", 1), ("R_RISCV_SET16", 2), ("R_RISCV_SET32", 4)]
    for section, name in ((".data", "mod_data"), (".section .rodata,\"a\",@progbits", "mod_ro")):
        lines += ["\t" + section, "\t.balign %d" % rng.choice([1, 4, 8]), "\t.global %s" % name,
                  "\t.type %s, @object" % name, "%s:" % name]
        for _ in range(rng.randrange(1, 8)):
            kind, size = rng.choice(data_kinds)
            # The 64-bit kinds against the module's own symbols, below 2^31:
            # above it lld 14 sign-extends the 32-bit symbol value and GNU ld
            # (and the loader) do not.
            t = rng.choice(["mod_data", "mod_ro"] + [n for n, _ in module_funcs] if size == 8 else anything)
            # The SUB kinds with addend 0, as assemblers make them: GNU ld
            # 2.40 adds a SUB's addend where the psABI subtracts it (the
            # loader follows the psABI and lld; its unit tests check it).
            addend = 0 if "SUB" in kind else rng.choice([0, 0, 1, 4, -4, 0x10000])
            value = rng.randrange(1 << (8 * size))
            directive = {1: ".byte", 2: ".2byte", 4: ".4byte", 8: ".8byte"}[size]
            lines += ["\t.reloc ., %s, %s%+d" % (kind, t, addend), "\t%s 0x%x" % (directive, value)]
            if rng.random() < 0.3:  # a pair at one place, as the assembler splits a difference
                other = {"ADD": "SUB", "SET": "SUB"}.get(kind[8:11])
                if other and kind != "R_RISCV_SET6":
                    lines.insert(len(lines) - 1, "\t.reloc ., R_RISCV_%s%s, %s" % (
                        other, kind[11:], rng.choice(["mod_data", "mod_ro"] if size == 8 else anything)))
    lines += ["\t.bss", "\t.balign 4", "\t.space %d" % rng.randrange(0, 64)]
    return "\n".join(lines) + "\n", "\n".join(base_lines) + "\n", regions


# (linker that does not link directly, what it does, relocations its
# message names, whom the loader follows, why).
LINKER_DISAGREEMENTS = [
    ("lld", "refused", {"R_RISCV_ALIGN"}, "refuse",
     "R_RISCV_ALIGN: GNU ld cuts the padding to the alignment even with --no-relax, lld 14 refuses it "
     "(\"requires unimplemented linker relaxation; recompile with -mno-relax\"); the loader refuses, naming "
     "-mno-relax"),
]


# ---------------------------------------------------------------- known differences

def _undefined_weak_calls(elf, section):
    if section.index is None:
        return []
    symbols = elf.symbols()
    return [r.offset for r in elf.relocations()
            if r.section == section.index and r.type in (18, 19) and r.symbol < len(symbols)
            and symbols[r.symbol].binding == 2 and symbols[r.symbol].shndx == 0]


def _masked(data, offsets, width):
    out = bytearray(data)
    for o in offsets:
        out[o:o + width] = bytes(width)
    return bytes(out)


def linker_difference(elf, section, gnu, lld):
    """Where GNU ld and lld 14 write different bytes for a known reason:
    (why, the side the loader is compared with), or None."""
    weak = _undefined_weak_calls(elf, section)
    if weak and len(gnu) == len(lld) and _masked(gnu, weak, 8) == _masked(lld, weak, 8):
        return ("call to an undefined weak function at +%s: GNU ld calls address 0 (auipc rd, 0; jalr from x0), "
                "lld 14 the auipc itself (jalr from rd); the loader does what GNU ld does"
                % ",".join("0x%x" % o for o in weak), "gnu")
    return None
