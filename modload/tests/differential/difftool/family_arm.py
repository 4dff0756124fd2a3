"""Everything the differential check knows about the ARM family: cores,
compilers and their flags, linkers, the assembler, relocation names and the
base image's stubs. A second family is a second module of this shape (see
families.py)."""

NAME = "arm"
MACHINE = 40  # EM_ARM

# name, clang target, -mcpu, state, float flags (both compilers), profile
CORES = [
    ("cortex-m0", "thumbv6m-none-eabi", "cortex-m0", "thumb", ["-mfloat-abi=soft"], "m"),
    ("cortex-m3", "thumbv7m-none-eabi", "cortex-m3", "thumb", ["-mfloat-abi=soft"], "m"),
    ("cortex-m4", "thumbv7em-none-eabi", "cortex-m4", "thumb", ["-mfloat-abi=hard", "-mfpu=fpv4-sp-d16"], "m"),
    ("cortex-m7", "thumbv7em-none-eabi", "cortex-m7", "thumb", ["-mfloat-abi=hard", "-mfpu=fpv5-d16"], "m"),
    ("cortex-m33", "thumbv8m.main-none-eabi", "cortex-m33", "thumb", ["-mfloat-abi=hard", "-mfpu=fpv5-sp-d16"], "m"),
    ("cortex-a7-arm", "armv7a-none-eabi", "cortex-a7", "arm", ["-mfloat-abi=hard", "-mfpu=neon-vfpv4"], "a"),
    ("cortex-a7-thumb", "thumbv7a-none-eabi", "cortex-a7", "thumb", ["-mfloat-abi=hard", "-mfpu=neon-vfpv4"], "a"),
    ("cortex-r5-arm", "armv7r-none-eabi", "cortex-r5", "arm", ["-mfloat-abi=hard", "-mfpu=vfpv3-d16"], "r"),
    ("cortex-r5-thumb", "thumbv7r-none-eabi", "cortex-r5", "thumb", ["-mfloat-abi=hard", "-mfpu=vfpv3-d16"], "r"),
]
CORE_NAMES = [c[0] for c in CORES]

COMPILERS = ("gcc", "clang")

# Option sets of the matrix: name, flags. Every set also gets the common
# flags below. -fcommon is the default of the matrix so that COMMON symbols
# occur; the "no-common" set turns it off.
OPTION_SETS = [
    ("O0", ["-O0"]),
    ("O1", ["-O1"]),
    ("O2", ["-O2"]),
    ("O3", ["-O3"]),
    ("Os", ["-Os"]),
    ("sections", ["-O2", "-ffunction-sections", "-fdata-sections"]),
    ("long-calls", ["-O2", "-mlong-calls"]),
    ("no-common", ["-O2", "-fno-common"]),
    ("pure-code", ["-O2", "@pure-code"]),
]
COMMON_FLAGS = ["-ffreestanding", "-fcommon", "-g0", "-Wall", "-Werror", "-Wno-unused-function"]
CXX_FLAGS = ["-std=c++17", "-fexceptions"]


def pure_code_flag(compiler, core):
    """GCC's -mpure-code exists for M-profile cores; clang's -mexecute-only
    for Thumb-2 M-profile and for the A and R cores, not for ARMv6-M. None
    where the compiler does not offer it."""
    name, _, _, _, _, profile = core_by_name(core)
    if compiler == "gcc":
        return "-mpure-code" if profile == "m" else None
    return None if name == "cortex-m0" else "-mexecute-only"


def core_by_name(name):
    for c in CORES:
        if c[0] == name:
            return c
    raise KeyError(name)


def compile_command(compiler, core, options, source, output):
    """The compiler's command for one source, or None where an option of the
    set does not exist for this compiler and core."""
    name, target, cpu, state, float_flags, _ = core_by_name(core)
    flags = []
    for f in options:
        if f == "@pure-code":
            f = pure_code_flag(compiler, core)
            if f is None:
                return None
        flags.append(f)
    cxx = source.endswith(".cpp")
    if compiler == "gcc":
        cmd = ["arm-none-eabi-g++" if cxx else "arm-none-eabi-gcc", "-mcpu=" + cpu, "-m" + state]
    else:
        cmd = ["clang-14", "--target=" + target, "-mcpu=" + cpu, "-m" + state]
    cmd += float_flags + COMMON_FLAGS + (CXX_FLAGS if cxx else []) + flags
    return cmd + ["-c", source, "-o", output]


def assemble_command(core, source, output):
    """GNU as for hand-written and generated assembler (the same for every
    compiler of the matrix: the relocations are the point, not the
    assembler)."""
    name, _, cpu, state, float_flags, _ = core_by_name(core)
    fpu = [f for f in float_flags if f.startswith("-mfpu")]
    abi = ["-mfloat-abi=hard"] if "-mfloat-abi=hard" in float_flags else ["-mfloat-abi=soft"]
    return ["arm-none-eabi-as", "-mcpu=" + cpu] + fpu + abi + ["-o", output, source]


