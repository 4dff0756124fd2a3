"""The XDR types: exact wire bytes, and round trips against the library's
own xdr_* routines (in network order, as after the first connect)."""
from __future__ import annotations

import ctypes
import dataclasses
from ctypes import byref, c_char_p, c_double, c_float, c_int8, c_int16, c_int32, c_uint8, \
    c_uint16, c_uint32, c_void_p, POINTER
from typing import Any, Callable

import pytest

import qlx4xx_varp as qlx
from qlx4xx_varp import _native, xdr

POINT = xdr.struct(("x", xdr.i32), ("label", xdr.string))

# type, Python value, wire bytes (hex)
WIRE = [
    (xdr.u32, 5, "00000005"),
    (xdr.u32, 0xFFFFFFFF, "ffffffff"),
    (xdr.i32, 0x01020304, "01020304"),
    (xdr.i32, -2, "fffffffe"),
    (xdr.u16, 0xFFFE, "0000fffe"),
    (xdr.i16, -2, "fffffffe"),
    (xdr.char, -1, "ffffffff"),
    (xdr.u_char, 0xFF, "ffffffff"),
    (xdr.u_char, 0x7F, "0000007f"),
    (xdr.bool, True, "00000001"),
    (xdr.bool, False, "00000000"),
    (xdr.enum, 3, "00000003"),
    (xdr.float, 1.0, "3f800000"),
    (xdr.double, 1.0, "000000003ff00000"),
    (xdr.double, -2.5, "00000000c0040000"),
    (xdr.string, "abc", "00000003" "61626300"),
    (xdr.string, "", "00000000"),
    (xdr.bytes, b"\x01\x02\x03\x04\x05", "00000005" "0102030405000000"),
    (xdr.opaque(5), b"\x01\x02\x03\x04\x05", "0102030405000000"),
    (xdr.opaque(4), b"\x01\x02\x03\x04", "01020304"),
    (xdr.array(xdr.u32), [1, 2, 3], "00000003" "00000001" "00000002" "00000003"),
    (xdr.fixed_array(xdr.u16, 2), [1, 0xFFFF], "00000001" "0000ffff"),
    (xdr.optional(xdr.u32), 7, "00000001" "00000007"),
    (xdr.optional(xdr.u32), None, "00000000"),
    (POINT, {"x": -1, "label": "ab"}, "ffffffff" "00000002" "61620000"),
]


@pytest.mark.parametrize("kind, value, wire", WIRE, ids=lambda v: repr(v)[:30])
def test_encodes_the_wire_bytes_and_decodes_them_back(kind, value, wire):
    assert kind.pack(value).hex() == wire
    assert kind.unpack(bytes.fromhex(wire)) == value


def test_decoding_takes_the_low_bits_as_the_library_does():
    word = bytes.fromhex("00012345")
    assert xdr.u16.unpack(word) == 0x2345
    assert xdr.i16.unpack(bytes.fromhex("0000fffe")) == -2
    assert xdr.u_char.unpack(bytes.fromhex("12345678")) == 0x78
    assert xdr.bool.unpack(bytes.fromhex("00000005")) is True


@dataclasses.dataclass
class Point:
    x: int
    label: str


def test_struct_encodes_objects_and_sequences_and_decodes_to_a_class():
    typed = xdr.struct(("x", xdr.i32), ("label", xdr.string), cls=Point)
    assert typed.pack(Point(-1, "ab")) == POINT.pack({"x": -1, "label": "ab"})
    assert typed.pack((-1, "ab")) == POINT.pack({"x": -1, "label": "ab"})
    assert typed.unpack(POINT.pack({"x": -1, "label": "ab"})) == Point(-1, "ab")


@pytest.mark.parametrize("kind, value, text", [
    (xdr.u32, -1, "u32: -1 is not an integer in 0..4294967295"),
    (xdr.u16, 0x10000, "u16: 65536 is not an integer in 0..65535"),
    (xdr.string, "a\0b", "string: the library's strings cannot hold a zero byte"),
    (xdr.bytes_of(2), b"abc", "bytes_of(2): 3 bytes, above the maximum 2"),
    (xdr.opaque(2), b"abc", "opaque(2): takes exactly 2 bytes"),
    (xdr.fixed_array(xdr.u32, 2), [1], "fixed_array(u32, 2): takes exactly 2 elements, not 1"),
])
def test_values_a_type_cannot_carry_are_refused(kind, value, text):
    with pytest.raises(xdr.XdrError) as error:
        kind.pack(value)
    assert str(error.value).startswith(text)
    assert isinstance(error.value, qlx.QlxError)


