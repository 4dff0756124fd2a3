#!/usr/bin/env python3
"""Turns the benchmark results and callgrind counts into the table, and
guards the hot workloads' instruction counts against a committed baseline.

  report.py counts BIN OUTDIR     run the instruction counts under callgrind
  report.py table OUTDIR          print the table from OUTDIR's results
  report.py plots OUTDIR DOCDIR   the tables of OUTDIR's results as SVG bar
                                  charts in DOCDIR (matplotlib, Debian's
                                  python3-matplotlib)
  report.py plots-from-doc DOC DOCDIR
                                  the same charts from the tables of a
                                  written document (docs/performance.md), so
                                  that its charts show its own run
  report.py check BIN BASELINE [BUILD_TYPE]
                                  count the guarded workloads, print them
                                  beside the baseline, fail (exit 1) when one
                                  costs more than 10% over it; exit 77 (a
                                  skip) without valgrind, or when the build
                                  is not the optimised one the baseline is of
  report.py update-baseline BIN BASELINE [BUILD_TYPE]
                                  count them and write the baseline

Instruction counts: each case runs at two iteration counts (same set-up) and
the difference, divided by the difference in operations, is the cost of one
operation with set-up, loading and connecting cancelled out. Callgrind counts
every thread, so the simulated probe's own work is in the RPC figure; the
per-object split shows it apart.
"""
import concurrent.futures
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

# case, program, iterations (low, high), elements per operation in --small
COUNTS = [
    ("xdr_u32_array/encode/ours", "qlx_bench", (1, 3), 100000),
    ("xdr_u32_array/encode/libtirpc", "qlx_bench", (1, 3), 100000),
    ("xdr_u32_array/decode/ours", "qlx_bench", (1, 3), 100000),
    ("xdr_u32_array/decode/libtirpc", "qlx_bench", (1, 3), 100000),
    ("xdr_string_array/encode/ours", "qlx_bench", (1, 3), 10000),
    ("xdr_string_array/encode/libtirpc", "qlx_bench", (1, 3), 10000),
    ("xdr_string_array/decode/ours", "qlx_bench", (1, 3), 10000),
    ("xdr_string_array/decode/libtirpc", "qlx_bench", (1, 3), 10000),
    ("xdr_string_array/decode_free/ours", "qlx_bench", (1, 3), 10000),
    ("xdr_string_array/decode_free/libtirpc", "qlx_bench", (1, 3), 10000),
    ("rpc_u32_echo/ours", "qlx_bench", (200, 1200), 1),
    ("rpc_u32_echo/libtirpc", "qlx_bench", (200, 1200), 1),
    ("rpc_u32_echo/probe_only", "qlx_bench", (200, 1200), 1),
    ("channel_60k/ours", "qlx_bench", (200, 1200), 1),
    ("channel_60k/memcpy", "qlx_bench", (200, 1200), 1),
    ("trace_filtered/ours", "qlx_bench_logger", (1000, 11000), 1),
    ("trace_filtered/empty_call", "qlx_bench_logger", (1000, 11000), 1),
    ("modload_large/ours", "qlx_bench_modload", (1, 3), 1),
    ("modload_large_riscv/ours", "qlx_bench_modload", (1, 3), 1),
    ("module_load/ours", "qlx_bench_modules", (5, 25), 1),
    ("module_load/memory_method_only", "qlx_bench_modules", (50, 250), 1),
]


ALLOCATORS = ("malloc", "calloc", "realloc", "memalign", "aligned_alloc", "posix_memalign")


def is_allocator(name):
    return name in ALLOCATORS or name.startswith("operator new")


def is_allocator_name(name):
    """The heap's own functions, wherever they live: the benchmark's counting
    allocator is charged to whoever called it, like libc's."""
    name = name or ""
    return is_allocator(name) or name == "free" or name.startswith("operator delete")