# The two oracles. R_ARM_TARGET2 (exception tables' type references) means
# what the platform says: GNU ld for arm-none-eabi takes it as R_ARM_REL32,
# lld as GOT-relative unless told; both are told "rel".
# --no-merge-exidx-entries: GNU ld would otherwise fold
# adjacent identical unwind entries, which a loader placing sections as they
# are does not do (see docs/modules-differential.md).
LINKERS = {
    "gnu": ["arm-none-eabi-ld", "--target2=rel", "--no-merge-exidx-entries", "--no-warn-rwx-segments", "-e", "0"],
    "lld": ["ld.lld", "--target2=rel", "--no-merge-exidx-entries", "-e", "0"],
}
# Unwind tables: linkers rewrite them (oracle.py); the copies they get have
# them as plain data so that they are placed and relocated like the rest.
SHT_ARM_EXIDX = 0x70000001
AS_DATA_TYPES = {SHT_ARM_EXIDX}
# Relocation types a linker does not implement: objects with them are
# compared with the other linker alone. lld 14 lacks R_ARM_ABS16, R_ARM_ABS12,
# R_ARM_THM_ABS5, R_ARM_ABS8, R_ARM_THM_JUMP6, R_ARM_ABS32_NOI,
# R_ARM_REL32_NOI and the Thumb-1 ALU group relocations GCC's -mpure-code
# emits for ARMv6-M.
LINKER_LACKS = {"lld": {5, 6, 7, 8, 52, 55, 56, 132, 133, 134, 135}}
TOOLS = ["arm-none-eabi-gcc", "arm-none-eabi-g++", "arm-none-eabi-as", "arm-none-eabi-ld", "clang-14", "ld.lld"]

# Where things go in the target: the base image's code, the module regions.
BASE_TEXT = 0x001F0000
BASE_DATA = 0x20100000
REGIONS = [
    (0x00200000, 0x00200000, "rx"),  # code
    (0x00600000, 0x00100000, "r"),   # read-only data
    (0x20000000, 0x00100000, "rw"),  # data and bss
]


def base_image_source(functions, objects, arm_state):
    """Assembler for a base image that defines the given functions (a stub
    each, ARM or Thumb as arm_state(name) says) and data objects."""
    lines = ["\t.syntax unified", "\t.text", "\t.align 2"]
    for name in functions:
        lines += ["\t.global %s" % name, "\t.type %s, %%function" % name]
        if arm_state(name):
            lines += ["\t.arm", "\t.align 2", "%s:" % name, "\tbx lr"]
        else:
            lines += ["\t.thumb", "\t.align 1", "\t.thumb_func", "%s:" % name, "\tbx lr"]
    lines += ["\t.data", "\t.align 3"]
    for name in objects:
        lines += ["\t.global %s" % name, "\t.type %s, %%object" % name, "%s:" % name, "\t.space 16"]
    return "\n".join(lines) + "\n"


def base_link_script():
    return ("SECTIONS { . = 0x%08x; .text : { *(.text*) } . = 0x%08x; .data : { *(.data*) } }\n"
            % (BASE_TEXT, BASE_DATA))


# Relocation types of calls and jumps: a symbol they name is a function.
CALL_TYPES = {1, 10, 27, 28, 29, 30, 51, 102, 103}

RELOCATION_NAMES = {
    0: "R_ARM_NONE", 1: "R_ARM_PC24", 2: "R_ARM_ABS32", 3: "R_ARM_REL32", 4: "R_ARM_LDR_PC_G0",
    5: "R_ARM_ABS16", 6: "R_ARM_ABS12", 7: "R_ARM_THM_ABS5", 8: "R_ARM_ABS8", 9: "R_ARM_SBREL32",
    10: "R_ARM_THM_CALL", 11: "R_ARM_THM_PC8", 25: "R_ARM_BASE_PREL", 26: "R_ARM_GOT_BREL",
    27: "R_ARM_PLT32", 28: "R_ARM_CALL", 29: "R_ARM_JUMP24", 30: "R_ARM_THM_JUMP24",
    38: "R_ARM_TARGET1", 40: "R_ARM_V4BX", 41: "R_ARM_TARGET2", 42: "R_ARM_PREL31",
    43: "R_ARM_MOVW_ABS_NC", 44: "R_ARM_MOVT_ABS", 45: "R_ARM_MOVW_PREL_NC", 46: "R_ARM_MOVT_PREL",
    47: "R_ARM_THM_MOVW_ABS_NC", 48: "R_ARM_THM_MOVT_ABS", 49: "R_ARM_THM_MOVW_PREL_NC",
    50: "R_ARM_THM_MOVT_PREL", 51: "R_ARM_THM_JUMP19", 52: "R_ARM_THM_JUMP6", 53: "R_ARM_THM_ALU_PREL_11_0",
    54: "R_ARM_THM_PC12", 55: "R_ARM_ABS32_NOI", 56: "R_ARM_REL32_NOI", 57: "R_ARM_ALU_PC_G0_NC",
    58: "R_ARM_ALU_PC_G0", 102: "R_ARM_THM_JUMP11", 132: "R_ARM_THM_ALU_ABS_G0_NC", 133: "R_ARM_THM_ALU_ABS_G1_NC",
    134: "R_ARM_THM_ALU_ABS_G2_NC", 135: "R_ARM_THM_ALU_ABS_G3", 103: "R_ARM_THM_JUMP8",
}

