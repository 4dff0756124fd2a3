"""Finding and loading the library."""
from __future__ import annotations

import os
import subprocess
import sys

import qlx4xx_varp as qlx
from qlx4xx_varp import _native


def run_python(code: str, **environment: str) -> subprocess.CompletedProcess[str]:
    env = dict(os.environ)
    env.pop(qlx.LIBRARY_VARIABLE, None)
    env.update(environment)
    return subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True)


def test_the_variable_is_the_only_place_when_set(tmp_path):
    missing = str(tmp_path / "libnothing.so")
    os.environ[qlx.LIBRARY_VARIABLE] = missing
    try:
        assert qlx.library_candidates() == [(qlx.LIBRARY_VARIABLE, missing)]
    finally:
        del os.environ[qlx.LIBRARY_VARIABLE]


def test_search_order_package_then_prefix_then_loader(monkeypatch):
    monkeypatch.delenv(qlx.LIBRARY_VARIABLE, raising=False)
    places = [what for what, _ in qlx.library_candidates()]
    assert places[0] == "package copy"
    first_loader = places.index("platform loader")
    assert set(places[1:first_loader]) == {"installed prefix"}
    assert set(places[first_loader:]) == {"platform loader"}
    assert qlx.library_candidates()[0][1] == os.path.join(_native.PACKAGE_LIBRARY_DIRECTORY,
                                                          _native.library_file_names()[0])


def test_a_failure_names_the_place_and_the_loader_reason(tmp_path):
    not_a_library = tmp_path / "libqlx4xx_varp.so"
    not_a_library.write_text("not an ELF file")
    result = run_python("import qlx4xx_varp as q; q.library()",
                        QLX4XX_VARP_LIBRARY=str(not_a_library))
    assert result.returncode != 0
    assert "LibraryNotFoundError" in result.stderr
    assert f"QLX4XX_VARP_LIBRARY: {not_a_library}: " in result.stderr
    assert "invalid ELF header" in result.stderr or "file too short" in result.stderr


def test_every_place_is_named_when_nothing_loads():
    error = qlx.LibraryNotFoundError([("package copy", "/p/lib.so", "no such file"),
                                      ("platform loader", "lib.so.0", "cannot open shared object")])
    assert str(error) == ("cannot load the qlx4xx_varp library; tried, in this order:\n"
                          "  package copy: /p/lib.so: no such file\n"
                          "  platform loader: lib.so.0: cannot open shared object")
    assert isinstance(error, qlx.QlxError)


def test_the_installed_wheel_loads_its_own_copy():
    library = qlx.library()
    assert library.path.startswith(_native.PACKAGE_LIBRARY_DIRECTORY) or \
        os.environ.get(qlx.LIBRARY_VARIABLE)
    assert library.missing_extensions == ()


def test_version_number_and_text_agree():
    library = qlx.library()
    major, minor, patch = (int(part) for part in library.version_text.split("."))
    assert library.version_number == (major << 16) | (minor << 8) | patch
    assert library.version_text == qlx.__version__
