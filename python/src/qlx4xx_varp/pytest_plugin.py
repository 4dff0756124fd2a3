"""The pytest plugin of qlx4xx_varp (registered through the ``pytest11``
entry point, so installing the package enables it).

Fixtures:

- ``qlx_target``: where tests connect: the simulated probe by default, a
  real adapter when ``--qlx-adapter`` or the ``qlx_adapter`` marker names one;
- ``qlx_sim``: the simulated probe's control API (faults cleared after each
  test); a test that uses it is skipped against a real adapter;
- ``qlx_connection``: a connection to the target, disconnected after the test.

Options: ``--qlx-adapter EMULATOR`` and ``--qlx-main MAIN`` (also the ini
settings ``qlx_adapter`` and ``qlx_main``), ``--qlx-capture DIR`` (one pcapng
file per test), ``--qlx-isolate`` (every test in a process of its own).

Markers: ``qlx_adapter(emulator, main=...)``, ``qlx_isolated`` (this test in
a process of its own), ``qlx_simulated`` (needs the simulated probe).
"""
from __future__ import annotations

import os
from typing import Any, Callable, Iterator, NamedTuple, Optional, TypeVar

import pytest

F = TypeVar("F", bound=Callable[..., Any])
# pytest.hookimpl, typed for mypy: it hands the function back as it was.
_hookimpl: Callable[..., Callable[[F], F]] = pytest.hookimpl

from . import _isolation, connection as _connection
from .connection import DEFAULT_MAIN, Connection, connect
from .errors import CaptureError
from .sim import SimulatedProbe, simulated_probe

SIMULATED_EMULATOR = "\\\\.\\QLX7700"


class Target(NamedTuple):
    """Where a test connects: emulator name, main name, and whether it is
    the simulated probe."""

    emulator: str
    main: str
    simulated: bool


def pytest_addoption(parser: pytest.Parser) -> None:
    """The plugin's command-line options and ini settings."""
    group = parser.getgroup("qlx4xx_varp", "qlx4xx_varp probe tests")
    group.addoption("--qlx-adapter", metavar="EMULATOR", default=None,
                    help="run against this emulator name (a real adapter) instead of the "
                         "simulated probe")
    group.addoption("--qlx-main", metavar="MAIN", default=None,
                    help=f"main name for --qlx-adapter (default {DEFAULT_MAIN}); its stem names "
                         "the adapter library")
    group.addoption("--qlx-capture", metavar="DIR", default=None,
                    help="write each test's traffic to DIR/<test>.pcapng (runs every test in a "
                         "process of its own)")
    group.addoption("--qlx-isolate", action="store_true", default=False,
                    help="run every test in a process of its own")
    group.addoption(_isolation.CHILD_REPORT_OPTION, default=None, help=argparse_suppress())
    parser.addini("qlx_adapter", "emulator name of a real adapter to run against", default="")
    parser.addini("qlx_main", "main name for qlx_adapter", default="")


def argparse_suppress() -> str:
    """The help text argparse takes as "do not list this option"."""
    import argparse
    return argparse.SUPPRESS


def pytest_configure(config: pytest.Config) -> None:
    """Declares the markers; in a test's own process, starts its report file."""
    config.addinivalue_line(
        "markers", "qlx_adapter(emulator, main='qlx770.out'): connect this test's qlx_connection "
                   "to that adapter instead of the simulated probe")
    config.addinivalue_line(
        "markers", "qlx_isolated: run this test in a Python process of its own (for what the "
                   "library keeps per process: the firmware check, the log, the capture file, "
                   "the XDR byte order)")
    config.addinivalue_line(
        "markers", "qlx_simulated: needs the simulated probe; skipped against a real adapter")
    child_report = config.getoption(_isolation.CHILD_REPORT_OPTION)
    if child_report:
        config.pluginmanager.register(_isolation.ChildReportWriter(config, child_report),
                                      "qlx4xx_varp_child_report")
    capture = config.getoption("--qlx-capture")
    if capture and not child_report:
        try:
            os.makedirs(capture, exist_ok=True)
        except OSError as error:
            raise pytest.UsageError(f"--qlx-capture {capture}: {error}") from None