# Jumps that cannot change state: their targets must be in the caller's state.
JUMP_TYPES = {29, 30, 51}


# ---------------------------------------------------------------- range edges
# Each case: one instruction or datum with one relocation against
# edge_target, whose address is chosen so that the relocation's value sits
# at the lower or upper edge of its range, or one step past it.
#   name, relocation, state, needs ("" | "thumb2" | "arm-state"), encoding
#   (hex; Thumb 32-bit as its two halfwords), target ("thumb" function,
#   "arm" function, "data"), origin ("P": the value is T - (P + bias);
#   "Pa": T - ((P & ~3) + bias); "abs": T), bias, lowest, highest, step,
#   past: what a linker does one step past: "veneer" (a branch it can
#   reroute) or "error".
# The encodings hold the addend a producer writes for a pc-relative field:
# the PC bias (-4 in Thumb, -8 in ARM state; THM_PC8's -4 as the ABI's
# formula reads 0xff).
EDGE_CASES = [
    ("thm_call", "R_ARM_THM_CALL", "thumb", "", "f7fffffe", "thumb", "P", 4, -(1 << 24), (1 << 24) - 2, 2, "veneer"),
    ("thm_jump24", "R_ARM_THM_JUMP24", "thumb", "thumb2", "f7ffbffe", "thumb", "P", 4, -(1 << 24), (1 << 24) - 2, 2,
     "veneer"),
    ("thm_jump19", "R_ARM_THM_JUMP19", "thumb", "thumb2", "f43faffe", "thumb", "P", 4, -(1 << 20), (1 << 20) - 2, 2,
     "veneer"),
    ("thm_jump11", "R_ARM_THM_JUMP11", "thumb", "", "e7fe", "thumb", "P", 4, -2048, 2046, 2, "error"),
    ("thm_jump8", "R_ARM_THM_JUMP8", "thumb", "", "d0fe", "thumb", "P", 4, -256, 254, 2, "error"),
    ("thm_pc8", "R_ARM_THM_PC8", "thumb", "", "48ff", "data", "Pa", 4, 0, 1020, 4, "error"),
    ("thm_pc12", "R_ARM_THM_PC12", "thumb", "thumb2", "f85f0004", "data", "Pa", 4, -4095, 4095, 1, "error"),
    ("thm_alu_prel", "R_ARM_THM_ALU_PREL_11_0", "thumb", "thumb2", "f2af0004", "data", "Pa", 4, -4095, 4095, 1,
     "error"),
    ("thm_blx", "R_ARM_THM_CALL", "thumb", "arm-state", "f7fffffe", "arm", "Pa", 4, -(1 << 24), (1 << 24) - 4, 4,
     "veneer"),
    ("thm_jump6", "R_ARM_THM_JUMP6", "thumb", "thumb2", "b3f0", "thumb", "P", 4, 0, 126, 2, "error"),
    ("thm_abs5", "R_ARM_THM_ABS5", "thumb", "", "6808", "data", "abs", 0, 0, 124, 4, "error"),
    ("abs12", "R_ARM_ABS12", "arm", "", "e5910000", "data", "abs", 0, -4095, 4095, 1, "error"),
    ("ldr_pc_g0", "R_ARM_LDR_PC_G0", "arm", "", "e51f0008", "data", "P", 8, -4095, 4095, 1, "error"),
    ("abs8", "R_ARM_ABS8", "any", "", "00", "data", "abs", 0, -128, 255, 1, "error"),
    ("abs16", "R_ARM_ABS16", "any", "", "0000", "data", "abs", 0, -32768, 65535, 1, "error"),
    ("prel31", "R_ARM_PREL31", "any", "", "00000000", "data", "P", 0, -(1 << 30), (1 << 30) - 1, 1, "error"),
    ("call", "R_ARM_CALL", "arm", "", "ebfffffe", "arm", "P", 8, -(1 << 25), (1 << 25) - 4, 4, "veneer"),
    ("jump24", "R_ARM_JUMP24", "arm", "", "eafffffe", "arm", "P", 8, -(1 << 25), (1 << 25) - 4, 4, "veneer"),
    ("call_blx", "R_ARM_CALL", "arm", "", "ebfffffe", "thumb", "P", 8, -(1 << 25), (1 << 25) - 2, 2, "veneer"),
]
# Where the edge modules go: one code region far enough from address 0 that
# every target below it is a plain address.
EDGE_REGIONS = [(0x40001000, 0x10000, "rx"), (0x41000000, 0x10000, "r"), (0x42000000, 0x10000, "rw")]
# Names in a linker's output that show it routed a branch through a veneer.
VENEER_MARKS = ("veneer", "Thunk", "_from_thumb", "_from_arm")