def parse_callgrind(path):
    """Cost (Ir) per object file, with the system libraries' work charged to
    the object that called into them, and allocation calls per calling
    object, from a callgrind output file. Calls from operator new into
    malloc are not counted twice: only calls whose caller is not itself an
    allocator count."""
    objects = {}
    functions = {}
    per_object = {}
    allocations = {}
    current_object = None
    current_function = None
    called_function = None
    called_object = None
    charge_to = None
    skip_next = False

    def named(table, text):
        m = re.match(r"(?:\((\d+)\))?\s*(.*)", text)
        ident, name = m.group(1), m.group(2)
        if ident is None:
            return name
        if name:
            table[ident] = name
        return table.get(ident, "?")

    with open(path) as f:
        for line in f:
            line = line.rstrip("\n")
            if not line:
                continue
            if line.startswith("ob="):
                current_object = named(objects, line[3:])
            elif line.startswith("cob="):
                called_object = named(objects, line[4:])
            elif line.startswith("fn="):
                current_function = named(functions, line[3:])
            elif line.startswith("cfn="):
                called_function = named(functions, line[4:])
            elif line.startswith("calls="):
                skip_next = True
                # Inclusive cost of a call from our code into a system
                # library is charged to the caller, so libc's work for the
                # simulator and for the library fall on different sides.
                callee = short_object(called_object or current_object)
                caller = short_object(current_object)
                charge_to = caller if (is_system(callee) or is_allocator_name(called_function)) and not (
                    is_system(caller) or is_allocator_name(current_function)) else None
                # The start-up chain runs main from inside libc: charging it
                # would count the whole program twice.
                if current_function == "(below main)" or (called_function or "").startswith("__libc_start"):
                    charge_to = None
                called_object = None
                if called_function and is_allocator(called_function) and not is_allocator(current_function or ""):
                    count = int(line[6:].split()[0])
                    key = short_object(current_object)
                    allocations[key] = allocations.get(key, 0) + count
            elif line[0].isdigit() or line[0] in "+-*":
                parts = line.split()
                if skip_next:
                    skip_next = False
                    if charge_to is not None and len(parts) >= 2:
                        per_object[charge_to] = per_object.get(charge_to, 0) + int(parts[1])
                    continue
                if len(parts) >= 2:
                    key = short_object(current_object)
                    if not is_system(key) and not is_allocator_name(current_function):
                        per_object[key] = per_object.get(key, 0) + int(parts[1])
    return per_object, allocations


SYSTEM_PREFIXES = ("libc.so", "libstdc++.so", "libm.so", "libgcc_s.so", "ld-linux", "libpthread.so", "libdl.so")


def is_system(name):
    return name.startswith(SYSTEM_PREFIXES)


def short_object(name):
    return os.path.basename(name or "?")


def count_case(bindir, outdir, case, program, iterations, elements):
    """Instructions per operation of one case: two runs under callgrind,
    the difference divided by the difference in operations."""
    low, high = iterations
    if not os.path.exists(os.path.join(bindir, program)):
        return {"error": "not built", "not_built": True}
    totals = []
    for n in (low, high):
        out = os.path.join(outdir, "callgrind.%s.%d.out" % (case.replace("/", "_"), n))
        cmd = ["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out,
               os.path.join(bindir, program), "--count=" + case, "--iterations=%d" % n]
        if program == "qlx_bench":
            cmd.append("--small")
        p = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        if p.returncode != 0:
            tail = [l for l in p.stderr.splitlines() if not l.startswith("==")][-1:]
            return {"error": tail[0] if tail else "exit %d" % p.returncode}
        totals.append(parse_callgrind(out))
        os.remove(out)
    operations = high - low

    def per_operation(index):
        result = {}
        for name in set(totals[0][index]) | set(totals[1][index]):
            delta = totals[1][index].get(name, 0) - totals[0][index].get(name, 0)
            if delta > 0:
                result[name] = delta / operations
        return result

    objects = per_operation(0)
    per_op = sum(objects.values())
    return {"ir_per_op": per_op, "ir_per_element": per_op / elements,
            "elements": elements, "objects": objects, "allocations": per_operation(1)}


