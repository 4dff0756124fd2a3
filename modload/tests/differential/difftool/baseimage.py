"""The base image a sequence of modules is loaded against: an ELF
executable, linked by GNU ld, that defines what the modules use and do not
define themselves."""
import os
import subprocess
import zlib

from . import elf32

# A prefix of these names is a function even when only its address is taken.
FUNCTION_PREFIXES = ("__aeabi_", "__cxa_", "_Unwind", "__gxx_", "base_", "mem", "str", "abort", "__gnu_")


def needed_symbols(family, objects, extra=()):
    """(functions, data, jump targets): the global undefined symbols of the
    objects that no object of the sequence defines, plus extra (definitions
    the base image overrides). Weak references stay undefined."""
    defined, undefined, calls, jumps = set(), set(), set(), set()
    for path in objects:
        with open(path, "rb") as f:
            elf = elf32.Elf(f.read(), path)
        symbols = elf.symbols()
        for sym in symbols:
            if sym.binding == elf32.STB_LOCAL:
                continue
            if sym.shndx == elf32.SHN_UNDEF:
                if sym.binding == elf32.STB_GLOBAL and sym.name:
                    undefined.add(sym.name)
            elif sym.shndx != elf32.SHN_COMMON:
                defined.add(sym.name)
        for r in elf.relocations():
            name = symbols[r.symbol].name if r.symbol < len(symbols) else ""
            if r.type in family.CALL_TYPES:
                calls.add(name)
            if r.type in family.JUMP_TYPES:
                jumps.add(name)
    wanted = (undefined - defined) | set(extra)
    functions = sorted(n for n in wanted if n in calls or n in extra or n.startswith(FUNCTION_PREFIXES))
    data = sorted(wanted - set(functions))
    return functions, data, jumps


def build(family, core, workdir, objects, extra=()):
    """Writes workdir/base.elf and answers its path."""
    functions, data, jumps = needed_symbols(family, objects, extra)
    module_arm = family.core_by_name(core)[3] == "arm"
    interworking = family.core_by_name(core)[5] != "m"

    def arm_state(name):
        # Jumps (tail calls) cannot change state without a veneer, so their
        # targets are in the modules' own state; called functions alternate
        # between the states where the core has both.
        if not interworking:
            return False
        if name in jumps:
            return module_arm
        return zlib.crc32(name.encode()) & 1 == 1

    source = os.path.join(workdir, "base.s")
    with open(source, "w") as f:
        f.write(family.base_image_source(functions, data, arm_state))
    obj = os.path.join(workdir, "base.o")
    script = os.path.join(workdir, "base.ld")
    with open(script, "w") as f:
        f.write(family.base_link_script())
    out = os.path.join(workdir, "base.elf")
    subprocess.run(family.assemble_command(core, source, obj), check=True, capture_output=True, text=True)
    subprocess.run(list(family.LINKERS["gnu"]) + ["-T", script, "-o", out, obj], check=True,
                   capture_output=True, text=True)
    return out
