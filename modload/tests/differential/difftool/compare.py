"""Byte comparison of the loader's sections with the linkers' images, and
the report of a difference: both sides in hex, with the relocations whose
place is in the differing words."""
from . import elf32


def loader_bytes(module, section):
    """The bytes the loader wrote over the section's range (None where it
    wrote nothing there)."""
    if module.writes is None:
        return None
    out = bytearray(section.size)
    covered = bytearray(section.size)
    for address, data in module.writes:
        start = max(address, section.address)
        end = min(address + len(data), section.address + section.size)
        if start < end:
            out[start - section.address:end - section.address] = data[start - address:end - address]
            for i in range(start - section.address, end - section.address):
                covered[i] = 1
    if section.size and not all(covered):
        return None
    return bytes(out)


def first_difference(a, b):
    for i in range(min(len(a), len(b))):
        if a[i] != b[i]:
            return i
    return min(len(a), len(b)) if len(a) != len(b) else None


def hex_lines(data, start, around, base):
    """Hex words of data around offset `around` (16 bytes each side)."""
    lo = max(0, (around - 16) & ~3)
    hi = min(len(data), around + 20)
    return " ".join(data[i:i + 4].hex() for i in range(lo, hi, 4)), base + lo


def relocations_near(elf, family, section_index, offset, symbols):
    out = []
    for r in elf.relocations():
        if r.section == section_index and offset - 8 <= r.offset <= offset + 4:
            name = symbols[r.symbol].name if r.symbol < len(symbols) else "?"
            if not name and r.symbol < len(symbols) and symbols[r.symbol].type == elf32.STT_SECTION:
                name = "section %s" % elf.sections[symbols[r.symbol].shndx].name
            addend = "" if r.addend is None else " addend %d" % r.addend
            out.append("%s at +0x%x against %s%s" % (family.RELOCATION_NAMES.get(r.type, "type %d" % r.type),
                                                     r.offset, name or "?", addend))
    return out


def describe(family, elf, section, left_name, left, right_name, right):
    """A difference of one section as text."""
    at = first_difference(left, right)
    text = ["%s: section %s at 0x%08x (%d bytes): %s and %s differ at +0x%x" % (
        elf.path, section.name, section.address, section.size, left_name, right_name, at)]
    for label, data in ((left_name, left), (right_name, right)):
        words, where = hex_lines(data, 0, at, section.address)
        text.append("  %-6s 0x%08x: %s" % (label, where, words))
    if section.index is not None:
        relocs = relocations_near(elf, family, section.index, at, elf.symbols())
        text += ["  relocation: " + r for r in relocs] or ["  relocation: none at that place"]
    return "\n".join(text)
