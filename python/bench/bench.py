#!/usr/bin/env python3
"""Benchmark of the Python binding against the simulated probe.

Measured side by side in one run, each the median of several repetitions:
  - a bare ctypes call of qlx_version (the floor of any foreign call);
  - the u32 echo round trip from Python (Connection.call), and its parts:
    the Python side (encoding the argument, decoding the result) and the
    library call alone (qlx_call_raw with the bytes ready);
  - the number of foreign calls one RPC makes (counted, not timed);
  - channel sends of 60 KiB from Python, beside the C rate of the same send
    measured by the project's C benchmark (bin/qlx_bench), when it is found.

Run with the package importable (installed, or PYTHONPATH=python/src with
QLX4XX_VARP_LIBRARY naming a built library):
    python3 python/bench/bench.py [--qlx-bench build/linux/bin/qlx_bench] [--json]
"""
from __future__ import annotations

import argparse
import ctypes
import json
import os
import statistics
import subprocess
import sys
import time
from typing import Any, Callable, Dict, List, Optional

import qlx4xx_varp as qlx
from qlx4xx_varp import xdr
from qlx4xx_varp.sim import simulated_probe

CHANNEL_PAYLOAD = 60 * 1024


def per_operation_ns(operation: Callable[[], Any], iterations: int, repetitions: int) -> float:
    """Median over repetitions of the time of one operation, in nanoseconds."""
    samples = []
    for _ in range(repetitions):
        start = time.perf_counter_ns()
        for _ in range(iterations):
            operation()
        samples.append((time.perf_counter_ns() - start) / iterations)
    return statistics.median(samples)


class CountingFunction:
    """Stands in for a bound export and counts the calls through it."""

    def __init__(self, function: Any, counts: Dict[str, int], name: str) -> None:
        self.function = function
        self.counts = counts
        self.name = name

    def __call__(self, *arguments: Any) -> Any:
        self.counts[self.name] = self.counts.get(self.name, 0) + 1
        return self.function(*arguments)


def foreign_calls_of_one_rpc(connection: qlx.Connection) -> Dict[str, int]:
    """The exports one echo call goes through, with their counts."""
    counts: Dict[str, int] = {}
    library = connection._library
    saved_functions, saved_raw = dict(library.functions), connection._raw
    try:
        for name, function in saved_functions.items():
            library.functions[name] = CountingFunction(function, counts, name)
        connection._raw = CountingFunction(saved_raw, counts, "qlx_call_raw")
        connection.call("echo", 0, xdr.u32(5), returns=xdr.u32)
    finally:
        library.functions.clear()
        library.functions.update(saved_functions)
        connection._raw = saved_raw
    return counts


