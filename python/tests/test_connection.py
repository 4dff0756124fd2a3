"""Connecting, looking up and calling, against the simulated probe."""
from __future__ import annotations

import logging

import pytest

import qlx4xx_varp as qlx
from qlx4xx_varp import xdr
from qlx4xx_varp.sim import Entry, EventKind, FaultKind

pytestmark = pytest.mark.qlx_simulated


def test_connect_and_disconnect_open_and_close_the_probe_connection(qlx_sim):
    with qlx.connect(emulator="\\\\.\\QLX7700", main="qlx770.out") as probe:
        assert not probe.closed
        assert qlx_sim.connection_count() == 1
        info = qlx_sim.connection_info()
        assert (info.location, info.handshakes, info.state) == ("qlx770:0", 1, 0)
    assert probe.closed
    assert qlx_sim.connection_count() == 0
    probe.disconnect()  # a second disconnect does nothing
    assert qlx_sim.entry_calls(Entry.BRQ_IO_Close) == 1


def test_connect_by_device_number_uses_the_librarys_emulator_name(qlx_sim):
    with qlx.connect(3) as probe:
        assert probe.emulator == "\\\\.\\QLX7703"
        assert qlx_sim.connection_info().location == "qlx770:3"


def test_connect_needs_one_of_device_and_emulator():
    with pytest.raises(TypeError):
        qlx.connect()
    with pytest.raises(TypeError):
        qlx.connect(0, emulator="\\\\.\\QLX7700")


def test_lookups(qlx_connection):
    assert [qlx_connection.interface(name).id for name in ("kelpo", "echo", "arith", "caller")] == \
        [1, 2, 3, 4]
    assert qlx_connection.firmware_version == "QLX770 firmware 1.0.0.6"
    assert qlx_connection.property("firmware_version") == "QLX770 firmware 1.0.0.6"
    assert qlx_connection.vexa_id == 0
    served = qlx_connection.serve("lookup_me", lambda: None)
    assert qlx_connection.local_interface("lookup_me").id == served.id != 0xFFFF


def test_a_missing_interface_is_an_error_with_the_librarys_line(qlx_connection, caplog):
    with pytest.raises(qlx.QlxError) as error:
        qlx_connection.interface("nothing_here")
    assert str(error.value) == ("the probe on \\\\.\\QLX7700 has no interface 'nothing_here'\n"
                                "the library said:\n"
                                "  Interface nothing_here not exported by qlx770:0")
    # The library's line went into logging, where pytest captures it.
    assert ("qlx4xx_varp.library", logging.WARNING,
            "Interface nothing_here not exported by qlx770:0") in caplog.record_tuples


def test_an_unknown_property_and_local_interface_are_errors(qlx_connection):
    with pytest.raises(qlx.QlxError, match="property 'colour' of .*: result -1"):
        qlx_connection.property("colour")
    with pytest.raises(qlx.QlxError, match="no host object 'never_served'"):
        qlx_connection.local_interface("never_served")


@pytest.mark.parametrize("method, args, returns, expected", [
    (0, (xdr.u32(0xFFFFFFFF),), xdr.u32, 0xFFFFFFFF),
    (0, (5,), xdr.u32, 5),
    (1, (xdr.string("hello, probe"),), xdr.string, "hello, probe"),
    (1, ("",), xdr.string, ""),
    (2, (xdr.bytes(b"\x00\x01\x02"),), xdr.bytes, b"\x00\x01\x02"),
    (2, (b"x" * 1000,), xdr.bytes, b"x" * 1000),
])
def test_echo_calls(qlx_connection, method, args, returns, expected):
    assert qlx_connection.call("echo", method, *args, returns=returns) == expected


@pytest.mark.parametrize("method, a, b, expected", [
    (0, xdr.u32(0xFFFFFFFF), xdr.u32(2), 1),
    (1, xdr.i32(-7), xdr.i32(2), -3),
    (2, xdr.u32(6), xdr.u32(7), 42),
])
def test_arith_calls(qlx_connection, method, a, b, expected):
    kind = xdr.i32 if method == 1 else xdr.u32
    assert qlx_connection.call("arith", method, a, b, returns=kind) == expected


def test_calls_by_interface_and_by_id_and_the_scan_idcode(qlx_connection):
    echo = qlx_connection.interface("echo")
    assert qlx_connection.call(echo, 0, xdr.u32(9), returns=xdr.u32) == 9
    assert qlx_connection.call(2, 0, xdr.u32(10), returns=xdr.u32) == 10
    assert qlx_connection.call("kelpo", 0, returns=xdr.u32) == 0x1077002F


def test_a_call_without_reply_is_sent_and_not_awaited(qlx_connection, qlx_sim):
    assert qlx_connection.call("echo", 3, xdr.u32(0xC0DE), reply=False) is None
    assert qlx_sim.connection_info().control_word == 0xC0DE


