"""Every relocation of the family's edge table at the lowest and highest
value its field holds, and one step past each. At the edges the loader must
write what both linkers write; one step past, the loader must refuse the
module (a range error naming the relocation) while each linker either
reports the overflow or, for the branches it can reroute, links through a
veneer of its own: there the loader's refusal is the expected answer."""
import os
import subprocess

from . import compare, elf32, oracle, placement, sequence

QLX_MODLOAD_ERR_RANGE = -6


def origin(case, place):
    kind, bias = case[6], case[7]
    if kind == "abs":
        return 0
    if kind == "Pa":
        return (place & ~3) + bias
    return place + bias


def values(case):
    """(value, in range) for the edges and one step past them."""
    lowest, highest, step = case[8], case[9], case[10]
    return [(lowest, True), (highest, True), (lowest - step, False), (highest + step, False)]


def assemble(family, core, workdir, stem, source):
    path = os.path.join(workdir, stem + ".s")
    with open(path, "w") as f:
        f.write(source)
    out = os.path.join(workdir, stem + ".o")
    subprocess.run(family.assemble_command(core, path, out), check=True, capture_output=True, text=True)
    return out


def base_image(family, core, workdir, stem, address, target):
    obj = assemble(family, core, workdir, stem + ".base", family.edge_base_source(address, target))
    out = os.path.join(workdir, stem + ".base.elf")
    subprocess.run(list(family.LINKERS["gnu"]) + ["-o", out, obj], check=True, capture_output=True, text=True)
    return out


def rerouted(image_path, family):
    elf = elf32.Elf(open(image_path, "rb").read(), image_path)
    return any(mark in s.name for s in elf.symbols() for mark in family.VENEER_MARKS)


def run_case(family, core, workdir, placer_factory, case, pad, value, in_range, outcome, log):
    name = case[0]
    stem = "%s_p%d_%s%x" % (name, pad, "m" if value < 0 else "", abs(value))
    obj = assemble(family, core, workdir, stem, family.edge_module_source(case, core, pad))
    objects = [(stem + ".o", obj)]
    # The placement does not depend on the target's address: learn it with
    # the target anywhere, then put the target where the value comes out
    # right and load again.
    # A value of 0 is in every case's range: the target for it, taken at the
    # region's start, is near enough for the probe.
    probe_target = origin(case, family.EDGE_REGIONS[0][0] + pad) & ~1
    probe_base = base_image(family, core, workdir, stem + ".probe", probe_target, case[5])
    first = placer_factory(workdir).place_all(objects, probe_base)[0]
    text = next((s for s in first.sections if s.name == ".text"), None)
    if text is None:
        outcome.failures.append("%s: no .text placed (%s)" % (stem, first.error))
        return
    place = text.address + pad
    target = (origin(case, place) + value) & 0xFFFFFFFF
    if case[5] == "thumb":
        target &= ~1
    base = base_image(family, core, workdir, stem, target, case[5])
    module = placer_factory(workdir).place_all(objects, base)[0]
    label = "%s %s pad %d value %d (%s)" % (core, name, pad, value, "edge" if in_range else "one past")
    outcome.objects += 1
    data = open(obj, "rb").read()
    elf = elf32.Elf(data, obj)
    shape = module if module.sections else first
    placement.match_sections(elf, shape)
    placed = [(s.index, s.address) for s in shape.sections if s.index is not None]
    types = {r.type for r in elf.relocations()}
    answers, images = {}, {}
    for linker in family.LINKERS:
        if types & family.LINKER_LACKS.get(linker, set()):
            answers[linker] = "lacks the type"
            continue
        result = oracle.link(family, linker, workdir, stem, data, placed, [], [], [base])
        if result.ok and rerouted(result.output, family):
            answers[linker] = "veneer"
        elif result.ok:
            answers[linker] = "linked"
            images[linker] = elf32.Elf(open(result.output, "rb").read(), result.output)
        else:
            answers[linker] = "refused"
    usual = ("linked" if in_range else ("veneer" if case[11] == "veneer" else "refused"))
    for linker, answer in answers.items():
        if answer == "lacks the type":
            continue
        quirk = family.edge_quirk(name, value, pad, linker)
        if quirk and quirk[0] == "ignored":
            outcome.explained.append("%s: %s %s, not taken: %s" % (label, linker, answer, quirk[1]))
            images.pop(linker, None)
        elif quirk and answer == quirk[0]:
            outcome.explained.append("%s: %s %s: %s" % (label, linker, answer, quirk[1]))
            images.pop(linker, None)
        elif quirk:
            outcome.failures.append("%s: %s %s, where the known quirk says %s (%s)" % (
                label, linker, answer, quirk[0], quirk[1]))
        elif answer != usual and not (not in_range and answer in ("veneer", "refused")):
            outcome.failures.append("%s: %s %s, %s expected" % (label, linker, answer, usual))
    summary = ", ".join("%s %s" % kv for kv in answers.items())
    if in_range:
        check_edge_bytes(family, case, value, label, elf, module, shape, images, pad, outcome)
    else:
        outcome.explained.append("%s: %s; the loader must refuse" % (label, summary))
        if module.writes is None:
            return  # no loader: only the linkers' answers
        if module.status != QLX_MODLOAD_ERR_RANGE or case[1] not in module.error:
            outcome.failures.append("%s: the loader answered %d (%s), a range refusal naming %s expected" % (
                label, module.status, module.error, case[1]))
        elif module.writes or getattr(module, "listed", False):
            outcome.failures.append("%s: the loader refused it but wrote or listed it" % label)