def c_figures(qlx_bench: Optional[str]) -> Dict[str, float]:
    """real_time in ns of the C benchmark's channel and echo cases."""
    if not qlx_bench or not os.path.isfile(qlx_bench):
        return {}
    completed = subprocess.run(
        [qlx_bench, "--benchmark_filter=^(channel_60k/ours|rpc_u32_echo/ours|rpc_u32_echo/probe_only)/real_time$",
         "--benchmark_format=json", "--benchmark_repetitions=5",
         "--benchmark_report_aggregates_only=true"],
        capture_output=True, text=True)
    if completed.returncode != 0 or not completed.stdout.strip():
        return {}
    figures = {}
    for entry in json.loads(completed.stdout).get("benchmarks", []):
        if entry.get("aggregate_name") == "median":
            unit = {"ns": 1.0, "us": 1e3, "ms": 1e6}.get(entry.get("time_unit", "ns"), 1.0)
            name = str(entry["run_name"])
            figures[name[:-len("/real_time")] if name.endswith("/real_time") else name] = \
                float(entry["real_time"]) * unit
    return figures


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--qlx-bench", default=None,
                        help="the C benchmark program (default: qlx_bench beside the library)")
    parser.add_argument("--iterations", type=int, default=20000)
    parser.add_argument("--repetitions", type=int, default=5)
    parser.add_argument("--json", action="store_true", help="print the figures as JSON")
    options = parser.parse_args()

    library = qlx.library()
    probe = simulated_probe()
    probe.set_recording(False)  # as the C benchmark runs it: counts only, no records
    qlx_bench = options.qlx_bench or os.path.join(library.directory, "qlx_bench")
    iterations, repetitions = options.iterations, options.repetitions

    version = library.fast["qlx_version"]
    figures: Dict[str, Any] = {}
    figures["qlx_version_ctypes_ns"] = per_operation_ns(lambda: version(None), iterations,
                                                        repetitions)

    with qlx.connect(0) as connection:
        echo = connection.interface("echo")
        argument = xdr.u32(5)
        assert connection.call(echo, 0, argument, returns=xdr.u32) == 5
        figures["foreign_calls_per_rpc"] = foreign_calls_of_one_rpc(connection)

        figures["rpc_u32_echo_python_ns"] = per_operation_ns(
            lambda: connection.call(echo, 0, argument, returns=xdr.u32), iterations, repetitions)

        bound = connection.method(echo, 0, args=[xdr.u32], returns=xdr.u32)
        assert bound(7) == 7
        figures["rpc_u32_echo_bound_method_ns"] = per_operation_ns(lambda: bound(5), iterations,
                                                                   repetitions)
        data = argument.type.pack(argument.value)
        reply = ctypes.create_string_buffer(65600)
        length = ctypes.c_uint32()
        length_pointer = ctypes.pointer(length)
        raw = library.fast["qlx_call_raw"]
        figures["rpc_u32_echo_library_call_ns"] = per_operation_ns(
            lambda: raw(echo.pointer, 0, data, 4, reply, 65600, length_pointer), iterations,
            repetitions)
        # The two halves of the Python side, as Connection.call does them.
        figures["rpc_u32_echo_encode_ns"] = per_operation_ns(
            lambda: argument.type.pack(argument.value), iterations, repetitions)
        figures["rpc_u32_echo_decode_ns"] = per_operation_ns(
            lambda: xdr.u32.decode_reply(reply, 4), iterations, repetitions)
        figures["rpc_u32_echo_fresh_value_ns"] = per_operation_ns(
            lambda: connection.call(echo, 0, xdr.u32(5), returns=xdr.u32), iterations, repetitions)

        channel = connection.channel
        channel.flow_control(False)  # nothing echoed back to drain, as in the C benchmark
        payload = bytes(range(256)) * (CHANNEL_PAYLOAD // 256)
        send = channel.send
        channel_iterations = max(iterations // 10, 100)
        figures["channel_60k_python_ns"] = per_operation_ns(
            lambda: send(payload, 1, 2, 3), channel_iterations, repetitions)
        channel.flow_control(True)

    c = c_figures(qlx_bench)
    figures["c"] = c
    round_trip = figures["rpc_u32_echo_python_ns"]
    floor = figures["qlx_version_ctypes_ns"]
    figures["round_trip_over_bare_call"] = round_trip / floor
    if "channel_60k/ours" in c:
        figures["channel_python_share_of_c_rate"] = c["channel_60k/ours"] / figures["channel_60k_python_ns"]

    if options.json:
        print(json.dumps(figures, indent=2))
        return 0
    calls = figures["foreign_calls_per_rpc"]
    print(f"bare ctypes call of qlx_version     {floor:9.0f} ns")
    print(f"u32 echo round trip from Python     {round_trip:9.0f} ns"
          f"   ({figures['round_trip_over_bare_call']:.1f}x the bare call; goal within 5x)")
    print(f"  library call alone (qlx_call_raw) {figures['rpc_u32_echo_library_call_ns']:9.0f} ns")
    print(f"  Python encode of the argument     {figures['rpc_u32_echo_encode_ns']:9.0f} ns")
    print(f"  Python decode of the result       {figures['rpc_u32_echo_decode_ns']:9.0f} ns")
    print(f"  bound method, echo(5)             {figures['rpc_u32_echo_bound_method_ns']:9.0f} ns"
          f"   ({figures['rpc_u32_echo_bound_method_ns'] / floor:.1f}x the bare call)")
    print(f"  the same, xdr.u32(5) made per call {figures['rpc_u32_echo_fresh_value_ns']:8.0f} ns")
    if "rpc_u32_echo/ours" in c:
        print(f"  C round trip (qlx_bench)          {c['rpc_u32_echo/ours']:9.0f} ns")
    print(f"foreign calls per RPC               {sum(calls.values()):9d}   ({', '.join(calls)}; goal 1)")
    rate = CHANNEL_PAYLOAD / figures["channel_60k_python_ns"]
    print(f"channel send of 60 KiB from Python  {figures['channel_60k_python_ns']:9.0f} ns"
          f"   ({rate:.2f} GB/s)")
    if "channel_60k/ours" in c:
        print(f"channel send of 60 KiB from C       {c['channel_60k/ours']:9.0f} ns"
              f"   (Python at {100 * figures['channel_python_share_of_c_rate']:.0f}% of the C rate;"
              " goal at least 50%)")
    else:
        print("channel send of 60 KiB from C       (no qlx_bench found: pass --qlx-bench)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
