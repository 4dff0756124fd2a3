"""The data channel, both ways."""
from __future__ import annotations

import struct

import pytest

from qlx4xx_varp import ChannelMessage, QlxError, xdr
from qlx4xx_varp.sim import EventKind

pytestmark = pytest.mark.qlx_simulated


def test_data_sent_reaches_the_probe_with_its_header(qlx_connection, qlx_sim):
    qlx_connection.channel.flow_control(False)
    start = qlx_sim.sent_count()
    qlx_connection.channel.send(b"abcde", 7, 8, 9)
    message = qlx_sim.sent_messages(start)[-1]
    header = struct.pack("<HHIIII", 5, 0xE0FF, 7, 8, 9, 0)
    assert message.data[4:] == header + b"abcde\0\0\0"
    event = qlx_sim.events(kind=EventKind.CHANNEL_DATA)[-1]
    assert (event.value, event.words) == (5, (7, 8, 9))


def test_the_probes_echo_is_received_during_a_serve_and_during_a_call(qlx_connection):
    channel = qlx_connection.channel
    channel.send(b"one", 1, 2, 3)
    assert channel.receive(0.1) == ChannelMessage(1, 2, 3, b"one")
    channel.send(bytearray(b"two"), 4, 5, 6)
    # Arrives while a call waits for its reply.
    assert qlx_connection.call("echo", 0, xdr.u32(1), returns=xdr.u32) == 1
    assert channel.pending() == 1
    assert list(channel) == [ChannelMessage(4, 5, 6, b"two")]
    assert channel.receive(0.0) is None


def test_on_receive_gets_each_message(qlx_connection):
    got = []
    channel = qlx_connection.channel
    channel.on_receive(got.append)
    payload = bytes(range(256)) * 240  # 60 KiB
    channel.send(payload, 1, 0, 0)
    channel.send(memoryview(bytearray(b"xyz")), 2, 0, 0)
    assert qlx_connection.serve_pending(0.1) == 0  # no calls served, two messages handed over
    assert got == [ChannelMessage(1, 0, 0, payload), ChannelMessage(2, 0, 0, b"xyz")]
    channel.on_receive(None)
    channel.send(b"q", 3, 0, 0)
    assert channel.receive(0.1) == ChannelMessage(3, 0, 0, b"q")


def test_messages_queued_by_the_probe_arrive(qlx_connection, qlx_sim):
    channel = qlx_connection.channel
    header = struct.pack("<HHIIII", 4, 0xE0FF, 11, 12, 13, 0)
    qlx_sim.queue_message(0, header + b"ping")
    assert channel.receive(0.1) == ChannelMessage(11, 12, 13, b"ping")


def test_flow_off_stops_the_echo_and_reset_drops_the_queue(qlx_connection, qlx_sim):
    channel = qlx_connection.channel
    channel.flow_control(False)
    assert not qlx_sim.connection_info().flow_on
    channel.send(b"silent")
    assert channel.receive(0.0) is None
    channel.flow_control(True)
    channel.send(b"loud")
    channel.reset()
    assert channel.receive(0.0) is None
    assert qlx_sim.event_count(EventKind.CHANNEL_RESET) == 1
    channel.enable(1)


def test_a_message_too_large_is_refused_before_the_library(qlx_connection):
    with pytest.raises(QlxError, match="at most 65535"):
        qlx_connection.channel.send(b"\0" * 65536)


def test_a_callback_that_raises_is_logged(qlx_connection, caplog):
    def broken(message):
        raise ValueError("no thanks")

    qlx_connection.channel.on_receive(broken)
    qlx_connection.channel.send(b"x")
    qlx_connection.serve_pending(0.1)
    assert "channel receive callback raised" in caplog.text
    assert "ValueError: no thanks" in caplog.text