@pytest.mark.parametrize("kind, wire, text", [
    (xdr.u32, "0000", "u32: needs 4 bytes at offset 0, 2 left"),
    (xdr.string, "00000005" "6162", "string: needs 8 bytes at offset 4, 2 left"),
    (xdr.array(xdr.u32), "40000000" "00000001", "array(u32): count 1073741824 is more than"),
    (xdr.bytes_of(4), "00000005" "0102030405000000", "bytes_of(4): length 5 above the maximum 4"),
    (xdr.u32, "00000001" "00000002", "u32: 4 bytes left after the value"),
])
def test_bytes_that_do_not_decode_are_refused(kind, wire, text):
    with pytest.raises(xdr.XdrError) as error:
        kind.unpack(bytes.fromhex(wire))
    assert str(error.value).startswith(text)


# ---- against the library's own routines

def routine(name: str) -> Any:
    function = getattr(qlx.library().handle, name)
    function.restype = c_int32
    return function


def address(name: str) -> int:
    return qlx.library().routine(name)


def scalar(name: str, ctype: Any) -> tuple[Callable[[Any, Any], int], Callable[[Any], Any]]:
    def encode(stream: Any, value: Any) -> int:
        return int(routine(name)(stream, byref(ctype(value))))

    def decode(stream: Any) -> Any:
        slot = ctype()
        assert routine(name)(stream, byref(slot)) == 1
        return slot.value

    return encode, decode


def string_codec() -> tuple[Any, Any]:
    def encode(stream: Any, value: str) -> int:
        return int(routine("xdr_string")(stream, byref(c_char_p(value.encode())), 0xFFFFFFFF))

    def decode(stream: Any) -> str:
        text = c_char_p()
        assert routine("xdr_string")(stream, byref(text), 0xFFFFFFFF) == 1
        return (text.value or b"").decode()

    return encode, decode


def bytes_codec() -> tuple[Any, Any]:
    def encode(stream: Any, value: bytes) -> int:
        data = ctypes.cast(ctypes.create_string_buffer(value, len(value)), c_void_p)
        return int(routine("xdr_bytes")(stream, byref(data), byref(c_uint32(len(value))), 1024))

    def decode(stream: Any) -> bytes:
        data, length = c_void_p(), c_uint32()
        assert routine("xdr_bytes")(stream, byref(data), byref(length), 1024) == 1
        return ctypes.string_at(data.value, length.value) if length.value else b""

    return encode, decode


def opaque_codec(length: int) -> tuple[Any, Any]:
    def encode(stream: Any, value: bytes) -> int:
        return int(routine("xdr_opaque")(stream, value, length))

    def decode(stream: Any) -> bytes:
        data = ctypes.create_string_buffer(length)
        assert routine("xdr_opaque")(stream, data, length) == 1
        return data.raw

    return encode, decode


def array_codec() -> tuple[Any, Any]:
    def encode(stream: Any, value: list[int]) -> int:
        items = ctypes.cast((c_uint32 * len(value))(*value), c_void_p)
        return int(routine("xdr_array")(stream, byref(items), byref(c_uint32(len(value))), 100, 4,
                                        c_void_p(address("xdr_u_int"))))

    def decode(stream: Any) -> list[int]:
        items, count = c_void_p(), c_uint32()
        assert routine("xdr_array")(stream, byref(items), byref(count), 100, 4,
                                    c_void_p(address("xdr_u_int"))) == 1
        return list(ctypes.cast(items, POINTER(c_uint32))[:count.value])

    return encode, decode


def vector_codec() -> tuple[Any, Any]:
    def encode(stream: Any, value: list[int]) -> int:
        return int(routine("xdr_vector")(stream, (c_uint16 * 2)(*value), 2, 2,
                                         c_void_p(address("xdr_u_short"))))

    def decode(stream: Any) -> list[int]:
        items = (c_uint16 * 2)()
        assert routine("xdr_vector")(stream, items, 2, 2, c_void_p(address("xdr_u_short"))) == 1
        return list(items)

    return encode, decode