# Where a linker departs from the ABI at or past an edge: (case, which
# values, linker, what it does there, why). The other linker and the ABI's
# own arithmetic are then the reference; a quirk that stops showing fails
# the check, so the list stays true.
EDGE_QUIRKS = [
    ("thm_call", lambda v, pad: v == (1 << 24) - 2, "gnu", "veneer",
     "GNU ld reroutes a forward Thumb BL at the last reachable offset (2^24 - 2) through a veneer"),
    ("thm_jump24", lambda v, pad: v == (1 << 24) - 2, "gnu", "veneer",
     "GNU ld reroutes a forward Thumb B.W at the last reachable offset (2^24 - 2) through a veneer"),
    ("thm_blx", lambda v, pad: v == -(1 << 24) and pad == 2, "gnu", "veneer",
     "GNU ld measures a Thumb BLX's backward reach from the place, not from the place rounded down to a word, "
     "and reroutes the last reachable offset when the place is not word-aligned"),
    ("thm_pc12", lambda v, pad: v < 0, "gnu", "refused",
     "GNU ld 2.40 refuses every negative R_ARM_THM_PC12 value (LDR.W literal with U = 0)"),
    ("abs8", lambda v, pad: v < 0, "gnu", "refused",
     "GNU ld 2.40 takes R_ARM_ABS8 as unsigned; the ABI allows -128..255"),
    ("abs16", lambda v, pad: v < 0, "gnu", "refused",
     "GNU ld 2.40 takes R_ARM_ABS16 as unsigned; the ABI allows -32768..65535"),
    ("abs12", lambda v, pad: v < 0, "gnu", "refused",
     "GNU ld 2.40 refuses every negative R_ARM_ABS12 value (LDR with U = 0)"),
    ("thm_abs5", lambda v, pad: True, "gnu", "ignored",
     "GNU ld 2.40 writes R_ARM_THM_ABS5's value into the wrong bits of the LDR and refuses values from 8 on; "
     "the ABI's arithmetic is the reference"),
    ("thm_jump6", lambda v, pad: True, "gnu", "ignored",
     "GNU ld 2.40 does not form R_ARM_THM_JUMP6's REL addend by the ABI's formula (((imm + 4) & 0x7f) - 4): with the "
     "usual encoding its CBZ offsets come out 60 bytes too far; the ABI's arithmetic is the reference"),
    ("thm_pc8", lambda v, pad: v < 0 or v > 1020, "gnu", "linked",
     "GNU ld 2.40 does not check R_ARM_THM_PC8's range and writes the truncated offset"),
]


def edge_quirk(name, value, pad, linker):
    for case, applies, who, what, why in EDGE_QUIRKS:
        if case == name and who == linker and applies(value, pad):
            return what, why
    return None


def edge_expected_field(case, value):
    """The field the ABI's arithmetic gives (bytes, little-endian) for the
    cases where a linker cannot be the only reference: the data cases and
    the kinds lld lacks; None for the rest."""
    name = case[0]
    if name == "abs8":
        return bytes([value & 0xFF])
    if name == "abs16":
        return (value & 0xFFFF).to_bytes(2, "little")
    if name == "prel31":
        return (value & 0x7FFFFFFF).to_bytes(4, "little")
    if name == "thm_abs5":
        return (0x6808 | (value >> 2) << 6).to_bytes(2, "little")
    if name == "abs12":
        return ((0xE5110000 if value < 0 else 0xE5910000) | abs(value)).to_bytes(4, "little")
    if name == "thm_jump6":
        return (0xB100 | ((value >> 6) & 1) << 9 | ((value >> 1) & 0x1F) << 3).to_bytes(2, "little")
    return None


def edge_case_applies(case, core):
    _, _, state, needs, _, target, _, _, _, _, _, _ = case
    _, _, cpu, core_state, _, profile = core_by_name(core)
    if state != "any" and state != core_state:
        return False
    if needs == "thumb2" and cpu == "cortex-m0":
        return False
    if needs == "arm-state" and profile == "m":
        return False
    if target == "arm" and profile == "m":
        return False
    if target == "thumb" and core_state == "arm" and state == "arm" and profile == "m":
        return False
    return True


DATA_EDGE_CASES = ("abs8", "abs16", "prel31")


def edge_module_source(case, core, pad):
    """One relocated place at offset pad of .text."""
    _, relocation, _, _, encoding, _, _, _, _, _, _, _ = case
    state = core_by_name(core)[3]
    lines = ["\t.syntax unified", "\t." + state, "\t.text", "\t.align 2", "\t.global edge_place",
             "edge_place:"]
    if pad:
        lines.append("\t.space %d" % pad)
    lines.append("\t.reloc ., %s, edge_target" % relocation)
    if case[0] in DATA_EDGE_CASES:
        size = len(encoding) // 2
        directive = {1: ".byte", 2: ".short", 4: ".word"}[size]
        lines.append("\t%s 0x%s" % (directive, encoding))
    elif len(encoding) == 8 and state == "thumb":
        lines.append("\t.inst.w 0x%s" % encoding)
    elif len(encoding) == 4:
        lines.append("\t.inst.n 0x%s" % encoding)
    else:
        lines.append("\t.inst 0x%s" % encoding)
    lines.append("\t.align 2")
    return "\n".join(lines) + "\n"


def edge_base_source(address, target):
    """A base image whose only symbol, edge_target, is at address: a Thumb
    or ARM function or a data object."""
    lines = ["\t.syntax unified", "\t.global edge_target"]
    if target == "thumb":
        lines += ["\t.type edge_target, %function", "\t.thumb_set edge_target, 0x%08x" % address]
    elif target == "arm":
        lines += ["\t.type edge_target, %function", "\t.set edge_target, 0x%08x" % address]
    else:
        lines += ["\t.type edge_target, %object", "\t.set edge_target, 0x%08x" % address]
    return "\n".join(lines) + "\n"