def test_raw_call_moves_bytes_as_they_are(qlx_connection, qlx_sim):
    qlx_connection.interface("echo")
    sent = qlx_sim.sent_count()
    assert qlx_connection.call_raw("echo", 0, bytes.fromhex("01020304")) == bytes.fromhex("01020304")
    message = qlx_sim.sent_messages(sent)[0]
    # client id, then the call header (object 2, method 0, direction 1), then the argument.
    assert message.data[4:8] == bytes([2, 0, 0, 1])
    assert message.data[12:] == bytes.fromhex("01020304")


# Every XDR type through a call: the probe's caller object hands the
# argument bytes to a host object, whose Python handler decodes them and
# answers them encoded again; the probe hands that answer back.
EVERY_TYPE = [
    (xdr.u32, 0xFFFFFFFF), (xdr.i32, -5), (xdr.u16, 0xFFFE), (xdr.i16, -2), (xdr.char, -3),
    (xdr.u_char, 0xFF), (xdr.bool, True), (xdr.enum, 7), (xdr.float, 1.5), (xdr.double, -2.25),
    (xdr.string, "text"), (xdr.bytes, b"\x01\x02\x03"), (xdr.opaque(3), b"abc"),
    (xdr.array(xdr.u32), [1, 2, 3]), (xdr.fixed_array(xdr.i32, 2), [-1, 1]),
    (xdr.optional(xdr.string), "there"), (xdr.optional(xdr.string), None),
    (xdr.struct(("id", xdr.u32), ("name", xdr.string)), {"id": 1, "name": "n"}),
]


@pytest.mark.parametrize("kind, value", EVERY_TYPE, ids=lambda v: repr(v)[:24])
def test_every_xdr_type_through_a_served_call(qlx_connection, kind, value):
    seen = []

    def handler(argument):
        seen.append(argument)
        return argument

    service = qlx_connection.serve("typed", handler, args=[kind], returns=kind)
    status, result = qlx_connection.call("caller", 0, xdr.u32(service.id), xdr.u32(0), xdr.u32(1),
                                         xdr.bytes(kind.pack(value)),
                                         returns=(xdr.u32, xdr.bytes))
    assert status == 0
    assert seen == [value]
    assert kind.unpack(result) == value


def test_a_served_call_with_several_methods(qlx_connection, qlx_sim):
    service = qlx_connection.serve("calculator", {
        0: qlx.Method(lambda a, b: a + b, args=[xdr.u32, xdr.u32], returns=xdr.u32),
        2: qlx.Method(lambda text: text.upper(), args=[xdr.string], returns=xdr.string),
    })
    status, result = qlx_connection.call("caller", 0, xdr.u32(service.id), xdr.u32(2), xdr.u32(1),
                                         xdr.bytes(xdr.string.pack("abc")),
                                         returns=(xdr.u32, xdr.bytes))
    assert (status, xdr.string.unpack(result)) == (0, "ABC")
    status, result = qlx_connection.call("caller", 0, xdr.u32(service.id), xdr.u32(1), xdr.u32(1),
                                         b"", returns=(xdr.u32, xdr.bytes))
    assert (status, result) == (4, b"")  # method 1 is not there: an error reply
    assert service.calls == 2
    assert qlx_sim.event_count(EventKind.HOST_CALL) == 2


def test_serving_without_calling(qlx_connection, qlx_sim):
    got = []
    service = qlx_connection.serve("event_sink", lambda text: got.append(text) or 0,
                                   args=[xdr.string], returns=xdr.u32)
    assert qlx_connection.serve_pending(0.0) == 0
    # The probe calls the host on its own: the caller object, not awaited,
    # queues its call; the host then serves it with no call of its own.
    for text in ("first", "second"):
        qlx_connection.call("caller", 0, xdr.u32(service.id), xdr.u32(0), xdr.u32(0),
                            xdr.bytes(xdr.string.pack(text)), reply=False)
    assert qlx_connection.serve_pending(0.1) == 2
    assert got == ["first", "second"]
    # Answered, with status 0; the probe, which did not wait, calls them stray.
    replies = qlx_sim.events(kind=EventKind.STRAY_REPLY)
    assert [event.text.startswith("reply (status 0,") for event in replies] == [True, True]


def test_a_handler_that_raises_gives_the_probe_an_error_reply(qlx_connection, qlx_sim, caplog):
    def broken(value):
        raise RuntimeError(f"cannot take {value}")

    service = qlx_connection.serve("broken", broken, args=[xdr.u32], returns=xdr.u32)
    status, result = qlx_connection.call("caller", 0, xdr.u32(service.id), xdr.u32(0), xdr.u32(1),
                                         xdr.bytes(xdr.u32.pack(3)), returns=(xdr.u32, xdr.bytes))
    assert (status, result) == (4, b"")  # Cannot encode result
    assert service.failures == 1
    record = [r for r in caplog.records if r.name == "qlx4xx_varp"][-1]
    assert record.levelno == logging.ERROR
    assert "host object broken method 0 raised; the probe gets an error reply" in record.message
    assert "RuntimeError: cannot take 3" in record.message
    assert "Traceback (most recent call last)" in record.message
    # The connection goes on working.
    assert qlx_connection.call("echo", 0, xdr.u32(1), returns=xdr.u32) == 1