def count_cases(bindir, outdir, cases):
    """Every case of `cases` (entries of COUNTS' shape), a few at once:
    instruction counts do not depend on what else the machine runs."""
    workers = max(1, min(6, os.cpu_count() or 1))
    with concurrent.futures.ThreadPoolExecutor(max_workers=workers) as pool:
        futures = {case: pool.submit(count_case, bindir, outdir, case, program, iterations, elements)
                   for case, program, iterations, elements in cases}
        return {case: futures[case].result() for case, _, _, _ in cases}


def run_counts(bindir, outdir):
    os.makedirs(outdir, exist_ok=True)
    results = count_cases(bindir, outdir, COUNTS)
    for case, _, _, _ in COUNTS:
        r = results[case]
        if "error" in r:
            print("count %-36s skipped: %s" % (case, r["error"]), file=sys.stderr)
        else:
            print("count %-36s %12.1f Ir/op" % (case, r["ir_per_op"]), file=sys.stderr)
    with open(os.path.join(outdir, "counts.json"), "w") as f:
        json.dump(results, f, indent=1)


# The guarded workloads: the hot paths of the library and of the simulated
# probe, each a few seconds' worth of callgrind at most.
GUARDED = [
    ("xdr_u32_array/encode/ours", "qlx_bench", (1, 3), 100000, "value"),
    ("xdr_u32_array/decode/ours", "qlx_bench", (1, 3), 100000, "value"),
    ("xdr_string_array/encode/ours", "qlx_bench", (1, 3), 10000, "string"),
    ("xdr_string_array/decode/ours", "qlx_bench", (1, 3), 10000, "string"),
    ("xdr_string_array/decode_free/ours", "qlx_bench", (1, 3), 10000, "string"),
    ("rpc_u32_echo/ours", "qlx_bench", (50, 250), 1, "call"),
    ("rpc_u32_echo/probe_only", "qlx_bench", (50, 250), 1, "call"),
    ("channel_60k/ours", "qlx_bench", (50, 250), 1, "send"),
    ("trace_filtered/ours", "qlx_bench_logger", (1000, 11000), 1, "call"),
    ("modload_large/ours", "qlx_bench_modload", (1, 3), 1, "load"),
    ("modload_large_riscv/ours", "qlx_bench_modload", (1, 3), 1, "load"),
    ("module_load/ours", "qlx_bench_modules", (5, 25), 1, "load"),
]
ALLOWED_RISE = 0.10
SKIP = 77
OPTIMISED = ("Release", "RelWithDebInfo")


def valgrind_version():
    try:
        return subprocess.run(["valgrind", "--version"], capture_output=True, text=True).stdout.strip()
    except OSError:
        return ""


def guard_counts(bindir):
    outdir = tempfile.mkdtemp(prefix="qlx_perf.")
    try:
        return count_cases(bindir, outdir, [(c, p, i, e) for c, p, i, e, _ in GUARDED])
    finally:
        shutil.rmtree(outdir, ignore_errors=True)


def guard_prerequisites(build_type):
    """None when the counts can be taken, else why not."""
    if shutil.which("valgrind") is None:
        return "valgrind is not installed"
    if build_type is not None and build_type not in OPTIMISED:
        return "build type %s is not optimised (%s)" % (build_type or "(none)", ", ".join(OPTIMISED))
    return None