def _is_child(config: pytest.Config) -> bool:
    return bool(config.getoption(_isolation.CHILD_REPORT_OPTION))


def _needs_own_process(item: pytest.Item) -> bool:
    config = item.config
    return bool(config.getoption("--qlx-isolate") or config.getoption("--qlx-capture")
                or item.get_closest_marker("qlx_isolated") is not None)


@_hookimpl(tryfirst=True)
def pytest_runtest_protocol(item: pytest.Item, nextitem: Optional[pytest.Item]) -> Optional[bool]:
    """Runs a test that needs it in a process of its own."""
    if _is_child(item.config) or not _needs_own_process(item):
        return None
    environment = {}
    capture = item.config.getoption("--qlx-capture")
    if capture:
        environment[_connection.CAPTURE_VARIABLE] = os.path.join(
            os.path.abspath(capture), _isolation.capture_file_name(item.nodeid))
    item.ihook.pytest_runtest_logstart(nodeid=item.nodeid, location=item.location)
    for report in _isolation.run_in_child(item, environment):
        item.ihook.pytest_runtest_logreport(report=report)
    item.ihook.pytest_runtest_logfinish(nodeid=item.nodeid, location=item.location)
    return True


@_hookimpl(trylast=True)
def pytest_runtest_teardown(item: pytest.Item) -> None:
    """In a test's own process with a capture asked for: the test that
    connected must have left its capture file."""
    if not (_is_child(item.config) and item.config.getoption("--qlx-capture")):
        return
    path = os.environ.get(_connection.CAPTURE_VARIABLE, "")
    if path and _connection._first_connect_done and not os.path.isfile(path):
        raise CaptureError(f"the test connected, but the library wrote no capture file {path}")


def _target_of(request: pytest.FixtureRequest) -> Target:
    marker = request.node.get_closest_marker("qlx_adapter")
    if marker is not None:
        emulator = marker.args[0] if marker.args else marker.kwargs.get("emulator")
        main = marker.kwargs.get("main", marker.args[1] if len(marker.args) > 1 else DEFAULT_MAIN)
        if not emulator:
            raise pytest.UsageError("qlx_adapter marker needs an emulator name")
        return Target(str(emulator), str(main), False)
    config = request.config
    emulator = config.getoption("--qlx-adapter") or config.getini("qlx_adapter")
    main = config.getoption("--qlx-main") or config.getini("qlx_main") or DEFAULT_MAIN
    if emulator:
        return Target(str(emulator), str(main), False)
    return Target(SIMULATED_EMULATOR, DEFAULT_MAIN, True)


@pytest.fixture
def qlx_target(request: pytest.FixtureRequest) -> Target:
    """Where this test connects (see the module's text)."""
    target = _target_of(request)
    if not target.simulated and request.node.get_closest_marker("qlx_simulated") is not None:
        pytest.skip(f"needs the simulated probe; running against {target.emulator}")
    return target


@pytest.fixture
def qlx_sim(qlx_target: Target) -> Iterator[SimulatedProbe]:
    """The simulated probe's control API, loaded and kept loaded before
    any connect. Reset before the test when no connection is open on it;
    faults and the image override are cleared after it."""
    if not qlx_target.simulated:
        pytest.skip(f"needs the simulated probe; running against {qlx_target.emulator}")
    probe = simulated_probe()
    if probe.connection_count() == 0:
        probe.reset()
    else:
        probe.clear_faults()
    yield probe
    probe.clear_faults()
    probe.set_image_override(None)


@pytest.fixture
def qlx_connection(request: pytest.FixtureRequest, qlx_target: Target) -> Iterator[Connection]:
    """A connection to the target, disconnected after the test."""
    if qlx_target.simulated:
        request.getfixturevalue("qlx_sim")
    with connect(emulator=qlx_target.emulator, main=qlx_target.main) as opened:
        yield opened


def pytest_report_header(config: pytest.Config) -> Any:
    """One line naming the target of the run."""
    emulator = config.getoption("--qlx-adapter") or config.getini("qlx_adapter")
    if _is_child(config):
        return None
    if emulator:
        return f"qlx4xx_varp: real adapter {emulator}"
    return "qlx4xx_varp: simulated probe"
