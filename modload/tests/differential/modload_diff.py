#!/usr/bin/env python3
"""The differential check of the module loader against GNU ld and lld.

  modload_diff.py corpus [--compiler gcc|clang] [--core NAME]
      the C/C++ corpus over the compile matrix
  modload_diff.py edges [--core NAME]
      every relocation at the edges of its range and one past them
  modload_diff.py random --seed N --count M [--core NAME]
      M generated assembler modules from seed N
  modload_diff.py objects --base BASE.elf OBJECT...
      the given objects, loaded in order against the base image

Options: --work DIR (scratch, kept), --placer PATH (the loader's placement
tool; without it a stand-in lays sections out and only the two linkers are
compared), --family arm. Exit 0 when nothing differs, 1 on a difference,
77 when the cross tools are missing.
"""
import argparse
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from difftool import corpus, edges, families, placement, randgen, sequence, tool  # noqa: E402

SKIP = 77


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("what", choices=["corpus", "edges", "random", "objects"])
    parser.add_argument("objects", nargs="*")
    parser.add_argument("--base")
    parser.add_argument("--family", default="arm")
    parser.add_argument("--compiler", action="append")
    parser.add_argument("--core", action="append")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--count", type=int, default=100)
    parser.add_argument("--work")
    parser.add_argument("--placer")
    args = parser.parse_intermixed_args()

    family = families.get(args.family)
    missing = [t for t in family.TOOLS if shutil.which(t) is None]
    if missing:
        print("skipped: not installed: " + " ".join(missing))
        return SKIP
    work = args.work or tempfile.mkdtemp(prefix="modload_diff.")
    os.makedirs(work, exist_ok=True)
    here = os.path.dirname(os.path.abspath(__file__))

    regions = family.EDGE_REGIONS if args.what == "edges" else family.REGIONS

    def placer_factory(workdir):
        if args.placer:
            return tool.LoaderPlacer(args.placer, family, workdir, regions)
        return placement.HandPlacer(regions)

    if args.what == "corpus":
        outcome = corpus.run(family, os.path.join(here, "corpus"), work, placer_factory, args.compiler, args.core)
        print("corpus: %d configurations, %d objects, %d sections compared, %d linker differences explained, "
              "%d failures" % (outcome.configurations, outcome.objects, outcome.sections_compared,
                               len(outcome.explained), len(outcome.failures)))
    elif args.what == "objects":
        outcome = sequence.Outcome()
        objects = [(os.path.basename(p), os.path.abspath(p)) for p in args.objects]
        modules = placer_factory(work).place_all(objects, os.path.abspath(args.base))
        sequence.check(family, work, objects, modules, os.path.abspath(args.base), outcome)
        print("objects: %d objects, %d sections compared, %d linker differences explained, %d failures" % (
            outcome.objects, outcome.sections_compared, len(outcome.explained), len(outcome.failures)))
        for text in outcome.explained + outcome.failures:
            print(text)
    elif args.what == "edges":
        outcome = edges.run(family, work, placer_factory, args.core)
        print("edges: %d cases, %d sections compared, %d failures" % (
            outcome.objects, outcome.sections_compared, len(outcome.failures)))
        for text in outcome.explained:
            print("  " + text)
        for text in outcome.failures:
            print(text)
    else:
        def random_placer(workdir, regions):
            if args.placer:
                return tool.LoaderPlacer(args.placer, family, workdir, regions)
            return placement.HandPlacer(regions)
        core = args.core[0] if args.core else None
        outcome = randgen.run(family, args.seed, args.count, work, random_placer, core)
        print("random: seed %d, %d cases, %d sections compared, %d refusals expected and seen, %d linker "
              "disagreements explained, %d failures" % (args.seed, outcome.objects, outcome.sections_compared,
                                                        getattr(outcome, "refusals", 0), len(outcome.explained),
                                                        len(outcome.failures)))
        for text in outcome.failures:
            print(text)
    if outcome.relocation_types:
        print("relocation types in the objects: " + ", ".join(
            "%s %d" % (family.RELOCATION_NAMES.get(t, "type %d" % t), n)
            for t, n in sorted(outcome.relocation_types.items(), key=lambda kv: -kv[1])))
    if not args.work and not outcome.failures:
        shutil.rmtree(work, ignore_errors=True)
    elif outcome.failures:
        print("scratch kept in " + work)
    return 1 if outcome.failures else 0


if __name__ == "__main__":
    sys.exit(main())