def update_baseline(bindir, path, build_type):
    why = guard_prerequisites(build_type)
    if why:
        print("no baseline written: " + why, file=sys.stderr)
        return 1
    counts = guard_counts(bindir)
    failed = [c for c, r in counts.items() if "error" in r]
    if failed:
        for c in failed:
            print("%s: %s" % (c, counts[c]["error"]), file=sys.stderr)
        return 1
    baseline = {
        "what": "instructions per operation under callgrind (all objects, set-up cancelled out); "
                "scripts/bench.sh --update-baseline writes this file",
        "valgrind": valgrind_version(),
        "build_type": build_type or "",
        "workloads": {c: {"ir_per_element": round(counts[c]["ir_per_element"], 1), "per": per}
                      for c, _, _, _, per in GUARDED},
    }
    with open(path, "w") as f:
        json.dump(baseline, f, indent=1)
        f.write("\n")
    print_guard_table(baseline, counts)
    print("baseline written to %s" % path)
    return 0


def print_guard_table(baseline, counts):
    print("| Workload | Per | Baseline Ir | Now Ir | Change | |")
    print("|---|---|---|---|---|---|")
    worst = []
    for case, _, _, _, per in GUARDED:
        base = baseline["workloads"].get(case, {}).get("ir_per_element")
        now = counts.get(case, {})
        if now.get("not_built"):
            print("| %s | %s | %s | — | — | skipped: %s not built |" % (case, per, base, case.split("/")[0]))
            continue
        if "error" in now:
            print("| %s | %s | %s | — | — | FAILED: %s |" % (case, per, base, now["error"]))
            worst.append(case)
            continue
        if base is None:
            print("| %s | %s | — | %.1f | — | not in the baseline |" % (case, per, now["ir_per_element"]))
            continue
        change = now["ir_per_element"] / base - 1 if base > 0 else 0.0
        over = change > ALLOWED_RISE
        if over:
            worst.append(case)
        print("| %s | %s | %.1f | %.1f | %+.1f%% | %s |" % (case, per, base, now["ir_per_element"],
                                                          100 * change, "OVER" if over else "ok"))
    return worst


def check(bindir, path, build_type):
    why = guard_prerequisites(build_type)
    if why:
        print("perf guard skipped: " + why)
        return SKIP
    with open(path) as f:
        baseline = json.load(f)
    if build_type and baseline.get("build_type") and build_type != baseline["build_type"]:
        print("perf guard skipped: the baseline is of a %s build, this one is %s"
              % (baseline["build_type"], build_type))
        return SKIP
    version = valgrind_version()
    print("instructions per operation (callgrind), allowed rise %d%%; baseline from %s, now %s"
          % (100 * ALLOWED_RISE, baseline.get("valgrind", "?"), version))
    over = print_guard_table(baseline, guard_counts(bindir))
    if over:
        print("FAILED: %s; if the extra cost is meant, run scripts/bench.sh --update-baseline"
              % ", ".join(over))
        return 1
    return 0


def load_medians(outdir):
    medians = {}
    context = {}
    for name in ("qlx_bench.json", "qlx_bench_logger.json"):
        path = os.path.join(outdir, name)
        if not os.path.exists(path):
            continue
        with open(path) as f:
            data = json.load(f)
        context.update(data.get("context", {}))
        for b in data.get("benchmarks", []):
            run = b.get("run_name", b["name"]).replace("/real_time", "")
            if b.get("error_occurred"):
                medians.setdefault(run, {"error": b.get("error_message", "error")})
                continue
            if b.get("aggregate_name", "median") != "median":
                continue
            scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}[b.get("time_unit", "ns")]
            medians[run] = {"ns": b["real_time"] * scale, "allocs": b.get("allocs_per_op", 0.0),
                            "label": b.get("label", "")}
    return medians, context


def fmt_time(ns):
    if ns >= 1e6:
        return "%.3f ms" % (ns / 1e6)
    if ns >= 1e3:
        return "%.2f us" % (ns / 1e3)
    return "%.1f ns" % ns


