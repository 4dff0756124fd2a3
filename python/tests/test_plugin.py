"""The pytest plugin as a user's project sees it (each run a pytest of its own)."""
from __future__ import annotations

import pytest

from qlx4xx_varp._isolation import capture_file_name

ECHO_TESTS = """
from qlx4xx_varp import xdr

def test_first(qlx_connection):
    assert qlx_connection.call("echo", 0, xdr.u32(0x11223344), returns=xdr.u32) == 0x11223344

def test_second(qlx_connection):
    assert qlx_connection.call("echo", 1, "second", returns=xdr.string) == "second"
"""


def test_capture_writes_one_pcapng_file_per_test(pytester, tmp_path):
    pytester.makepyfile(test_echo=ECHO_TESTS)
    captures = tmp_path / "captures"
    result = pytester.runpytest_subprocess("--qlx-capture", str(captures))
    result.assert_outcomes(passed=2)
    names = sorted(path.name for path in captures.iterdir())
    assert names == ["test_echo.py__test_first.pcapng", "test_echo.py__test_second.pcapng"]
    first = (captures / names[0]).read_bytes()
    second = (captures / names[1]).read_bytes()
    assert first[:4] == bytes.fromhex("0a0d0d0a")  # a pcapng section header block
    assert bytes.fromhex("11223344") in first and bytes.fromhex("11223344") not in second
    assert b"second" in second and b"second" not in first


def test_capture_file_names_come_from_the_node_id():
    assert capture_file_name("tests/test_a.py::test_b[x-1]") == "tests_test_a.py__test_b_x-1.pcapng"


def test_an_isolated_test_runs_in_a_process_of_its_own(pytester):
    pytester.makepyfile(test_pids="""
        import os, pytest
        PIDS = []

        def test_here():
            PIDS.append(os.getpid())

        @pytest.mark.qlx_isolated
        def test_elsewhere():
            with open("isolated.pid", "w") as out:
                out.write(str(os.getpid()))

        def test_here_again():
            PIDS.append(os.getpid())
            assert PIDS[0] == PIDS[1] == os.getpid()
            assert int(open("isolated.pid").read()) != os.getpid()
    """)
    result = pytester.runpytest_subprocess("-p", "no:randomly")
    result.assert_outcomes(passed=3)


def test_isolated_failures_and_crashes_are_reported(pytester):
    pytester.makepyfile(test_bad="""
        import os, pytest

        @pytest.mark.qlx_isolated
        def test_fails():
            assert 1 == 2, "one is not two"

        @pytest.mark.qlx_isolated
        def test_crashes():
            os._exit(3)
    """)
    result = pytester.runpytest_subprocess()
    result.assert_outcomes(failed=2)
    result.stdout.fnmatch_lines(["*one is not two*",
                                 "*the test's own process ended with exit code 3*"])


def test_a_real_adapter_by_name_skips_the_simulated_probe_tests(pytester):
    pytester.makepyfile(test_target="""
        def test_connection(qlx_connection, qlx_target):
            assert not qlx_target.simulated
            assert qlx_connection.emulator == "\\\\\\\\.\\\\QLX7705"
            assert qlx_connection.firmware_version.startswith("QLX770 firmware")

        def test_needs_the_simulator(qlx_sim):
            pass
    """)
    result = pytester.runpytest_subprocess("--qlx-adapter", "\\\\.\\QLX7705", "-rs")
    result.assert_outcomes(passed=1, skipped=1)
    result.stdout.fnmatch_lines(["qlx4xx_varp: real adapter *QLX7705",
                                 "*needs the simulated probe; running against *QLX7705*"])


def test_the_adapter_marker_picks_the_target_of_one_test(pytester):
    pytester.makepyfile(test_marker="""
        import pytest

        @pytest.mark.qlx_adapter("\\\\\\\\.\\\\QLX7709", main="qlx770.out")
        def test_marked(qlx_connection):
            assert qlx_connection.emulator.endswith("QLX7709")

        def test_default(qlx_connection, qlx_target):
            assert qlx_target.simulated
    """)
    result = pytester.runpytest_subprocess()
    result.assert_outcomes(passed=2)


def test_library_lines_are_captured_by_pytest(pytester):
    pytester.makepyfile(test_lines="""
        import pytest, qlx4xx_varp as qlx

        def test_missing(qlx_connection):
            with pytest.raises(qlx.QlxError):
                qlx_connection.interface("absent")
            assert False, "show the log"
    """)
    result = pytester.runpytest_subprocess()
    result.assert_outcomes(failed=1)
    result.stdout.fnmatch_lines(["*Captured log call*",
                                 "WARNING *qlx4xx_varp.library*Interface absent not exported by*"])


def test_an_isolated_test_runs_when_pytest_starts_below_the_root(pytester):
    pytester.makeini("[pytest]\n")
    sub = pytester.mkpydir("checks")
    (sub / "test_deep.py").write_text(
        "import pytest\n\n"
        "@pytest.mark.qlx_isolated\n"
        "def test_alone(qlx_connection):\n"
        "    assert qlx_connection.firmware_version\n")
    result = pytester.runpytest_subprocess(str(sub / "test_deep.py"))
    result.assert_outcomes(passed=1)
    import os
    os.chdir(sub)
    result = pytester.runpytest_subprocess("test_deep.py")
    result.assert_outcomes(passed=1)
