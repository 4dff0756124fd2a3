"""XDR types for the arguments and results of remote calls.

Each name is a type; calling it with a value binds the value to the type,
which is how a call's arguments say how they travel::

    from qlx4xx_varp import xdr
    connection.call("echo", 0, xdr.u32(5), returns=xdr.u32)
    connection.call("arith", 1, xdr.i32(-7), xdr.i32(2), returns=xdr.i32)

Types also encode and decode on their own: ``xdr.u32.pack(5)`` gives
``b"\\x00\\x00\\x00\\x05"``, ``xdr.u32.unpack(b"\\x00\\x00\\x00\\x05")`` gives 5.

The bytes are those on the wire: every word most significant byte first.
Two points are the library's own and differ from RFC 4506: a ``double``
travels as two words, the low 32 bits of its bit pattern first; ``i16``,
``u16``, ``char`` and ``u_char`` take a whole word each, and both char
types sign-extend the byte into it (``u_char`` 0xFF is the word
0xFFFFFFFF). The library has no 64-bit (hyper) routine, so neither has this
module.

Composite types are made by functions: :func:`bytes_of`, :func:`string_of`,
:func:`opaque`, :func:`array`, :func:`fixed_array`, :func:`optional`,
:func:`struct`.
"""
from __future__ import annotations

from typing import Any, Callable, Optional as _Optional, Sequence, Tuple

from ._xdr_types import (BOOL, BYTES, CHAR, DOUBLE, ENUM, FLOAT, I16, I32, STRING, U16, U32,
                         U_CHAR, UNLIMITED, VOID, Array, Bytes, FixedArray, Opaque, Optional_,
                         String, Struct, Value, XdrError, XdrType)

__all__ = [
    "XdrType", "Value", "XdrError", "UNLIMITED",
    "u32", "i32", "u16", "i16", "char", "u_char", "enum", "bool", "float", "double", "void",
    "string", "bytes", "string_of", "bytes_of", "opaque", "array", "fixed_array", "optional",
    "struct",
]

#: Unsigned 32-bit integer (``xdr_u_int``).
u32: XdrType[int] = U32
#: Signed 32-bit integer (``xdr_int``).
i32: XdrType[int] = I32
#: Unsigned 16-bit integer in a whole word (``xdr_u_short``).
u16: XdrType[int] = U16
#: Signed 16-bit integer, sign-extended into a whole word (``xdr_short``).
i16: XdrType[int] = I16
#: Signed 8-bit character, sign-extended into a whole word (``xdr_char``).
char: XdrType[int] = CHAR
#: Unsigned 8-bit character in a whole word, sign-extended as the library does (``xdr_u_char``).
u_char: XdrType[int] = U_CHAR
#: A 32-bit enumeration value (``xdr_enum``).
enum: XdrType[int] = ENUM
#: Truth value: the word 1 or 0; decoding takes any non-zero word as True (``xdr_bool``).
bool: XdrType[Any] = BOOL
#: IEEE 754 single (``xdr_float``).
float: XdrType[Any] = FLOAT
#: IEEE 754 double, low word of the bit pattern first (``xdr_double``).
double: XdrType[Any] = DOUBLE
#: Nothing at all (``xdr_void``); its value is None.
void: XdrType[None] = VOID
#: A string of any length, UTF-8 (``xdr_string`` / ``xdr_wrapstring``).
string: XdrType[str] = STRING
#: Variable-length opaque bytes of any length (``xdr_bytes``).
bytes: XdrType[Any] = BYTES


def string_of(maximum: int = UNLIMITED, encoding: str = "utf-8") -> XdrType[str]:
    """A string type with a maximum length in bytes and a text encoding."""
    return String(maximum, encoding)


def bytes_of(maximum: int = UNLIMITED) -> XdrType[Any]:
    """A variable-length opaque type with a maximum length."""
    return Bytes(maximum)


def opaque(length: int) -> XdrType[Any]:
    """Fixed-length opaque data of ``length`` bytes, no length word (``xdr_opaque``)."""
    return Opaque(length)


def array(element: XdrType[Any], maximum: int = UNLIMITED) -> XdrType[Any]:
    """A variable-length array: count word, then the elements (``xdr_array``)."""
    return Array(element, maximum)


def fixed_array(element: XdrType[Any], count: int) -> XdrType[Any]:
    """A fixed-length array of ``count`` elements, no count word (``xdr_vector``)."""
    return FixedArray(element, count)


def optional(element: XdrType[Any]) -> XdrType[Any]:
    """An optional value: bool word, then the value (``xdr_pointer``); None when absent."""
    return Optional_(element)


def struct(*fields: Tuple[str, XdrType[Any]], cls: _Optional[Callable[..., Any]] = None,
           name: str = "struct") -> XdrType[Any]:
    """A record of named fields in order.

    Encodes a mapping, an object with those attributes, or a sequence in
    field order; decodes to a dict, or to ``cls(**fields)`` when given::

        point = xdr.struct(("x", xdr.i32), ("y", xdr.i32))
        point.pack({"x": 1, "y": -1})
    """
    _check_fields(fields)
    return Struct(fields, cls, name)


def _check_fields(fields: Sequence[Tuple[str, XdrType[Any]]]) -> None:
    for field in fields:
        if not (isinstance(field, tuple) and len(field) == 2 and isinstance(field[1], XdrType)):
            raise TypeError(f"a struct field is (name, xdr type), not {field!r}")