# ---------------------------------------------------------------- generated modules
# Encoders: the field of each instruction holding an addend (REL), as the
# ABI reads it back.

def _thumb32(hw1, hw2):
    return "\t.inst.w 0x%04x%04x" % (hw1 & 0xFFFF, hw2 & 0xFFFF)


def thumb_branch(offset, kind):
    """BL (kind "bl"), BLX ("blx") or B.W ("b") with the given offset."""
    s = (offset >> 24) & 1
    i1, i2 = (offset >> 23) & 1, (offset >> 22) & 1
    j1, j2 = (~i1 ^ s) & 1, (~i2 ^ s) & 1
    imm10, imm11 = (offset >> 12) & 0x3FF, (offset >> 1) & 0x7FF
    low = {"bl": 0xD000, "blx": 0xC000, "b": 0x9000}[kind]
    if kind == "blx":
        imm11 &= ~1
    return _thumb32(0xF000 | s << 10 | imm10, low | j1 << 13 | j2 << 11 | imm11)


def thumb_cond_branch(offset):
    s, j2, j1 = (offset >> 20) & 1, (offset >> 19) & 1, (offset >> 18) & 1
    return _thumb32(0xF000 | s << 10 | 0 << 6 | (offset >> 12) & 0x3F, 0x8000 | j1 << 13 | j2 << 11 | (offset >> 1) & 0x7FF)


def thumb_movw_movt(value, top, rd):
    v = value & 0xFFFF
    hw1 = (0xF2C0 if top else 0xF240) | ((v >> 11) & 1) << 10 | (v >> 12)
    return _thumb32(hw1, ((v >> 8) & 7) << 12 | rd << 8 | (v & 0xFF))


def thumb_pc12(addend, rt):
    up = addend >= 0
    return _thumb32(0xF8DF if up else 0xF85F, rt << 12 | abs(addend))


def thumb_adr_w(addend, rd):
    a = abs(addend)
    hw1 = (0xF20F if addend >= 0 else 0xF2AF) | ((a >> 11) & 1) << 10
    return _thumb32(hw1, ((a >> 8) & 7) << 12 | rd << 8 | (a & 0xFF))


def arm_movw_movt(value, top, rd):
    v = value & 0xFFFF
    return "\t.inst 0x%08x" % ((0xE3400000 if top else 0xE3000000) | (v >> 12) << 16 | rd << 12 | (v & 0xFFF))


def arm_branch(offset, kind):
    imm24 = (offset >> 2) & 0xFFFFFF
    if kind == "blx":
        return "\t.inst 0x%08x" % (0xFA000000 | ((offset >> 1) & 1) << 24 | imm24)
    return "\t.inst 0x%08x" % ({"bl": 0xEB000000, "b": 0xEA000000, "beq": 0x0A000000, "bleq": 0x0B000000}[kind] | imm24)


