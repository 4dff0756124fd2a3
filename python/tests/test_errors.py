"""The error of each exception class."""
from __future__ import annotations

import os

import pytest

import qlx4xx_varp as qlx
from qlx4xx_varp import xdr

pytestmark = pytest.mark.qlx_simulated


def test_every_error_is_a_qlx_error():
    for kind in (qlx.ConnectError, qlx.FirmwareVersionError, qlx.RpcError, qlx.CaptureError,
                 qlx.LibraryNotFoundError, xdr.XdrError):
        assert issubclass(kind, qlx.QlxError)
    assert issubclass(qlx.FirmwareVersionError, qlx.ConnectError)


def test_connect_error_carries_the_result_code(qlx_sim):
    # The stem of the main name must occur in the emulator name.
    with pytest.raises(qlx.ConnectError) as error:
        qlx.connect(emulator="\\\\.\\OTHER1", main="qlx770.out")
    assert error.value.code == -2083
    assert (error.value.emulator, error.value.main) == ("\\\\.\\OTHER1", "qlx770.out")
    assert str(error.value).startswith(
        "connect to \\\\.\\OTHER1 with main name qlx770.out: the connect failed (code -2083)")


@pytest.mark.qlx_isolated
def test_firmware_version_error_at_the_first_connect_of_the_process(qlx_sim):
    qlx_sim.set_image_override(os.path.join(qlx_sim.directory, "qlx770_old.bin"))
    with pytest.raises(qlx.FirmwareVersionError) as error:
        qlx.connect(0)
    assert error.value.code == -290
    assert "the probe's firmware is older than the library accepts (code -290)" in str(error.value)
    # The library checks only the first connect of a process.
    with qlx.connect(0) as probe:
        assert probe.firmware_version == "QLX770 firmware 1.0.0.5"


def test_rpc_error_names_status_text_object_and_method(qlx_connection):
    with pytest.raises(qlx.RpcError) as error:
        qlx_connection.call("echo", 9, xdr.u32(1), returns=xdr.u32)
    assert (error.value.status, error.value.status_text) == (2, "Bad method number")
    assert (error.value.object, error.value.method) == ("echo", 9)
    assert str(error.value) == "call of echo method 9 failed: RPC status 2 (Bad method number)"
    with pytest.raises(qlx.RpcError) as division:
        qlx_connection.call("arith", 1, xdr.i32(1), xdr.i32(0), returns=xdr.i32)
    assert division.value.status == 4


def test_a_result_that_does_not_decode_is_status_6(qlx_connection):
    with pytest.raises(qlx.RpcError) as error:
        qlx_connection.call("echo", 0, xdr.u32(100), returns=xdr.string)
    assert (error.value.status, error.value.status_text) == (6, "Cannot decode results")
    assert str(error.value).endswith("string: needs 100 bytes at offset 4, 0 left")
    assert isinstance(error.value.__cause__, xdr.XdrError)


def test_capture_error_after_the_first_connect(qlx_connection, tmp_path):
    with pytest.raises(qlx.CaptureError, match="has connected already"):
        qlx.capture_to(tmp_path / "late.pcapng")


def test_capture_error_for_a_missing_directory(tmp_path):
    with pytest.raises(qlx.CaptureError, match="no directory"):
        qlx.capture_to(tmp_path / "missing" / "x.pcapng")


@pytest.mark.qlx_isolated
def test_capture_error_when_the_library_refuses_the_file(qlx_sim, tmp_path):
    directory = tmp_path / "a_directory.pcapng"
    directory.mkdir()
    qlx.capture_to(directory)
    with pytest.raises(qlx.CaptureError) as error:
        qlx.connect(0)
    assert error.value.library_lines
    assert any("BRQ_CAPTURE: " in line for line in error.value.library_lines)
    assert qlx_sim.connection_count() == 0


def test_a_closed_connection_refuses_work(qlx_sim):
    probe = qlx.connect(0)
    probe.disconnect()
    with pytest.raises(qlx.QlxError, match="is closed"):
        probe.interface("echo")
