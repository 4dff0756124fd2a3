"""Differences between the two linkers that have a known reason, and which
side the loader is compared with in each case. Each explanation names the
places it covers; the two images must agree everywhere else."""
from . import elf32


class Reason:
    def __init__(self, text, reference):
        self.text = text
        self.reference = reference


def weak_undefined_calls(family, elf, section):
    """Offsets of call and jump relocations in the section against undefined
    weak symbols."""
    if section.index is None:
        return []
    symbols = elf.symbols()
    out = []
    for r in elf.relocations():
        if r.section != section.index or r.type not in family.CALL_TYPES or r.symbol >= len(symbols):
            continue
        sym = symbols[r.symbol]
        if sym.binding == elf32.STB_WEAK and sym.shndx == elf32.SHN_UNDEF:
            out.append(r.offset)
    return out


def masked(data, offsets, width=4):
    out = bytearray(data)
    for o in offsets:
        out[o:o + width] = bytes(width)
    return bytes(out)


def odd_addends_to_thumb(family, elf, section):
    """Offsets of relocations of the (S + A) | T kinds whose addend is odd:
    there lld sets the Thumb bit before adding the addend."""
    if section.index is None:
        return []
    data = elf.section_bytes(elf.sections[section.index])
    out = []
    for r in elf.relocations():
        if r.section != section.index or r.type not in family.THUMB_BIT_TYPES:
            continue
        addend = r.addend if r.rela else family.rel_addend(r.type, data[r.offset:r.offset + 4])
        if addend is not None and addend & 1:
            out.append(r.offset)
    return out


def differing_words(a, b):
    return {i & ~3 for i in range(min(len(a), len(b))) if a[i] != b[i]}


def linker_difference(family, elf, section, gnu, lld):
    # A family's own known differences first: (text, "gnu" or "lld", the
    # side the loader is compared with), or None.
    own = getattr(family, "linker_difference", None)
    found = own(elf, section, gnu, lld) if own else None
    if found:
        return Reason(found[0], gnu if found[1] == "gnu" else lld)
    # (S + A) | T with an odd addend against a Thumb function: GNU ld
    # computes what the ABI says, lld ((S | T) + A), one more. The loader
    # follows the ABI and GNU ld.
    odd = odd_addends_to_thumb(family, elf, section)
    if odd and len(gnu) == len(lld):
        covered = set()
        for o in odd:
            covered |= set(range(o & ~3, ((o + 4 + 3) & ~3), 4))
        if differing_words(gnu, lld) <= covered:
            return Reason("odd addend to a Thumb function at +%s: lld sets the Thumb bit before adding it, GNU ld "
                          "after, as the ABI's (S + A) | T (the loader is compared with GNU ld)" % ",".join(
                              "0x%x" % o for o in odd), gnu)
    # A call to an undefined weak symbol: the ABI lets it be a no-op. GNU ld
    # writes a NOP in its place, lld a branch to the next instruction; the
    # loader does what GNU ld does.
    weak = weak_undefined_calls(family, elf, section)
    if weak and masked(gnu, weak) == masked(lld, weak):
        return Reason("call to an undefined weak symbol at +%s: GNU ld a NOP, lld a branch to the next "
                      "instruction (the loader is compared with GNU ld)" % ",".join("0x%x" % o for o in weak), gnu)
    return None