def check_edge_bytes(family, case, value, label, elf, module, shape, images, pad, outcome):
    """At an edge: every linker that linked directly, the ABI's arithmetic
    for the data cases, and the loader must give the same field."""
    text = next(s for s in shape.sections if s.name == ".text")
    width = max(1, len(case[4]) // 2)
    references = {}
    for linker, image in images.items():
        field = image.bytes_at(text.address + pad, width)
        references[linker] = field
    computed = family.edge_expected_field(case, value)
    if computed is not None:
        references["ABI"] = computed
    if not references:
        outcome.failures.append("%s: nothing to compare with: no linker linked it" % label)
        return
    if len(set(references.values())) != 1:
        outcome.failures.append("%s: the references differ: %s" % (
            label, ", ".join("%s %s" % (k, v.hex()) for k, v in references.items())))
        return
    outcome.sections_compared += 1
    if module.writes is None:
        return
    if module.status != 0:
        outcome.failures.append("%s: the loader refused it: %s" % (label, module.error))
        return
    placed = next(s for s in module.sections if s.name == ".text")
    ours = compare.loader_bytes(module, placed)
    field = ours[pad:pad + width] if ours is not None else None
    reference = next(iter(references.values()))
    if field != reference:
        outcome.failures.append("%s: the loader wrote %s, %s wrote %s" % (
            label, field.hex() if field else "nothing", "/".join(references), reference.hex()))


def pads(case, core, family):
    """Offsets of the place in .text: for Thumb places both halves of a
    word, since Pa-based and BLX fields depend on it."""
    if case[2] == "thumb" or (case[2] == "any" and family.core_by_name(core)[3] == "thumb" and case[6] != "abs"):
        return [0, 2]
    return [0]


def run(family, workroot, placer_factory, cores=None, log=print):
    outcome = sequence.Outcome()
    for core in cores or family.CORE_NAMES:
        workdir = os.path.join(workroot, core)
        os.makedirs(workdir, exist_ok=True)
        cases = [c for c in family.EDGE_CASES if family.edge_case_applies(c, core)]
        for case in cases:
            for pad in pads(case, core, family):
                for value, in_range in values(case):
                    run_case(family, core, workdir, placer_factory, case, pad, value, in_range, outcome, log)
        log("%s: %d edge cases" % (core, outcome.objects))
    outcome.configurations = len(cores or family.CORE_NAMES)
    return outcome