# Kinds of relocated place: name, relocation, where (thumb, thumb2, arm,
# data), target class (func, any, near, small), addend chooser, emitter.
# "near" targets are data words of the same section a little ahead of the
# place; "small" ones absolute symbols below 256.
def _bias_or(rng, bias, span, step=2):
    if rng.random() < 0.6:
        return bias
    return bias + rng.randrange(-span // step, span // step + 1) * step


RANDOM_KINDS = [
    ("thm_bl", "R_ARM_THM_CALL", "thumb", "func", lambda r: _bias_or(r, -4, 4096), lambda a, r: thumb_branch(a, "bl")),
    ("thm_blx", "R_ARM_THM_CALL", "thumb-ar", "func", lambda r: _bias_or(r, -4, 4096, 4),
     lambda a, r: thumb_branch(a, "blx")),
    ("thm_b_w", "R_ARM_THM_JUMP24", "thumb2", "func", lambda r: _bias_or(r, -4, 4096), lambda a, r: thumb_branch(a, "b")),
    ("thm_bcond_w", "R_ARM_THM_JUMP19", "thumb2", "func", lambda r: _bias_or(r, -4, 1024),
     lambda a, r: thumb_cond_branch(a)),
    ("thm_b_n", "R_ARM_THM_JUMP11", "thumb", "near-func", lambda r: _bias_or(r, -4, 64),
     lambda a, r: "\t.inst.n 0x%04x" % (0xE000 | (a >> 1) & 0x7FF)),
    ("thm_bcond_n", "R_ARM_THM_JUMP8", "thumb", "near-func", lambda r: _bias_or(r, -4, 32),
     lambda a, r: "\t.inst.n 0x%04x" % (0xD000 | (a >> 1) & 0xFF)),
    ("thm_ldr_n", "R_ARM_THM_PC8", "thumb", "near", lambda r: r.choice([-4, -4, 0, 4, 8]),
     lambda a, r: "\t.inst.n 0x%04x" % (0x4800 | r.randrange(8) << 8 | ((a & 0x3FF) >> 2))),
    ("thm_ldr_w", "R_ARM_THM_PC12", "thumb2", "near", lambda r: r.choice([-4, -4, 0, 12, 100]),
     lambda a, r: thumb_pc12(a, r.randrange(8))),
    ("thm_adr_w", "R_ARM_THM_ALU_PREL_11_0", "thumb2", "near", lambda r: r.choice([-4, -4, 0, 6, 100]),
     lambda a, r: thumb_adr_w(a, r.randrange(8))),
    ("thm_movw", "R_ARM_THM_MOVW_ABS_NC", "thumb2", "any", lambda r: r.choice([0, 0, 4, -4, 32767, -32768]),
     lambda a, r: thumb_movw_movt(a, False, r.randrange(8))),
    ("thm_movt", "R_ARM_THM_MOVT_ABS", "thumb2", "any", lambda r: r.choice([0, 0, 4, -4, 32767, -32768]),
     lambda a, r: thumb_movw_movt(a, True, r.randrange(8))),
    ("thm_movw_prel", "R_ARM_THM_MOVW_PREL_NC", "thumb2", "any", lambda r: r.choice([-4, 0, 8, 32767, -32768]),
     lambda a, r: thumb_movw_movt(a, False, r.randrange(8))),
    ("thm_movt_prel", "R_ARM_THM_MOVT_PREL", "thumb2", "any", lambda r: r.choice([-4, 0, 8, 32767, -32768]),
     lambda a, r: thumb_movw_movt(a, True, r.randrange(8))),
    ("arm_bl", "R_ARM_CALL", "arm", "func", lambda r: _bias_or(r, -8, 4096, 4), lambda a, r: arm_branch(a, "bl")),
    ("arm_blx", "R_ARM_CALL", "arm", "func", lambda r: _bias_or(r, -8, 4096, 2), lambda a, r: arm_branch(a, "blx")),
    ("arm_b", "R_ARM_JUMP24", "arm", "func", lambda r: _bias_or(r, -8, 4096, 4), lambda a, r: arm_branch(a, "b")),
    ("arm_beq", "R_ARM_JUMP24", "arm", "func", lambda r: _bias_or(r, -8, 4096, 4), lambda a, r: arm_branch(a, "beq")),
    ("arm_pc24", "R_ARM_PC24", "arm", "func", lambda r: _bias_or(r, -8, 4096, 4),
     lambda a, r: arm_branch(a, r.choice(["bl", "b", "beq"]))),
    ("arm_movw", "R_ARM_MOVW_ABS_NC", "arm", "any", lambda r: r.choice([0, 0, 4, -4, 32767, -32768]),
     lambda a, r: arm_movw_movt(a, False, r.randrange(13))),
    ("arm_movt", "R_ARM_MOVT_ABS", "arm", "any", lambda r: r.choice([0, 0, 4, -4, 32767, -32768]),
     lambda a, r: arm_movw_movt(a, True, r.randrange(13))),
    ("arm_movw_prel", "R_ARM_MOVW_PREL_NC", "arm", "any", lambda r: r.choice([-8, 0, 8, 32767, -32768]),
     lambda a, r: arm_movw_movt(a, False, r.randrange(13))),
    ("arm_movt_prel", "R_ARM_MOVT_PREL", "arm", "any", lambda r: r.choice([-8, 0, 8, 32767, -32768]),
     lambda a, r: arm_movw_movt(a, True, r.randrange(13))),
    ("arm_v4bx", "R_ARM_V4BX", "arm", "none", lambda r: 0, lambda a, r: "\t.inst 0x%08x" % (0xE12FFF10 | r.randrange(15))),
    ("abs32", "R_ARM_ABS32", "data", "any", lambda r: r.choice([0, 0, 1, 4, -4, 0x7FFFFFFF, -0x80000000]),
     lambda a, r: "\t.word 0x%08x" % (a & 0xFFFFFFFF)),
    ("rel32", "R_ARM_REL32", "data", "any", lambda r: r.choice([0, 0, 4, -4, 0x10000]),
     lambda a, r: "\t.word 0x%08x" % (a & 0xFFFFFFFF)),
    ("target1", "R_ARM_TARGET1", "data", "any", lambda r: r.choice([0, 0, 8]), lambda a, r: "\t.word 0x%08x" % (a & 0xFFFFFFFF)),
    ("target2", "R_ARM_TARGET2", "data", "any", lambda r: r.choice([0, 0, 8]), lambda a, r: "\t.word 0x%08x" % (a & 0xFFFFFFFF)),
    ("prel31", "R_ARM_PREL31", "data", "func", lambda r: r.choice([0, 0, 4, -4]),
     lambda a, r: "\t.word 0x%08x" % (a & 0x7FFFFFFF | r.choice([0, 0x80000000]))),
    ("abs16", "R_ARM_ABS16", "data", "small", lambda r: r.choice([0, 1, 100, 1000]), lambda a, r: "\t.short 0x%04x" % a),
    ("abs8", "R_ARM_ABS8", "data", "small", lambda r: r.choice([0, 1, 20]), lambda a, r: "\t.byte 0x%02x" % a),
    ("none", "R_ARM_NONE", "data", "any", lambda r: 0, lambda a, r: "\t.word 0"),
    ("abs32_noi", "R_ARM_ABS32_NOI", "data", "any-rare", lambda r: r.choice([0, 0, 1, 4, -4]),
     lambda a, r: "\t.word 0x%08x" % (a & 0xFFFFFFFF)),
    ("rel32_noi", "R_ARM_REL32_NOI", "data", "any-rare", lambda r: r.choice([0, 0, 4, -4]),
     lambda a, r: "\t.word 0x%08x" % (a & 0xFFFFFFFF)),
]


def random_kind_applies(kind, state, core):
    where = kind[2]
    profile = core_by_name(core)[5]
    thumb2 = core_by_name(core)[2] != "cortex-m0"
    if where == "data":
        return True
    if state == "arm":
        return where == "arm"
    return where == "thumb" or (where == "thumb2" and thumb2) or (where == "thumb-ar" and profile != "m")


def _random_regions(rng):
    """The code address and the regions: three (r-x, r--, rw-) or one rwx."""
    code = (rng.randrange(0x100, 0x7000) << 16) | rng.choice([0, 0x2, 0x4, 0x10, 0x800])
    regions = [(code, 0x100000, "rx"), (code + 0x00400000, 0x10000, "r"), (code + 0x00800000, 0x10000, "rw")]
    if rng.random() < 0.3:
        regions = [(code, 0x100000, "rwx")]
    return code, regions


def _random_base(rng, code, states):
    """The base image: functions at distances that mostly reach, sometimes
    not; data anywhere; small absolute values for the 8- and 16-bit kinds.
    Answers (functions with their states, data, small values, source lines)."""
    funcs, lines = [], ["\t.syntax unified"]
    reaches = [0x400, 0x10000, 0x80000] if rng.random() < 0.7 else [0x400, 0x100000, 0x800000, 0x1000000, 0x2000000]
    for i in range(rng.randrange(2, 6)):
        state = rng.choice(states)
        reach = rng.choice(reaches)
        address = (code + rng.randrange(-reach, reach)) & 0xFFFFFFFC & 0xFFFFFFFF
        if state == "thumb" and rng.random() < 0.5:
            address += 2
        name = "base_fn%d" % i
        funcs.append((name, state))
        lines += ["\t.global %s" % name, "\t.type %s, %%function" % name,
                  ("\t.thumb_set %s, 0x%08x" if state == "thumb" else "\t.set %s, 0x%08x") % (name, address)]
    data = []
    for i in range(rng.randrange(1, 4)):
        name = "base_obj%d" % i
        data.append(name)
        lines += ["\t.global %s" % name, "\t.type %s, %%object" % name,
                  "\t.set %s, 0x%08x" % (name, rng.randrange(0, 1 << 32) & ~3)]
    small = []
    for i in range(2):
        name = "base_small%d" % i
        small.append(name)
        lines += ["\t.global %s" % name, "\t.set %s, %d" % (name, rng.randrange(0, 200))]
    return funcs, data, small, lines


def _function_label(fn, state, is_global):
    return ((["\t.global %s" % fn] if is_global else []) + ["\t.type %s, %%function" % fn]
            + (["\t.thumb_func"] if state == "thumb" else []) + ["%s:" % fn])


def _random_target(rng, kind, state, funcs, own, near, anything):
    target_class = kind[3]
    if target_class == "func":
        # Jumps cannot change state without a veneer: mostly to functions
        # of their own state, sometimes not.
        same = [f for f in funcs if f[1] == state]
        jump = kind[1] in ("R_ARM_THM_JUMP24", "R_ARM_THM_JUMP19", "R_ARM_JUMP24", "R_ARM_PC24")
        return rng.choice(same if jump and same and rng.random() < 0.9 else funcs)[0]
    if target_class == "near-func":
        return rng.choice([f[0] for f in own] or [near])
    if target_class == "near":
        return near
    if target_class == "any":
        return rng.choice(anything)
    return None


def _random_code(rng, core, si, state, own, funcs, anything):
    """The body of code section si: functions placed among relocated
    places, NOPs between them, words a little ahead for the near kinds."""
    out = []
    kinds = [k for k in RANDOM_KINDS if k[2] != "data" and random_kind_applies(k, state, core)]
    nop = "\t.inst.n 0xbf00" if state == "thumb" else "\t.inst 0xe320f000"
    pending = list(own)
    for j in range(rng.randrange(2, 10)):
        if pending and rng.random() < 0.4:
            fn, _, is_global = pending.pop()
            out += _function_label(fn, state, is_global)
        for _ in range(rng.randrange(0, 3)):
            out.append(nop)
        kind = rng.choice(kinds)
        near = "near_%d_%d" % (si, j)
        target = _random_target(rng, kind, state, funcs, own, near, anything)
        addend = kind[4](rng)
        if kind[3] == "func" and dict(funcs)[target] == "arm":
            addend &= ~3  # an ARM function is word-aligned: so is any sensible offset to it
        out.append("\t.reloc ., %s, %s" % (kind[1], target if target else "0"))
        out.append(kind[5](addend, rng))
        if kind[3] in ("near", "near-func") and target == near:
            out += [nop] * rng.randrange(0, 4)
            out += ["\t.align 2", "%s:" % near, "\t.word 0x%08x" % rng.randrange(1 << 32)]
    for fn, _, is_global in pending:
        out += _function_label(fn, state, is_global) + [nop]
    return out


def _random_data(rng, funcs, anything, small):
    """The data and read-only sections with data relocations, and bss."""
    lines = []
    # lld has no R_ARM_ABS8, R_ARM_ABS16 and the _NOI kinds: a few cases only
    # get them, the rest are checked against both linkers.
    data_kinds = [k for k in RANDOM_KINDS
                  if k[2] == "data" and (k[3] not in ("small", "any-rare") or rng.random() < 0.1)]
    for section, label in ((".data", "mod_data"), (".section .rodata,\"a\",%progbits", "mod_ro")):
        lines += ["\t" + section, "\t.align %d" % rng.choice([0, 2, 3]), "\t.global %s" % label,
                  "\t.type %s, %%object" % label, "%s:" % label]
        for _ in range(rng.randrange(1, 8)):
            kind = rng.choice(data_kinds)
            target = {"small": lambda: rng.choice(small), "func": lambda: rng.choice(funcs)[0],
                      "any-rare": lambda: rng.choice(anything)}.get(
                kind[3], lambda: rng.choice(anything))()
            size = 1 if kind[0] == "abs8" else 2 if kind[0] == "abs16" else 4
            lines += ["\t.balign %d" % size, "\t.reloc ., %s, %s" % (kind[1], target), kind[5](kind[4](rng), rng)]
    lines += ["\t.bss", "\t.align 2", "\t.space %d" % rng.randrange(0, 64)]
    return lines


def random_module(rng, core):
    """Assembler for one generated module and its base image, and the
    regions to load it into: (module source, base source, regions). The
    module: 1 to 3 code sections of either state (on the A and R cores)
    with functions in each, a data and a read-only section, bss."""
    profile = core_by_name(core)[5]
    states = ["thumb", "arm"] if profile != "m" else ["thumb"]
    code, regions = _random_regions(rng)
    base_funcs, base_data, small, base_lines = _random_base(rng, code, states)
    sections = []
    for i in range(rng.randrange(1, 4)):
        sections.append((".text" if i == 0 else ".text.g%d" % i, rng.choice(states)))
    module_funcs = []
    for si, (_, state) in enumerate(sections):
        for k in range(rng.randrange(1, 3)):
            module_funcs.append(("fn_%d_%d" % (si, k), state, rng.random() < 0.5))
    funcs = base_funcs + [(n, s) for n, s, _ in module_funcs]
    anything = [n for n, _ in funcs] + base_data + ["mod_data", "mod_ro"]
    bodies = []
    for si, (_, state) in enumerate(sections):
        own = [f for f in module_funcs if f[0].startswith("fn_%d_" % si)]
        bodies.append(_random_code(rng, core, si, state, own, funcs, anything))
    lines = ["\t.syntax unified"]
    for (name, state), body in zip(sections, bodies):
        lines += ["\t.section %s,\"ax\",%%progbits" % name if name != ".text" else "\t.text", "\t." + state,
                  "\t.align %d" % (rng.choice([1, 2, 3]) if state == "thumb" else rng.choice([2, 3]))]
        lines += body
    lines += _random_data(rng, funcs, anything, small)
    return "\n".join(lines) + "\n", "\n".join(base_lines) + "\n", regions


# Where one linker links directly and the other does not: (linker that does
# not, what it does, relocations its message names, whom the loader
# follows, why).
_BRANCHES = {"R_ARM_THM_CALL", "R_ARM_THM_JUMP24", "R_ARM_THM_JUMP19", "R_ARM_CALL", "R_ARM_JUMP24", "R_ARM_PC24"}
LINKER_DISAGREEMENTS = [
    ("gnu", "veneer", _BRANCHES, "link",
     "GNU ld reroutes a branch at the last reachable offset (or a Thumb BLX from a halfword place at its backward "
     "edge) through a veneer where lld, and the loader, branch directly"),
    ("gnu", "refused", {"R_ARM_THM_PC12"}, "link",
     "GNU ld 2.40 refuses a negative R_ARM_THM_PC12 value; lld and the loader write LDR.W with U = 0"),
    ("lld", "refused", {"R_ARM_THM_PC8"}, "refuse",
     "GNU ld 2.40 does not check R_ARM_THM_PC8's range or alignment; lld and the loader refuse"),
]


# Relocations whose value is (S + A) | T (data and MOVW kinds), and the REL
# addend of a place of those kinds.
THUMB_BIT_TYPES = {2, 3, 38, 42, 43, 45, 47, 49}


def rel_addend(relocation_type, field):
    if len(field) < 4:
        return None
    word = int.from_bytes(field[:4], "little")
    if relocation_type in (2, 3, 38):
        return word - (1 << 32) if word & 0x80000000 else word
    if relocation_type == 42:
        return (word & 0x7FFFFFFF) - (1 << 31) if word & 0x40000000 else word & 0x7FFFFFFF
    if relocation_type in (43, 45):
        v = (word >> 16 & 0xF) << 12 | word & 0xFFF
    elif relocation_type in (47, 49):
        hw1, hw2 = word & 0xFFFF, word >> 16
        v = (hw1 & 0xF) << 12 | (hw1 >> 10 & 1) << 11 | (hw2 >> 12 & 7) << 8 | hw2 & 0xFF
    else:
        return None
    return v - 0x10000 if v & 0x8000 else v
