"""Just enough of ELF32 little-endian to read objects and linked images and
to rename an object's sections (the bytes of every section stay as they are)."""
import struct

SHT_NULL, SHT_PROGBITS, SHT_SYMTAB, SHT_STRTAB, SHT_RELA = 0, 1, 2, 3, 4
SHT_NOBITS, SHT_REL, SHT_GROUP = 8, 9, 17
SHF_WRITE, SHF_ALLOC, SHF_EXECINSTR, SHF_GROUP = 0x1, 0x2, 0x4, 0x200
SHN_UNDEF, SHN_ABS, SHN_COMMON = 0, 0xFFF1, 0xFFF2
STB_LOCAL, STB_GLOBAL, STB_WEAK = 0, 1, 2
STT_NOTYPE, STT_OBJECT, STT_FUNC, STT_SECTION = 0, 1, 2, 3


class Section:
    __slots__ = ("index", "name", "name_offset", "type", "flags", "addr", "offset", "size", "link",
                 "info", "align", "entsize")

    def is_alloc(self):
        return bool(self.flags & SHF_ALLOC)


class Symbol:
    __slots__ = ("index", "name", "value", "size", "info", "other", "shndx")

    @property
    def binding(self):
        return self.info >> 4

    @property
    def type(self):
        return self.info & 0xF


class Relocation:
    __slots__ = ("section", "offset", "type", "symbol", "addend", "rela")


class Elf:
    def __init__(self, data, path="<memory>"):
        self.data = bytes(data)
        self.path = path
        if self.data[:4] != b"\x7fELF" or self.data[4] != 1 or self.data[5] != 1:
            raise ValueError("%s: not an ELF32 little-endian file" % path)
        (self.type, self.machine, _, self.entry, _, self.shoff, self.flags, _, _, _, self.shentsize,
         self.shnum, self.shstrndx) = struct.unpack_from("<HHIIIIIHHHHHH", self.data, 16)
        self.sections = []
        for i in range(self.shnum):
            s = Section()
            s.index = i
            (s.name_offset, s.type, s.flags, s.addr, s.offset, s.size, s.link, s.info, s.align,
             s.entsize) = struct.unpack_from("<10I", self.data, self.shoff + i * self.shentsize)
            self.sections.append(s)
        strtab = self.sections[self.shstrndx] if self.shnum else None
        for s in self.sections:
            s.name = self._string(strtab, s.name_offset) if strtab else ""

    def _string(self, table, offset):
        start = table.offset + offset
        end = self.data.index(b"\0", start)
        return self.data[start:end].decode("latin-1")

    def section_bytes(self, section):
        if section.type == SHT_NOBITS:
            return bytes(section.size)
        return self.data[section.offset:section.offset + section.size]

    def symbols(self):
        table = next((s for s in self.sections if s.type == SHT_SYMTAB), None)
        if table is None:
            return []
        names = self.sections[table.link]
        result = []
        for i in range(table.size // 16):
            sym = Symbol()
            sym.index = i
            name, sym.value, sym.size, sym.info, sym.other, sym.shndx = struct.unpack_from(
                "<IIIBBH", self.data, table.offset + 16 * i)
            sym.name = self._string(names, name)
            result.append(sym)
        return result

    def relocations(self):
        """Every relocation, with the index of the section it applies to."""
        result = []
        for s in self.sections:
            if s.type not in (SHT_REL, SHT_RELA):
                continue
            size = 12 if s.type == SHT_RELA else 8
            for i in range(s.size // size):
                r = Relocation()
                r.section = s.info
                r.rela = s.type == SHT_RELA
                r.offset, info = struct.unpack_from("<II", self.data, s.offset + size * i)
                r.addend = struct.unpack_from("<i", self.data, s.offset + size * i + 8)[0] if r.rela else None
                r.type, r.symbol = info & 0xFF, info >> 8
                result.append(r)
        return result

    def bytes_at(self, address, size):
        """The bytes a linked image has at [address, address + size), from
        the allocated section that holds them; None where none does."""
        for s in self.sections:
            if s.is_alloc() and s.size and s.addr <= address and address + size <= s.addr + s.size:
                start = address - s.addr
                return self.section_bytes(s)[start:start + size]
        return None


def with_section_names(data, names):
    """A copy of an object with section i named names[i] where names has
    an entry for it. The names go to a new section-name table and the
    section headers, with one more for that table, after everything else:
    no offset in the file moves, every section keeps its index, and the old
    table stays for whoever else uses it (clang's objects share one string
    table between section and symbol names)."""
    elf = Elf(data)
    table = bytearray(b"\0")
    offsets = []
    for s in elf.sections:
        name = names.get(s.index, s.name).encode("latin-1")
        offsets.append(len(table) if name else 0)
        if name:
            table += name + b"\0"
    own_name = len(table)
    table += b".qlx.shstrtab\0"
    out = bytearray(elf.data)
    table_offset = len(out)
    out += table
    while len(out) % 4:
        out.append(0)
    headers = len(out)
    for s in elf.sections:
        header = bytearray(elf.data[elf.shoff + s.index * elf.shentsize:][:elf.shentsize])
        struct.pack_into("<I", header, 0, offsets[s.index])
        out += header
    out += struct.pack("<10I", own_name, SHT_STRTAB, 0, 0, table_offset, len(table), 0, 0, 1, 0)
    out += bytes(elf.shentsize - 40)
    struct.pack_into("<I", out, 32, headers)
    struct.pack_into("<HH", out, 48, elf.shnum + 1, elf.shnum)
    return bytes(out)


SHF_LINK_ORDER = 0x80
SHF_MERGE = 0x10
SHF_STRINGS = 0x20


def as_plain_data(data, indices):
    """A copy with the given sections made SHT_PROGBITS without
    SHF_LINK_ORDER, SHF_MERGE and SHF_STRINGS (a loader places them as they
    are, where a linker would order or merge their entries); contents,
    relocations and symbols unchanged."""
    elf = Elf(data)
    out = bytearray(data)
    for i in indices:
        base = elf.shoff + i * elf.shentsize
        struct.pack_into("<I", out, base + 4, SHT_PROGBITS)
        struct.pack_into("<I", out, base + 8, elf.sections[i].flags & ~(SHF_LINK_ORDER | SHF_MERGE | SHF_STRINGS))
    return bytes(out)