# workload label, ours, reference, kind, goal
#   kind "speedup": ratio = reference time / our time, met when >= goal
#   kind "slowdown": ratio = our time / reference time, met when <= goal
#   goal None: shown for information
ROWS = [
    ("1 u32 array x1e6, encode", "xdr_u32_array/encode/ours", "xdr_u32_array/encode/libtirpc", "speedup", 1.5),
    ("1 u32 array x1e6, decode", "xdr_u32_array/decode/ours", "xdr_u32_array/decode/libtirpc", "speedup", 1.5),
    ("2 16-char strings x1e5, encode", "xdr_string_array/encode/ours", "xdr_string_array/encode/libtirpc", "speedup", 1.3),
    ("2 16-char strings x1e5, decode", "xdr_string_array/decode/ours", "xdr_string_array/decode/libtirpc", "speedup", 1.3),
    ("2 same, allocating decode + free", "xdr_string_array/decode_free/ours",
     "xdr_string_array/decode_free/libtirpc", "speedup", 1.3),
    ("3 opaque 64 KiB, encode vs memcpy", "xdr_opaque_64k/encode/ours", "xdr_opaque_64k/encode/memcpy", "slowdown", 1.1),
    ("3 opaque 64 KiB, decode vs memcpy", "xdr_opaque_64k/decode/ours", "xdr_opaque_64k/decode/memcpy", "slowdown", 1.1),
    ("3 opaque 64 KiB, encode vs libtirpc", "xdr_opaque_64k/encode/ours", "xdr_opaque_64k/encode/libtirpc", "speedup", None),
    ("3 opaque 64 KiB, decode vs libtirpc", "xdr_opaque_64k/decode/ours", "xdr_opaque_64k/decode/libtirpc", "speedup", None),
    ("4 RPC u32 round trip (sim vs raw)", "rpc_u32_echo/ours", "rpc_u32_echo/libtirpc", "speedup", 1.0),
    ("4 same, library's share (ours - probe alone)", "rpc_u32_echo/ours-rpc_u32_echo/probe_only",
     "rpc_u32_echo/libtirpc", "speedup", None),
    ("5 channel 60 KiB vs memcpy", "channel_60k/ours", "channel_60k/memcpy", "slowdown", 1.05),
    ("5 same, payload at its worst place in a page", "channel_60k/ours_worst_placement", "channel_60k/memcpy",
     "slowdown", 1.05),
    ("6 filtered Trace vs empty call", "trace_filtered/ours", "trace_filtered/empty_call", "slowdown", 2.0),
]


def table(outdir):
    print("\n".join(table_lines(outdir)))


