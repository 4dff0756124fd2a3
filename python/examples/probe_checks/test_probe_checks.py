"""Checks a test engineer keeps for every probe on the bench.

They need nothing but the plugin's fixtures: ``qlx_connection`` connects to
the simulated probe (or to the adapter named with ``--qlx-adapter``), and
``qlx_sim`` drives the simulated probe, so tests using it are skipped on
real hardware.
"""
import pytest

import qlx4xx_varp as qlx
from qlx4xx_varp import xdr
from qlx4xx_varp.sim import FaultKind

SCAN_IDCODE = 0x1077002F


def test_the_firmware_is_recent_enough(qlx_connection):
    version = qlx_connection.firmware_version.rsplit(" ", 1)[-1]
    assert tuple(int(part) for part in version.split(".")) >= (1, 0, 0, 6)


def test_the_scan_chain_answers_its_idcode(qlx_connection):
    assert qlx_connection.call("kelpo", 0, returns=xdr.u32) == SCAN_IDCODE


@pytest.mark.parametrize("value", [0, 1, 0x7FFFFFFF, 0xFFFFFFFF])
def test_echo(qlx_connection, value):
    assert qlx_connection.call("echo", 0, xdr.u32(value), returns=xdr.u32) == value


def test_the_probe_reports_through_a_host_object(qlx_connection):
    printed = []
    console = qlx_connection.serve("console", printed.append, args=[xdr.string], reply=False)
    qlx_connection.call("caller", 0, xdr.u32(console.id), xdr.u32(0), xdr.u32(0),
                        xdr.bytes(xdr.string.pack("boot ok")), reply=False)
    assert qlx_connection.serve_pending(timeout=0.5) == 1
    assert printed == ["boot ok"]


def test_streaming_over_the_channel(qlx_connection):
    block = bytes(range(256)) * 16
    qlx_connection.channel.send(block, 1, 2, 3)
    message = qlx_connection.channel.receive(timeout=0.5)
    assert message is not None and message.data == block


def test_a_lost_probe_fails_the_call(qlx_connection, qlx_sim):
    qlx_connection.interface("echo")  # the lookup is a call: made before the probe goes
    qlx_sim.set_fault(FaultKind.UNPLUG)
    with pytest.raises(qlx.RpcError) as error:
        qlx_connection.call("echo", 0, xdr.u32(1), returns=xdr.u32)
    assert error.value.status_text == "Receive from DSP failed"