def pointer_codec() -> tuple[Any, Any]:
    def encode(stream: Any, value: Any) -> int:
        kept = c_uint32(value or 0)
        target = c_void_p(None) if value is None else ctypes.cast(byref(kept), c_void_p)
        return int(routine("xdr_pointer")(stream, byref(target), 4, c_void_p(address("xdr_u_int"))))

    def decode(stream: Any) -> Any:
        target = c_void_p()
        assert routine("xdr_pointer")(stream, byref(target), 4, c_void_p(address("xdr_u_int"))) == 1
        return None if not target.value else ctypes.cast(target, POINTER(c_uint32))[0]

    return encode, decode


def struct_codec() -> tuple[Any, Any]:
    integer, string = scalar("xdr_int", c_int32), string_codec()

    def encode(stream: Any, value: dict[str, Any]) -> int:
        return integer[0](stream, value["x"]) and string[0](stream, value["label"])

    def decode(stream: Any) -> dict[str, Any]:
        return {"x": integer[1](stream), "label": string[1](stream)}

    return encode, decode


LIBRARY_CODECS = {
    "xdr.u32": lambda: scalar("xdr_u_int", c_uint32),
    "xdr.i32": lambda: scalar("xdr_int", c_int32),
    "xdr.u16": lambda: scalar("xdr_u_short", c_uint16),
    "xdr.i16": lambda: scalar("xdr_short", c_int16),
    "xdr.char": lambda: scalar("xdr_char", c_int8),
    "xdr.u_char": lambda: scalar("xdr_u_char", c_uint8),
    "xdr.bool": lambda: scalar("xdr_bool", c_int32),
    "xdr.enum": lambda: scalar("xdr_enum", c_int32),
    "xdr.float": lambda: scalar("xdr_float", c_float),
    "xdr.double": lambda: scalar("xdr_double", c_double),
    "xdr.string": string_codec,
    "xdr.bytes": bytes_codec,
    "xdr.opaque(5)": lambda: opaque_codec(5),
    "xdr.opaque(4)": lambda: opaque_codec(4),
    "xdr.array(u32)": array_codec,
    "xdr.fixed_array(u16, 2)": vector_codec,
    "xdr.optional(u32)": pointer_codec,
    "xdr.struct": struct_codec,
}


def stream_over(buffer: Any, size: int, op: int) -> _native.XdrStream:
    stream = _native.XdrStream()
    qlx.library().functions["xdrmem_create"](byref(stream), buffer, size, op)
    return stream


@pytest.mark.parametrize("kind, value, wire", WIRE, ids=lambda v: repr(v)[:30])
def test_round_trips_agree_with_the_library_routines(qlx_connection, kind, value, wire):
    # qlx_connection: connected, so the library's words are in network order.
    encode, decode = LIBRARY_CODECS[repr(kind)]()
    buffer = ctypes.create_string_buffer(256)
    stream = stream_over(buffer, 256, _native.XDR_OP_ENCODE)
    assert encode(byref(stream), value) == 1
    written = qlx.library().functions["xdrmem_getpos"](byref(stream))
    library_bytes = buffer.raw[:written]
    assert library_bytes.hex() == kind.pack(value).hex()

    ours = kind.pack(value)
    source = ctypes.create_string_buffer(ours, len(ours))
    stream = stream_over(source, len(ours), _native.XDR_OP_DECODE)
    decoded = decode(byref(stream))
    if isinstance(value, bool):
        decoded = bool(decoded)
    assert decoded == value
    assert qlx.library().functions["xdrmem_getpos"](byref(stream)) == len(ours)


@pytest.mark.qlx_isolated
def test_the_library_routines_switch_byte_order_at_the_first_connect(qlx_sim):
    # A process of its own: nothing has connected yet.
    def library_u32(value: int) -> str:
        buffer = ctypes.create_string_buffer(4)
        stream = stream_over(buffer, 4, _native.XDR_OP_ENCODE)
        assert routine("xdr_u_int")(byref(stream), byref(c_uint32(value))) == 1
        return buffer.raw.hex()

    assert library_u32(0x01020304) == "04030201"  # host order before the first connect
    assert xdr.u32.pack(0x01020304).hex() == "01020304"
    with qlx.connect(0):
        pass
    assert library_u32(0x01020304) == "01020304"  # network order from then on