def table_lines(outdir):
    medians, context = load_medians(outdir)
    counts = {}
    cpath = os.path.join(outdir, "counts.json")
    if os.path.exists(cpath):
        with open(cpath) as f:
            counts = json.load(f)
    lines = []
    order = context.get("our_xdr_byte_order")
    if order:
        lines.append("our XDR byte order during the run: %s" % order)
    lines.append("times: median real time of 5 repetitions; ratio: >1 means ours is faster (speedup rows)")
    lines.append("or costs that many times the reference (slowdown rows)")
    lines.append("")
    header = "| Workload | Ours | Reference | Ratio | Goal | Met? | Allocs/op (ours) |"
    lines.append(header)
    lines.append("|---|---|---|---|---|---|---|")
    for label, ours, ref, kind, goal in ROWS:
        o, r = medians.get(ours), medians.get(ref)
        if "-" in ours and o is None:
            minuend, subtrahend = (medians.get(k) for k in ours.split("-"))
            if minuend and subtrahend and "ns" in minuend and "ns" in subtrahend:
                o = {"ns": max(minuend["ns"] - subtrahend["ns"], 1e-3),
                     "allocs": max(minuend.get("allocs", 0.0) - subtrahend.get("allocs", 0.0), 0.0)}
        if not o or not r or "error" in o or "error" in r:
            why = (o or {}).get("error") or (r or {}).get("error") or "not run"
            lines.append("| %s | — | — | — | %s | not measured (%s) | — |" % (label, goal_text(kind, goal), why))
            continue
        if kind == "speedup":
            ratio = r["ns"] / o["ns"]
            met = ratio >= goal if goal else None
            ratio_text = "%.2fx faster" % ratio if ratio >= 1 else "%.2fx slower" % (1 / ratio)
        else:
            ratio = o["ns"] / r["ns"]
            met = ratio <= goal if goal else None
            ratio_text = "%.2fx the time" % ratio
        met_text = "—" if met is None else ("yes" if met else "NO")
        if o.get("label"):
            label += " (%s)" % o["label"]
        lines.append("| %s | %s | %s | %s | %s | %s | %.2f |" % (
            label, fmt_time(o["ns"]), fmt_time(r["ns"]), ratio_text, goal_text(kind, goal), met_text,
            o.get("allocs", 0.0)))
    if counts:
        lines.append("")
        lines.append("Instructions (callgrind Ir, all threads, set-up cancelled out):")
        lines.append("")
        lines.append("| Case | Ours Ir | Reference Ir | Per | Ratio | Ours by object | Ours' allocations per op, by caller |")
        lines.append("|---|---|---|---|---|---|---|")
        pairs = [("1 u32 array encode", "xdr_u32_array/encode/ours", "xdr_u32_array/encode/libtirpc", "value"),
                 ("1 u32 array decode", "xdr_u32_array/decode/ours", "xdr_u32_array/decode/libtirpc", "value"),
                 ("2 string array encode", "xdr_string_array/encode/ours", "xdr_string_array/encode/libtirpc", "string"),
                 ("2 string array decode", "xdr_string_array/decode/ours", "xdr_string_array/decode/libtirpc", "string"),
                 ("2 string decode + free", "xdr_string_array/decode_free/ours",
                  "xdr_string_array/decode_free/libtirpc", "string"),
                 ("4 RPC u32 round trip", "rpc_u32_echo/ours", "rpc_u32_echo/libtirpc", "call"),
                 ("4 same, probe alone", "rpc_u32_echo/probe_only", "rpc_u32_echo/libtirpc", "call"),
                 ("5 channel 60 KiB", "channel_60k/ours", "channel_60k/memcpy", "send"),
                 ("6 filtered Trace", "trace_filtered/ours", "trace_filtered/empty_call", "call")]
        for label, ours, ref, per in pairs:
            o, r = counts.get(ours, {}), counts.get(ref, {})
            if "ir_per_element" not in o or "ir_per_element" not in r:
                lines.append("| %s | — | — | %s | — | %s | — |" % (label, per, o.get("error", r.get("error", "not run"))))
                continue
            split = ", ".join("%s %.1f" % (k, v / o["elements"]) for k, v in
                              sorted(o["objects"].items(), key=lambda kv: -kv[1]) if v / o["elements"] >= 0.05)
            allocs = ", ".join("%s %.2f" % (k, v) for k, v in sorted(o.get("allocations", {}).items())
                               if v >= 0.005) or "none"
            lines.append("| %s | %.1f | %.1f | %s | %.2f | %s | %s |" % (
                label, o["ir_per_element"], r["ir_per_element"], per,
                o["ir_per_element"] / r["ir_per_element"], split, allocs))
    return lines


# ---- the charts: each "ours against the reference" table as grouped bars

TIME_UNITS = {"ns": 1.0, "us": 1e3, "µs": 1e3, "ms": 1e6, "s": 1e9}
CHARTS = [
    # file, the table's first header cell, x-axis label, value parser
    ("performance-times.svg", "Workload", "median time per operation in ns (log scale)", "time"),
    ("performance-instructions.svg", "Case", "instructions per operation, callgrind Ir (log scale)",
     "count"),
]


def parse_value(text, kind):
    text = text.strip()
    if kind == "count":
        return float(text)
    number, unit = text.split()
    return float(number) * TIME_UNITS[unit]


