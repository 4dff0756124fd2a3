"""Generated assembler modules: random relocation kinds, addends, targets
(the module's own functions and data, the base image's functions of either
state and data at random distances) and placements, each loaded by the
loader and linked by both linkers at the loader's addresses.

Case n of a run with seed s is generated from seed s + n alone, so any case
is reproduced by `modload_diff.py random --seed <its seed> --count 1`.

The verdict: where both linkers link directly, every section of the loader
must equal theirs; where neither does (an overflow, or a branch they reroute
through a veneer), the loader must refuse the module and write nothing;
where they disagree, the family's table of known disagreements says which
one the loader follows."""
import os
import random
import re
import shutil
import subprocess

from . import compare, elf32, oracle, placement, sequence


def assemble(family, core, workdir, stem, source):
    path = os.path.join(workdir, stem + ".s")
    with open(path, "w") as f:
        f.write(source)
    out = os.path.join(workdir, stem + ".o")
    p = subprocess.run(family.assemble_command(core, path, out), capture_output=True, text=True)
    if p.returncode != 0:
        raise RuntimeError("assembling %s failed:\n%s" % (path, p.stderr))
    return out


def link_answers(family, workdir, stem, data, elf, module, base):
    placement.match_sections(elf, module)
    placed = [(s.index, s.address) for s in module.sections if s.index is not None]
    placed_indices = {i for i, _ in placed}
    discards = [s.index for s in elf.sections if s.is_alloc() and s.index not in placed_indices]
    types = {r.type for r in elf.relocations()}
    answers = {}
    for linker in family.LINKERS:
        if types & family.LINKER_LACKS.get(linker, set()):
            answers[linker] = ("lacks", None, "")
            continue
        result = oracle.link(family, linker, workdir, stem, data, placed, discards, [], [base])
        if not result.ok and "overlaps" in result.message:
            # The linker grew a section past its neighbour: it put a veneer
            # (an interworking or long-branch stub) inside the section.
            answers[linker] = ("veneer", None, result.message)
        elif not result.ok:
            answers[linker] = ("refused", None, result.message)
        elif any(mark in s.name for s in elf32.Elf(open(result.output, "rb").read()).symbols()
                 for mark in family.VENEER_MARKS):
            answers[linker] = ("veneer", None, "")
        else:
            answers[linker] = ("linked", elf32.Elf(open(result.output, "rb").read(), result.output), "")
    return answers


def named_relocations(message):
    return set(re.findall(r"R_(?:ARM|RISCV)_[A-Z0-9_]+", message))


def disagreement_rule(family, answers):
    """The loader's expected answer where the linkers disagree: "link" (as
    the linker that linked) or "refuse", and why; None if unknown."""
    for linker, (answer, _, message) in answers.items():
        if answer == "linked" or answer == "lacks":
            continue
        named = named_relocations(message)
        for who, what, types, follow, why in family.LINKER_DISAGREEMENTS:
            if who == linker and what == answer and (what == "veneer" or named & types):
                return follow, why
    return None


def judge(family, label, elf, module, answers, outcome):
    direct = {l: a[1] for l, a in answers.items() if a[0] == "linked"}
    ran = {l: a for l, a in answers.items() if a[0] != "lacks"}
    if len(direct) == len(ran):
        follow, why = "link", None
    elif not direct:
        follow, why = "refuse", None
    else:
        rule = disagreement_rule(family, ran)
        if rule is None:
            outcome.failures.append("%s: the linkers disagree (no known reason): %s" % (label, "; ".join(
                "%s %s %s" % (l, a[0], a[2].splitlines()[0] if a[2] else "") for l, a in ran.items())))
            return
        follow, why = rule
        outcome.explained.append("%s: %s" % (label, why))
    if module.writes is None:
        if follow == "link" and len(direct) == 2:
            sequence.compare_module(family, elf, module, direct, outcome)
        return
    if follow == "refuse":
        if module.status == 0:
            outcome.failures.append("%s: the loader took a module the linkers refuse or reroute (%s)" % (
                label, "; ".join("%s %s %s" % (l, a[0], a[2].splitlines()[0] if a[2] else "")
                                 for l, a in ran.items())))
        elif module.writes or getattr(module, "listed", False):
            outcome.failures.append("%s: the loader refused it (%s) but wrote or listed it" % (label, module.error))
        else:
            outcome.refusals = getattr(outcome, "refusals", 0) + 1
        return
    if module.status != 0:
        outcome.failures.append("%s: the loader refused what %s linked: %s" % (
            label, " and ".join(sorted(direct)), module.error))
        return
    if len(direct) == 2:
        sequence.compare_module(family, elf, module, direct, outcome)
    else:
        (linker, image), = direct.items()
        for section in module.sections:
            if not section.size:
                continue
            outcome.sections_compared += 1
            theirs = image.bytes_at(section.address, section.size)
            ours = compare.loader_bytes(module, section)
            if theirs != ours:
                outcome.failures.append(compare.describe(family, elf, section, "loader", ours or b"", linker,
                                                         theirs or b""))


def run_case(family, seed, core, workroot, placer_factory, outcome):
    rng = random.Random(seed)
    core = core or rng.choice(family.CORE_NAMES)
    source, base_source, regions = family.random_module(rng, core)
    workdir = os.path.join(workroot, "s%d" % seed)
    os.makedirs(workdir, exist_ok=True)
    obj = assemble(family, core, workdir, "case", source)
    base_obj = assemble(family, core, workdir, "base", base_source)
    base = os.path.join(workdir, "base.elf")
    subprocess.run(list(family.LINKERS["gnu"]) + ["-o", base, base_obj], check=True, capture_output=True)
    module = placer_factory(workdir, regions).place_all([("case.o", obj)], base)[0]
    data = open(obj, "rb").read()
    elf = elf32.Elf(data, obj)
    for r in elf.relocations():
        outcome.relocation_types[r.type] = outcome.relocation_types.get(r.type, 0) + 1
    if module.status != 0 and not module.sections:
        # Refused before placing: the stand-in's placement shows where the
        # linkers are to put it.
        shape = placement.HandPlacer(regions).place("case.o", obj, base)
    else:
        shape = module
    label = "seed %d (%s)" % (seed, core)
    before = len(outcome.failures)
    overlap = sequence.overlapping(shape)
    if overlap:
        outcome.failures.append("%s: %s" % (label, overlap))
        return False, workdir
    answers = link_answers(family, workdir, "case", data, elf, shape, base)
    judge(family, label, elf, module, answers, outcome)
    outcome.objects += 1
    return len(outcome.failures) == before, workdir


def run(family, seed, count, workroot, placer_factory, core=None, log=print, keep=False):
    outcome = sequence.Outcome()
    log("random: seed %d, %d cases%s" % (seed, count, " on " + core if core else ""))
    for n in range(count):
        ok, workdir = run_case(family, seed + n, core, workroot, placer_factory, outcome)
        if ok and not keep:
            shutil.rmtree(workdir, ignore_errors=True)
        elif not ok:
            log("seed %d: FAILED (scratch in %s)" % (seed + n, workdir))
    outcome.configurations = count
    return outcome
