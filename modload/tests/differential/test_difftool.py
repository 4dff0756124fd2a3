"""Tests of the differential check's own parts: a fault here would let the
loader and the linkers be compared on the wrong bytes or the wrong
addresses, so each test pins what the comparison relies on."""
import os
import shutil
import struct
import subprocess
import sys

import pytest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from difftool import compare, elf32, expected, family_arm, oracle, placement, randgen  # noqa: E402

needs_as = pytest.mark.skipif(shutil.which("arm-none-eabi-as") is None, reason="arm-none-eabi-as not installed")

TWO_TEXTS = """\t.syntax unified
\t.thumb
\t.section .text,"ax",%progbits,unique,1
\t.global one
\t.type one, %function
\t.thumb_func
one:
\t.reloc ., R_ARM_THM_CALL, elsewhere
\t.inst.w 0xf7fffffe
\t.section .text,"ax",%progbits,unique,2
\t.global two
\t.type two, %function
\t.thumb_func
two:
\tbx lr
\t.data
\t.word 7
"""


def assemble(tmp_path, source):
    s = tmp_path / "in.s"
    s.write_text(source)
    o = tmp_path / "in.o"
    subprocess.run(["arm-none-eabi-as", "-mcpu=cortex-m3", "-o", str(o), str(s)], check=True)
    return o.read_bytes()


@needs_as
def test_renaming_tells_same_named_sections_apart_and_changes_nothing_else(tmp_path):
    data = assemble(tmp_path, TWO_TEXTS)
    before = elf32.Elf(data)
    after = elf32.Elf(oracle.renamed_object(data))
    texts = [s.index for s in before.sections if s.name == ".text"]
    assert len(texts) >= 2  # the two of the source and the default one
    for s, t in zip(before.sections, after.sections):
        assert before.section_bytes(s) == after.section_bytes(t)
        assert (s.type, s.flags, s.addr, s.size, s.link, s.info) == (t.type, t.flags, t.addr, t.size, t.link, t.info)
        assert t.name == (oracle.unique_name(s.index) if s.is_alloc() else s.name)
    assert [(x.name, x.value, x.shndx) for x in before.symbols()] == [(x.name, x.value, x.shndx) for x in after.symbols()]
    assert [(r.section, r.offset, r.type, r.symbol) for r in before.relocations()] == \
        [(r.section, r.offset, r.type, r.symbol) for r in after.relocations()]


@needs_as
def test_unwind_tables_become_plain_data_for_the_linkers(tmp_path):
    data = assemble(tmp_path, "\t.syntax unified\n\t.text\n\t.fnstart\n\tbx lr\n\t.cantunwind\n\t.fnend\n")
    copy = elf32.Elf(oracle.renamed_object(data, family_arm.AS_DATA_TYPES))
    original = elf32.Elf(data)
    exidx = [s.index for s in original.sections if s.type == family_arm.SHT_ARM_EXIDX]
    assert exidx
    for i in exidx:
        assert copy.sections[i].type == elf32.SHT_PROGBITS
        assert not copy.sections[i].flags & elf32.SHF_LINK_ORDER
        assert copy.section_bytes(copy.sections[i]) == original.section_bytes(original.sections[i])


def test_link_script_places_each_section_and_drops_the_rest():
    script = oracle.link_script([(1, 0x200000), (4, 0x20000010)], [7], [("common_a", 0x20000040)])
    assert "  .o1 0x00200000 : { *(.qlx.1) }" in script
    assert "  .o4 0x20000010 : { *(.qlx.4) }" in script
    assert "/DISCARD/ : { *(.qlx.7) *(COMMON) }" in script
    assert "common_a = 0x20000040;" in script


@pytest.mark.parametrize("addend", [0, 4, -4, 32767, -32768, 0x1234, -0x1235])
def test_movw_movt_encoders_give_back_their_addend(addend):
    for top in (False, True):
        thumb = family_arm.thumb_movw_movt(addend, top, 3).split()[-1]
        hw = int(thumb, 16)
        field = struct.pack("<HH", hw >> 16, hw & 0xFFFF)
        assert family_arm.rel_addend(47, field) == addend
        arm = int(family_arm.arm_movw_movt(addend, top, 5).split()[-1], 16)
        assert family_arm.rel_addend(43, struct.pack("<I", arm)) == addend


def test_thumb_branch_encodes_the_offset_in_its_fields():
    # BL with offset -4 is f7ff fffe; the largest forward one f3ff d7ff.
    assert family_arm.thumb_branch(-4, "bl").endswith("0xf7fffffe")
    assert family_arm.thumb_branch((1 << 24) - 2, "bl").endswith("0xf3ffd7ff")
    assert family_arm.thumb_branch(-(1 << 24), "bl").endswith("0xf400d000")


def test_loader_bytes_need_the_whole_section_written():
    m = placement.Module("m", "m.o")
    m.writes = [(0x100, b"\x01\x02"), (0x102, b"\x03\x04")]
    s = placement.PlacedSection(".text", 0x100, 4, 4, 1, 6)
    assert compare.loader_bytes(m, s) == b"\x01\x02\x03\x04"
    s.size = 6
    assert compare.loader_bytes(m, s) is None


def test_weak_call_difference_is_only_taken_at_the_call():
    class Fake:
        path = "x.o"

        def __init__(self):
            s = elf32.Section()
            s.index, s.name = 1, ".text"
            self.sections = [None, s]

        def symbols(self):
            weak = elf32.Symbol()
            weak.name, weak.info, weak.shndx, weak.value = "maybe", elf32.STB_WEAK << 4, elf32.SHN_UNDEF, 0
            return [elf32.Symbol(), weak]

        def section_bytes(self, section):
            return bytes(12)

        def relocations(self):
            r = elf32.Relocation()
            r.section, r.offset, r.type, r.symbol, r.addend, r.rela = 1, 4, 10, 1, None, False
            return [r]

    section = placement.PlacedSection(".text", 0, 12, 4, 1, 6, index=1)
    gnu = bytes(4) + b"\xaf\xf3\x00\x80" + bytes(4)
    lld = bytes(4) + b"\x00\xf0\x00\xf8" + bytes(4)
    assert expected.linker_difference(family_arm, Fake(), section, gnu, lld).reference == gnu
    assert expected.linker_difference(family_arm, Fake(), section, gnu, lld[:8] + b"\x01" + lld[9:]) is None


def test_disagreements_follow_the_table_and_nothing_else():
    pc8 = {"gnu": ("linked", object(), ""), "lld": ("refused", None, "relocation R_ARM_THM_PC8 out of range")}
    assert randgen.disagreement_rule(family_arm, pc8)[0] == "refuse"
    other = {"gnu": ("linked", object(), ""), "lld": ("refused", None, "relocation R_ARM_ABS32 out of range")}
    assert randgen.disagreement_rule(family_arm, other) is None
    veneer = {"gnu": ("veneer", None, ""), "lld": ("linked", object(), "")}
    assert randgen.disagreement_rule(family_arm, veneer)[0] == "link"
