"""The check of one sequence of objects: each loaded (placed) in turn, each
linked by both linkers at the same addresses, every allocated section
compared byte for byte."""
import os

from . import compare, elf32, expected, oracle, placement


class Outcome:
    def __init__(self):
        self.failures = []       # texts of unexplained differences and errors
        self.explained = []      # texts of linker differences with a known reason
        self.sections_compared = 0
        self.objects = 0
        self.relocation_types = {}


def common_symbols(elf, module):
    """The COMMON symbols of the object, at the addresses the loader gave."""
    out = []
    for sym in elf.symbols():
        if sym.shndx == elf32.SHN_COMMON and module.symbols.get(sym.name) is not None:
            out.append((sym.name, module.symbols[sym.name]))
    return out


def overlapping(module):
    """Text naming two placed sections that overlap, or None."""
    spans = sorted((s.address, s.address + s.size, s.name) for s in module.sections if s.size)
    for (a0, a1, an), (b0, b1, bn) in zip(spans, spans[1:]):
        if b0 < a1:
            return "sections %s [0x%08x, 0x%08x) and %s [0x%08x, 0x%08x) overlap" % (an, a0, a1, bn, b0, b1)
    return None


def check(family, workdir, objects, modules, base_elf, outcome):
    """objects: (name, path) in load order; modules: the placement of each
    (from the loader or the stand-in). Links every module that was placed
    and compares."""
    earlier = {linker: [base_elf] for linker in family.LINKERS}
    for (name, path), module in zip(objects, modules):
        outcome.objects += 1
        with open(path, "rb") as f:
            data = f.read()
        elf = elf32.Elf(data, path)
        for r in elf.relocations():
            outcome.relocation_types[r.type] = outcome.relocation_types.get(r.type, 0) + 1
        if module.status != 0:
            outcome.failures.append("%s: the loader refused it: %s" % (path, module.error))
            return
        placement.match_sections(elf, module)
        overlap = overlapping(module)
        if overlap:
            outcome.failures.append("%s: the loader's placement: %s" % (path, overlap))
            return
        placed = [(s.index, s.address) for s in module.sections if s.index is not None]
        placed_indices = {i for i, _ in placed}
        discards = [s.index for s in elf.sections if s.is_alloc() and s.index not in placed_indices]
        symbols = common_symbols(elf, module)
        images = {}
        types = {r.type for r in elf.relocations()}
        for linker in family.LINKERS:
            missing = types & family.LINKER_LACKS.get(linker, set())
            if missing:
                outcome.explained.append("%s: %s does not implement %s: compared with the other linker alone" % (
                    path, linker, ", ".join(family.RELOCATION_NAMES.get(t, str(t)) for t in sorted(missing))))
                continue
            stem = os.path.splitext(os.path.basename(path))[0]
            result = oracle.link(family, linker, workdir, stem, data, placed, discards, symbols,
                                 earlier[linker])
            if not result.ok:
                outcome.failures.append("%s: %s failed:\n%s" % (path, linker, result.message))
                return
            images[linker] = elf32.Elf(open(result.output, "rb").read(), result.output)
            earlier[linker].append(result.output)
        compare_module(family, elf, module, images, outcome)


def made_by_loader(section, ours):
    """Space the loader made without an input section (COMMON symbols):
    zeros, which no linker image has under that name."""
    return (section.index is None and section.type == elf32.SHT_NOBITS and ours is not None
            and ours == bytes(section.size))


def compare_module(family, elf, module, images, outcome):
    for section in module.sections:
        if section.size == 0:
            continue
        outcome.sections_compared += 1
        ours = compare.loader_bytes(module, section)
        if made_by_loader(section, ours):
            continue
        if len(images) == 1:
            (linker, image), = images.items()
            only = image.bytes_at(section.address, section.size)
            if only is None:
                outcome.failures.append("%s: section %s at 0x%08x: not in the %s image" % (
                    elf.path, section.name, section.address, linker))
            elif module.writes is not None and ours != only:
                outcome.failures.append(compare.describe(family, elf, section, "loader", ours or b"", linker, only))
            continue
        gnu = images["gnu"].bytes_at(section.address, section.size)
        lld = images["lld"].bytes_at(section.address, section.size)
        if gnu is None or lld is None:
            outcome.failures.append("%s: section %s at 0x%08x: not in the %s image" % (
                elf.path, section.name, section.address, "GNU ld" if gnu is None else "lld"))
            continue
        reference = gnu
        if gnu != lld:
            reason = expected.linker_difference(family, elf, section, gnu, lld)
            if reason is None:
                outcome.failures.append("linkers differ (no known reason):\n" + compare.describe(
                    family, elf, section, "gnu", gnu, "lld", lld))
                continue
            outcome.explained.append("%s %s: %s" % (elf.path, section.name, reason.text))
            reference = reason.reference
        if module.writes is None:
            continue
        if ours is None:
            outcome.failures.append("%s: section %s at 0x%08x: the loader wrote no bytes for all of it" % (
                elf.path, section.name, section.address))
        elif ours != reference:
            outcome.failures.append(compare.describe(family, elf, section, "loader", ours,
                                                     "gnu" if reference is gnu else "lld", reference))
