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
# compared with the other linker alone. lld 14 lacks R_ARM_ABS16, R_ARM_ABS8
# and the Thumb-1 ALU group relocations GCC's -mpure-code emits for ARMv6-M.
LINKER_LACKS = {"lld": {5, 8, 132, 133, 134, 135}}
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
    ("thm_pc8", lambda v, pad: v < 0 or v > 1020, "gnu", "linked",
     "GNU ld 2.40 does not check R_ARM_THM_PC8's range and writes the truncated offset"),
]


def edge_quirk(name, value, pad, linker):
    for case, applies, who, what, why in EDGE_QUIRKS:
        if case == name and who == linker and applies(value, pad):
            return what, why
    return None


def edge_expected_field(case, value):
    """The field the ABI's arithmetic gives for the data cases (bytes,
    little-endian), None for instructions."""
    name = case[0]
    if name == "abs8":
        return bytes([value & 0xFF])
    if name == "abs16":
        return (value & 0xFFFF).to_bytes(2, "little")
    if name == "prel31":
        return (value & 0x7FFFFFFF).to_bytes(4, "little")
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


def edge_module_source(case, core, pad):
    """One relocated place at offset pad of .text."""
    _, relocation, _, _, encoding, _, _, _, _, _, _, _ = case
    state = core_by_name(core)[3]
    lines = ["\t.syntax unified", "\t." + state, "\t.text", "\t.align 2", "\t.global edge_place",
             "edge_place:"]
    if pad:
        lines.append("\t.space %d" % pad)
    lines.append("\t.reloc ., %s, edge_target" % relocation)
    if case[5] == "data" and case[6] == "abs" or relocation == "R_ARM_PREL31":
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
