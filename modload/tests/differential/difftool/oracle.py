"""Links one object with a linker at given section addresses.

Sections of one object may share a name (a plain `.text` beside others
made with `unique`, say), and a linker script selects input sections by
name only. So the linkers get a copy of the object in which every allocated
section is renamed `.qlx.<index>` after its section index; nothing else in
the copy changes, relocations and symbols refer to sections by index. The
script then puts each input section in an output section of its own at the
address the loader gave it, and discards those the loader did not place
(groups that were loaded already).

Unwind tables are the one kind a linker rewrites rather than places: GNU ld
drops the entries it finds redundant, lld joins every table into one, sorted
and closed by an entry of its own. A loader places each table as it is, so
the copy has them as plain data (the family's AS_DATA_TYPES): both linkers
then apply their relocations as to any other section."""
import os
import subprocess

from . import elf32


def unique_name(index):
    return ".qlx.%d" % index


def renamed_object(data, as_data_types=()):
    """The copy the linkers get: allocated sections renamed, and sections of
    the types in as_data_types made plain data (see AS_DATA_TYPES in the
    family's table)."""
    elf = elf32.Elf(data)
    names = {s.index: unique_name(s.index) for s in elf.sections if s.is_alloc()}
    plain = [s.index for s in elf.sections if s.type in as_data_types]
    return elf32.as_plain_data(elf32.with_section_names(data, names), plain)


def link_script(placements, discards, symbols):
    """placements: (section index, address) pairs; discards: section
    indices; symbols: (name, address) pairs the script defines (COMMON
    symbols where the loader put them)."""
    lines = ["SECTIONS {"]
    for index, address in placements:
        lines.append("  .o%d 0x%08x : { *(%s) }" % (index, address, unique_name(index)))
    dropped = ["*(%s)" % unique_name(i) for i in discards] + ["*(COMMON)"]
    lines.append("  /DISCARD/ : { %s }" % " ".join(dropped))
    lines.append("}")
    for name, address in symbols:
        lines.append("%s = 0x%08x;" % (name, address))
    return "\n".join(lines) + "\n"


class LinkResult:
    def __init__(self, ok, output, message):
        self.ok = ok
        self.output = output    # path of the linked image when ok
        self.message = message  # the linker's own text (errors, warnings)


def link(family, linker, workdir, stem, object_data, placements, discards, symbols, just_symbols):
    """Runs one linker; its output goes to workdir/stem.<linker>.elf."""
    obj = os.path.join(workdir, stem + ".renamed.o")
    with open(obj, "wb") as f:
        f.write(renamed_object(object_data, family.AS_DATA_TYPES))
    script = os.path.join(workdir, stem + ".%s.ld" % linker)
    with open(script, "w") as f:
        f.write(link_script(placements, discards, symbols))
    out = os.path.join(workdir, stem + ".%s.elf" % linker)
    cmd = list(family.LINKERS[linker]) + ["-T", script, "-o", out]
    cmd += ["--just-symbols=" + p for p in just_symbols] + [obj]
    p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    return LinkResult(p.returncode == 0, out if p.returncode == 0 else None, p.stdout.strip())
