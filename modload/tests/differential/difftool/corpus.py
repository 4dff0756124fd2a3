"""The corpus: the C and C++ sources of corpus/, compiled by both compilers
for every core and option set, each configuration loaded as one sequence."""
import os
import subprocess

from . import baseimage, sequence

# Load order: each module may use those before it.
SOURCES = ["calls.c", "data.c", "switch.c", "longcall.c", "shapes.cpp", "shapes_more.cpp"]
# Weak definitions of the modules that the base image overrides.
BASE_OVERRIDES = ["data_hook"]


def configurations(family, compilers=None, cores=None):
    for compiler in compilers or family.COMPILERS:
        for core in cores or family.CORE_NAMES:
            for option_set, flags in family.OPTION_SETS:
                if family.compile_command(compiler, core, flags, "x.c", "x.o") is None:
                    continue
                yield compiler, core, option_set, flags


def compile_sequence(family, source_dir, workdir, compiler, core, flags):
    objects = []
    for source in SOURCES:
        out = os.path.join(workdir, os.path.splitext(source)[0] + ".o")
        cmd = family.compile_command(compiler, core, flags, os.path.join(source_dir, source), out)
        if cmd is None:
            continue
        p = subprocess.run(cmd, capture_output=True, text=True)
        if p.returncode != 0:
            raise RuntimeError("%s failed:\n%s" % (" ".join(cmd), p.stderr))
        objects.append((os.path.basename(out), out))
    return objects


def run(family, source_dir, workroot, placer_factory, compilers=None, cores=None, log=print):
    """Every configuration of the selection; answers the combined outcome."""
    total = sequence.Outcome()
    configs = 0
    for compiler, core, option_set, flags in configurations(family, compilers, cores):
        configs += 1
        workdir = os.path.join(workroot, compiler, core, option_set)
        os.makedirs(workdir, exist_ok=True)
        objects = compile_sequence(family, source_dir, workdir, compiler, core, flags)
        base = baseimage.build(family, core, workdir, [p for _, p in objects], BASE_OVERRIDES)
        placer = placer_factory(workdir)
        modules = placer.place_all(objects, base)
        outcome = sequence.Outcome()
        sequence.check(family, workdir, objects, modules, base, outcome)
        status = "ok" if not outcome.failures else "FAILED"
        log("%-5s %-16s %-10s %d objects, %d sections compared, %d explained: %s" % (
            compiler, core, option_set, outcome.objects, outcome.sections_compared, len(outcome.explained),
            status))
        for f in outcome.failures:
            log(f)
        total.failures += outcome.failures
        total.explained += outcome.explained
        total.objects += outcome.objects
        total.sections_compared += outcome.sections_compared
        for t, n in outcome.relocation_types.items():
            total.relocation_types[t] = total.relocation_types.get(t, 0) + n
    total.configurations = configs
    return total