def test_arguments_that_do_not_decode_give_status_3(qlx_connection, caplog):
    service = qlx_connection.serve("strict", lambda text: 0, args=[xdr.string], returns=xdr.u32)
    status, _ = qlx_connection.call("caller", 0, xdr.u32(service.id), xdr.u32(0), xdr.u32(1),
                                    xdr.bytes(bytes.fromhex("00000009") + b"ab"),
                                    returns=(xdr.u32, xdr.bytes))
    assert status == 3
    assert "its arguments did not decode" in caplog.text


def test_a_handler_may_call_the_probe(qlx_connection):
    def relay(value):
        return qlx_connection.call("arith", 0, xdr.u32(value), xdr.u32(100), returns=xdr.u32)

    service = qlx_connection.serve("relay", relay, args=[xdr.u32], returns=xdr.u32)
    status, result = qlx_connection.call("caller", 0, xdr.u32(service.id), xdr.u32(0), xdr.u32(1),
                                         xdr.bytes(xdr.u32.pack(5)), returns=(xdr.u32, xdr.bytes))
    assert (status, xdr.u32.unpack(result)) == (0, 105)


# ---- faults set through the simulated probe's control API

@pytest.mark.parametrize("fault, status", [
    (dict(kind=FaultKind.REPLY_STATUS, value=2), 2),
    (dict(kind=FaultKind.REPLY_SHORT, value=8), 6),
    (dict(kind=FaultKind.UNPLUG), 8),
])
def test_an_injected_fault_fails_the_call(qlx_connection, qlx_sim, fault, status):
    qlx_connection.interface("echo")  # looked up before: a lookup is a call too
    injected = qlx_sim.set_fault(**fault)
    with pytest.raises(qlx.RpcError) as error:
        qlx_connection.call("echo", 0, xdr.u32(5), returns=xdr.u32)
    assert error.value.status == status
    assert error.value.status_text == qlx.status_text(status)
    assert (error.value.object, error.value.method) == ("echo", 0)
    assert injected.fired == 1


def test_an_injected_open_failure_fails_the_connect(qlx_sim):
    qlx_sim.set_fault(FaultKind.ENTRY, entry=Entry.BRQ_IO_Open, code=-10, text="no cable")
    with pytest.raises(qlx.ConnectError) as error:
        qlx.connect(0)
    assert error.value.code == -2083
    assert not isinstance(error.value, qlx.FirmwareVersionError)
    assert any("no cable" in line for line in error.value.library_lines)


def test_target_memory_through_the_control_api_and_the_probe(qlx_connection, qlx_sim):
    qlx_sim.write_memory(0x100, b"\xde\xad\xbe\xef")
    assert qlx_connection.call(0, 6, xdr.u32(0x100), xdr.u32(4), returns=xdr.bytes) == \
        b"\xde\xad\xbe\xef"
    qlx_connection.call(0, 8, xdr.u32(0x200), xdr.u32(0x11223344), reply=False)
    assert qlx_sim.read_memory(0x200, 4) == bytes.fromhex("44332211")


def test_records_of_the_probe(qlx_connection, qlx_sim):
    qlx_connection.interface("echo")
    start, first_call = qlx_sim.event_count(), qlx_sim.call_count()
    qlx_connection.call("echo", 0, xdr.u32(1), returns=xdr.u32)
    calls = qlx_sim.events(start, EventKind.CALL)
    assert [event.value for event in calls] == [(2 << 16) | 0]
    entries = [record.entry for record in qlx_sim.calls(first_call)]
    assert Entry.BRQ_IO_Send_V2 in entries and Entry.BRQ_IO_Receive in entries


def test_a_call_is_one_foreign_call(qlx_connection):
    echo = qlx_connection.interface("echo")
    library = qlx_connection._library
    calls = []

    def counting(name, function):
        def call(*arguments):
            calls.append(name)
            return function(*arguments)
        return call

    saved_functions, saved_raw = dict(library.functions), qlx_connection._raw
    try:
        for name, function in saved_functions.items():
            library.functions[name] = counting(name, function)
        qlx_connection._raw = counting("qlx_call_raw", saved_raw)
        assert qlx_connection.call(echo, 0, xdr.u32(5), returns=xdr.u32) == 5
        assert qlx_connection.call("echo", 1, "x", returns=xdr.string) == "x"
    finally:
        library.functions.clear()
        library.functions.update(saved_functions)
        qlx_connection._raw = saved_raw
    assert calls == ["qlx_call_raw", "qlx_call_raw"]


def test_a_bound_method_calls_with_plain_values(qlx_connection):
    echo = qlx_connection.method("echo", 0, args=[xdr.u32], returns=xdr.u32)
    add = qlx_connection.method("arith", 0, args=[xdr.u32, xdr.u32], returns=xdr.u32)
    assert [echo(value) for value in (0, 5, 0xFFFFFFFF)] == [0, 5, 0xFFFFFFFF]
    assert add(2, 3) == 5
    bad = qlx_connection.method("echo", 9, args=[xdr.u32], returns=xdr.u32)
    with pytest.raises(qlx.RpcError) as error:
        bad(1)
    assert (error.value.status, error.value.object, error.value.method) == (2, "echo", 9)
    with pytest.raises(xdr.XdrError):
        echo(-1)
