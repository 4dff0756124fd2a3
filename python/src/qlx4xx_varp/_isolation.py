"""Running one test in a Python process of its own.

The library keeps state for the whole process: the firmware check of the
first connect, one diagnostic log, the capture file chosen at the first
connect, the XDR byte-order switch. A test that depends on any of them
runs as ``python -m pytest <node id>`` in a fresh interpreter; that child
writes its reports to a file, and the parent hands them on as its own.
"""
from __future__ import annotations

import json
import os
import re
import subprocess
import sys
import tempfile
from typing import Any, Callable, Dict, List, Optional, TypeVar

import pytest

F = TypeVar("F", bound=Callable[..., Any])
# pytest.hookimpl, typed for mypy: it hands the function back as it was.
_hookimpl: Callable[..., Callable[[F], F]] = pytest.hookimpl

CHILD_REPORT_OPTION = "--qlx-child-report"

# Options of the parent's command line that the child needs as they were.
_FORWARDED_WITH_VALUE = ("-p", "-o", "--override-ini", "-W", "--pythonwarnings", "--import-mode",
                         "--log-level", "--qlx-adapter", "--qlx-main")


def capture_file_name(nodeid: str) -> str:
    """The pcapng file name of a test: its node id with every character
    that a file name cannot carry made ``_``."""
    return re.sub(r"[^A-Za-z0-9_.-]", "_", nodeid).strip("._") + ".pcapng"


def _forwarded_arguments(config: pytest.Config) -> List[str]:
    arguments: List[str] = []
    given = list(config.invocation_params.args)
    index = 0
    while index < len(given):
        argument = str(given[index])
        for option in _FORWARDED_WITH_VALUE:
            if argument == option and index + 1 < len(given):
                arguments += [argument, str(given[index + 1])]
                index += 1
                break
            if argument.startswith(option + "=") or (option in ("-p", "-o", "-W")
                                                    and argument.startswith(option)
                                                    and len(argument) > len(option)):
                arguments.append(argument)
                break
        index += 1
    return arguments


def child_command(config: pytest.Config, nodeid: str, report_path: str) -> List[str]:
    """The command line of the child process that runs ``nodeid`` alone."""
    command = [sys.executable, "-m", "pytest", nodeid, "-q", "-p", "no:cacheprovider",
               "--rootdir", str(config.rootpath), CHILD_REPORT_OPTION, report_path]
    if config.inipath is not None:
        command += ["-c", str(config.inipath)]
    tb = getattr(config.option, "tbstyle", None)
    if tb and tb != "auto":
        command.append(f"--tb={tb}")
    return command + _forwarded_arguments(config)


def _failure(item: pytest.Item, text: str) -> pytest.TestReport:
    return pytest.TestReport(item.nodeid, item.location, {name: 1 for name in item.keywords},
                             "failed", text, "call", [], 0.0)


def _node_argument(item: pytest.Item) -> str:
    # The node id is relative to the root directory, a command-line argument
    # to the directory pytest was started in: the file goes by its full path.
    file_part, separator, rest = item.nodeid.partition("::")
    return str(item.path) + separator + rest if separator else str(item.path)


def run_in_child(item: pytest.Item, environment: Optional[Dict[str, str]] = None) -> List[Any]:
    """Runs the test in a child process; its reports, in order."""
    config = item.config
    descriptor, report_path = tempfile.mkstemp(prefix="qlx-child-", suffix=".jsonl")
    os.close(descriptor)
    try:
        env = dict(os.environ)
        env.update(environment or {})
        completed = subprocess.run(child_command(config, _node_argument(item), report_path),
                                   cwd=str(config.invocation_params.dir), env=env,
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        reports: List[Any] = []
        with open(report_path, encoding="utf-8") as lines:
            for line in lines:
                if line.strip():
                    reports.append(config.hook.pytest_report_from_serializable(
                        config=config, data=json.loads(line)))
    finally:
        os.unlink(report_path)
    whens = [getattr(report, "when", None) for report in reports]
    if "teardown" not in whens:
        output = completed.stdout.decode("utf-8", "replace")
        reports.append(_failure(item, f"the test's own process ended with exit code "
                                      f"{completed.returncode} before the test finished; "
                                      f"its output:\n{output}"))
    return reports


class ChildReportWriter:
    """In the child: writes each report, serialised, as one JSON line."""

    def __init__(self, config: pytest.Config, path: str) -> None:
        self.config = config
        self.path = path

    @_hookimpl
    def pytest_runtest_logreport(self, report: pytest.TestReport) -> None:
        data = self.config.hook.pytest_report_to_serializable(config=self.config, report=report)
        with open(self.path, "a", encoding="utf-8") as out:
            out.write(json.dumps(data) + "\n")
