"""Where a module's sections go: from the loader (the normal case), or from
a stand-in that lays sections out the way a loader would, so the linker half
of the check can run without one.

A placement is a list of Module records: the loader's answer for each object
of a sequence, in load order."""
import struct

from . import elf32


class PlacedSection:
    def __init__(self, name, address, size, alignment, type_, flags, index=None):
        self.name, self.address, self.size = name, address, size
        self.alignment, self.type, self.flags = alignment, type_, flags
        self.index = index  # the input section it is, when matched


class Module:
    def __init__(self, name, path):
        self.name = name
        self.path = path
        self.status = 0
        self.error = ""
        self.sections = []   # PlacedSection
        self.symbols = {}    # name -> address, the globals it defines
        self.writes = None   # [(address, bytes)], None without a loader
        self.relocation_counts = {}


def group_members(elf):
    """Section index -> group signature, for the members of every group."""
    members = {}
    symbols = None
    for s in elf.sections:
        if s.type != elf32.SHT_GROUP:
            continue
        if symbols is None:
            symbols = elf.symbols()
        signature = symbols[s.info].name
        words = struct.unpack_from("<%dI" % (s.size // 4), elf.data, s.offset)
        for index in words[1:]:
            members[index] = signature
    return members


def match_sections(elf, module):
    """Ties each section the loader reports to the input section it is: the
    k-th placed section of a name is the k-th allocated input section of
    that name. Sections without an input section of their name (COMMON
    space the loader made, say) keep index None."""
    by_name = {}
    for s in elf.sections:
        if s.is_alloc():
            by_name.setdefault(s.name, []).append(s)
    taken = {}
    for placed in module.sections:
        candidates = by_name.get(placed.name, [])
        k = taken.get(placed.name, 0)
        if k < len(candidates):
            placed.index = candidates[k].index
            taken[placed.name] = k + 1


class HandPlacer:
    """Lays out each object's allocated sections in input order, code into
    the executable region, read-only data into the read-only one, the rest
    into the writable one, each at its alignment; COMMON symbols after the
    writable sections; groups whose signature was loaded already are left
    out. Gives no bytes: with it, only the two linkers are compared."""

    def __init__(self, regions):
        self.regions = [list(r) for r in regions]  # address, size, perms; address moves on
        self.signatures = set()

    def region_for(self, kind):
        wanted = {"code": lambda p: "x" in p, "data": lambda p: "w" in p,
                  "rodata": lambda p: "w" not in p and "x" not in p}[kind]
        for r in self.regions:
            if wanted(r[2]):
                return r
        return self.regions[0]

    def take(self, kind, size, alignment):
        region = self.region_for(kind)
        alignment = max(alignment, 1)
        address = (region[0] + alignment - 1) // alignment * alignment
        region[0] = address + size
        return address

    def place(self, name, path, base_elf):
        with open(path, "rb") as f:
            elf = elf32.Elf(f.read(), path)
        module = Module(name, path)
        members = group_members(elf)
        new_signatures = set()
        for s in elf.sections:
            if not s.is_alloc():
                continue
            signature = members.get(s.index)
            if signature in self.signatures:
                continue
            if signature:
                new_signatures.add(signature)
            if s.flags & elf32.SHF_EXECINSTR:
                kind = "code"
            elif s.flags & elf32.SHF_WRITE:
                kind = "data"
            else:
                kind = "rodata"
            address = self.take(kind, s.size, s.align)
            module.sections.append(PlacedSection(s.name, address, s.size, s.align, s.type, s.flags, s.index))
        self.signatures |= new_signatures
        for sym in elf.symbols():
            if sym.shndx == elf32.SHN_COMMON:
                module.symbols[sym.name] = self.take("data", sym.size, sym.value)
            elif sym.binding in (elf32.STB_GLOBAL, elf32.STB_WEAK) and sym.shndx != elf32.SHN_UNDEF:
                module.symbols[sym.name] = None  # only the loader's answer is compared
        return module

    def place_all(self, objects, base_elf):
        return [self.place(name, path, base_elf) for name, path in objects]