def table_rows(lines, first_header, kind):
    """The (label, ours, reference) rows of the markdown table whose header
    starts with first_header; rows not measured are left out."""
    rows = []
    inside = False
    for line in lines:
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if line.startswith("| " + first_header + " |"):
            inside = True
            continue
        if not inside:
            continue
        if not line.startswith("|"):
            break
        if set(cells[0]) <= set("-"):
            continue
        try:
            rows.append((cells[0], parse_value(cells[1], kind), parse_value(cells[2], kind)))
        except (ValueError, KeyError, IndexError):
            continue
    return rows


def fmt_count(value):
    return "%.0f" % value if value >= 100 else "%.1f" % value


def write_chart(rows, path, x_label, kind):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    # The same input gives the same file, so a remade chart only changes
    # when its numbers do.
    matplotlib.rcParams["svg.hashsalt"] = "qlx4xx_varp"
    matplotlib.rcParams["svg.fonttype"] = "none"
    fmt = fmt_time if kind == "time" else fmt_count
    height = 0.38
    fig, ax = plt.subplots(figsize=(9.5, 0.62 * len(rows) + 1.4))
    positions = list(range(len(rows)))
    ours = [r[1] for r in rows]
    refs = [r[2] for r in rows]
    ax.barh([p - height / 2 for p in positions], ours, height, label="ours", color="#2b6cb0")
    ax.barh([p + height / 2 for p in positions], refs, height, label="reference", color="#a0aec0")
    ax.set_xscale("log")
    for p, o, r in zip(positions, ours, refs):
        ax.text(o * 1.06, p - height / 2, fmt(o), va="center", fontsize=8)
        ax.text(r * 1.06, p + height / 2, fmt(r), va="center", fontsize=8, color="#4a5568")
    ax.set_yticks(positions)
    ax.set_yticklabels([r[0] for r in rows], fontsize=8)
    ax.invert_yaxis()
    ax.set_xlim(min(ours + refs) / 2, max(ours + refs) * 6)
    ax.set_xlabel(x_label)
    ax.legend(loc="lower right", fontsize=8)
    ax.grid(axis="x", which="major", color="#e2e8f0")
    ax.set_axisbelow(True)
    fig.tight_layout()
    fig.savefig(path, format="svg", metadata={"Date": None})
    plt.close(fig)


def plots(lines, docdir):
    written = []
    for name, first_header, x_label, kind in CHARTS:
        rows = table_rows(lines, first_header, kind)
        if not rows:
            continue
        path = os.path.join(docdir, name)
        write_chart(rows, path, x_label, kind)
        written.append(path)
    for path in written:
        print("chart: %s" % path)
    return 0 if written else 1


def goal_text(kind, goal):
    if goal is None:
        return "(info)"
    if kind == "speedup":
        return "faster" if goal == 1.0 else ">= %.1fx faster" % goal
    return "<= %gx the time" % goal


if __name__ == "__main__":
    if len(sys.argv) >= 4 and sys.argv[1] == "counts":
        run_counts(sys.argv[2], sys.argv[3])
    elif len(sys.argv) >= 4 and sys.argv[1] in ("check", "update-baseline"):
        action = check if sys.argv[1] == "check" else update_baseline
        sys.exit(action(sys.argv[2], sys.argv[3], sys.argv[4] if len(sys.argv) >= 5 else None))
    elif len(sys.argv) >= 3 and sys.argv[1] == "table":
        table(sys.argv[2])
    elif len(sys.argv) >= 4 and sys.argv[1] == "plots":
        sys.exit(plots(table_lines(sys.argv[2]), sys.argv[3]))
    elif len(sys.argv) >= 4 and sys.argv[1] == "plots-from-doc":
        with open(sys.argv[2], encoding="utf-8") as f:
            sys.exit(plots(f.read().splitlines(), sys.argv[3]))
    else:
        print(__doc__)
        sys.exit(2)
