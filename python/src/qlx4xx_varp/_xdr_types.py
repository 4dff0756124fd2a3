"""The XDR codecs behind :mod:`qlx4xx_varp.xdr`.

Every word is most significant byte first, as it travels once the library
has switched to network order (which it does at the first connect). Two
points follow the library rather than RFC 4506: a double travels as two
words, the low 32 bits of its bit pattern first; char and short types take
a whole word each (both char types sign-extend).
"""
from __future__ import annotations

import builtins
import struct
from typing import (Any, Callable, Dict, Generic, Iterable, List, Mapping, Optional, Sequence,
                    Tuple, Type, TypeVar, Union)

from .errors import QlxError

T = TypeVar("T")
E = TypeVar("E")

Buffer = Union[builtins.bytes, bytearray, memoryview]

UNLIMITED = 0xFFFFFFFF

_WORD = struct.Struct(">I")
_SIGNED = struct.Struct(">i")
_FLOAT = struct.Struct(">f")
_DOUBLE = struct.Struct(">d")
_ZEROS = b"\0\0\0"


class XdrError(QlxError, ValueError):
    """A value that its XDR type cannot encode, or bytes that do not decode."""


def _padding(length: int) -> int:
    return (4 - length % 4) % 4


class Value(Generic[T]):
    """A value bound to its XDR type, as :meth:`XdrType.__call__` makes it:
    the form in which call arguments say how they travel."""

    __slots__ = ("type", "value")

    def __init__(self, type: "XdrType[T]", value: T) -> None:
        self.type = type
        self.value = value

    def __repr__(self) -> str:
        return f"{self.type.name}({self.value!r})"

    def __eq__(self, other: object) -> builtins.bool:
        return (isinstance(other, Value) and other.type is self.type
                and bool(other.value == self.value))

    def __hash__(self) -> int:
        return hash((id(self.type), repr(self.value)))


class XdrType(Generic[T]):
    """An XDR type: encodes Python values into wire bytes and back."""

    name = "xdr"

    def encode(self, value: T, out: bytearray) -> None:
        """Appends the encoding of ``value`` to ``out``."""
        raise NotImplementedError

    def decode(self, data: Buffer, offset: int) -> Tuple[T, int]:
        """Decodes one value at ``offset``; the value and the offset after it."""
        raise NotImplementedError

    def decode_reply(self, buffer: Any, length: int) -> T:
        """Decodes a value from the first ``length`` bytes of a reply buffer
        (bytes after the value are left alone, as the library's decoding
        leaves them)."""
        return self.decode(memoryview(buffer)[:length], 0)[0]

    def pack(self, value: T) -> builtins.bytes:
        """The encoding of ``value``."""
        out = bytearray()
        self.encode(value, out)
        return builtins.bytes(out)

    def unpack(self, data: Buffer) -> T:
        """Decodes ``data``, which must hold exactly one value."""
        value, end = self.decode(data, 0)
        if end != len(data):
            raise XdrError(f"{self.name}: {len(data) - end} bytes left after the value")
        return value

    def __call__(self, value: T) -> Value[T]:
        """The value bound to this type, for a call's arguments."""
        return Value(self, value)

    def __repr__(self) -> str:
        return f"xdr.{self.name}"


def _short(data: Buffer, offset: int, need: int, name: str) -> XdrError:
    return XdrError(f"{name}: needs {need} bytes at offset {offset}, {len(data) - offset} left")


class _Word(XdrType[int]):
    """A 32-bit word type whose Python value is an int."""

    def __init__(self, name: str, low: int, high: int,
                 store: Callable[[int], int], load: Callable[[int], int]) -> None:
        self.name = name
        self._low = low
        self._high = high
        self._store = store
        self._load = load

    def encode(self, value: int, out: bytearray) -> None:
        if not isinstance(value, int) or not self._low <= value <= self._high:
            raise XdrError(f"{self.name}: {value!r} is not an integer in {self._low}..{self._high}")
        out += _WORD.pack(self._store(value))

    def decode(self, data: Buffer, offset: int) -> Tuple[int, int]:
        if len(data) - offset < 4:
            raise _short(data, offset, 4, self.name)
        return self._load(_WORD.unpack_from(data, offset)[0]), offset + 4


class _U32(XdrType[int]):
    # Kept apart from _Word: the echo round trip is the measured path.
    name = "u32"

    def encode(self, value: int, out: bytearray) -> None:
        try:
            out += _WORD.pack(value)
        except struct.error:
            raise XdrError(f"u32: {value!r} is not an integer in 0..4294967295") from None

    def pack(self, value: int) -> builtins.bytes:
        try:
            return _WORD.pack(value)
        except struct.error:
            raise XdrError(f"u32: {value!r} is not an integer in 0..4294967295") from None

    def decode(self, data: Buffer, offset: int) -> Tuple[int, int]:
        if len(data) - offset < 4:
            raise _short(data, offset, 4, self.name)
        return _WORD.unpack_from(data, offset)[0], offset + 4

    def decode_reply(self, buffer: Any, length: int) -> int:
        if length < 4:
            raise XdrError(f"u32: needs 4 bytes at offset 0, {length} left")
        value: int = _WORD.unpack_from(buffer)[0]
        return value


def _signed(bits: int) -> Callable[[int], int]:
    top = 1 << (bits - 1)
    mask = (1 << bits) - 1
    return lambda word: ((word & mask) ^ top) - top


def _low(bits: int) -> Callable[[int], int]:
    mask = (1 << bits) - 1
    return lambda word: word & mask


def _as_word(value: int) -> int:
    return value & 0xFFFFFFFF


class _Bool(XdrType[builtins.bool]):
    name = "bool"

    def encode(self, value: builtins.bool, out: bytearray) -> None:
        out += _WORD.pack(1 if value else 0)

    def decode(self, data: Buffer, offset: int) -> Tuple[builtins.bool, int]:
        if len(data) - offset < 4:
            raise _short(data, offset, 4, self.name)
        return _WORD.unpack_from(data, offset)[0] != 0, offset + 4


class _Float(XdrType[builtins.float]):
    name = "float"

    def encode(self, value: builtins.float, out: bytearray) -> None:
        try:
            out += _FLOAT.pack(value)
        except (struct.error, OverflowError, TypeError) as error:
            raise XdrError(f"float: {value!r}: {error}") from None

    def decode(self, data: Buffer, offset: int) -> Tuple[builtins.float, int]:
        if len(data) - offset < 4:
            raise _short(data, offset, 4, self.name)
        return _FLOAT.unpack_from(data, offset)[0], offset + 4


class _Double(XdrType[builtins.float]):
    # The library sends the low word of the bit pattern first.
    name = "double"

    def encode(self, value: builtins.float, out: bytearray) -> None:
        try:
            image = _DOUBLE.pack(value)
        except (struct.error, TypeError) as error:
            raise XdrError(f"double: {value!r}: {error}") from None
        out += image[4:]
        out += image[:4]

    def decode(self, data: Buffer, offset: int) -> Tuple[builtins.float, int]:
        if len(data) - offset < 8:
            raise _short(data, offset, 8, self.name)
        image = builtins.bytes(data[offset + 4:offset + 8]) + builtins.bytes(data[offset:offset + 4])
        return _DOUBLE.unpack(image)[0], offset + 8


class _Void(XdrType[None]):
    name = "void"

    def encode(self, value: None, out: bytearray) -> None:
        if value is not None:
            raise XdrError(f"void: takes None, not {value!r}")

    def decode(self, data: Buffer, offset: int) -> Tuple[None, int]:
        return None, offset

    def decode_reply(self, buffer: Any, length: int) -> None:
        return None


def _length_word(data: Buffer, offset: int, name: str) -> int:
    if len(data) - offset < 4:
        raise _short(data, offset, 4, name)
    length: int = _WORD.unpack_from(data, offset)[0]
    return length


class Bytes(XdrType[builtins.bytes]):
    """Variable-length opaque data: a length word, the bytes, zero fill to a
    multiple of 4 (``xdr_bytes``)."""

    def __init__(self, maximum: int = UNLIMITED) -> None:
        self.maximum = maximum
        self.name = "bytes" if maximum == UNLIMITED else f"bytes_of({maximum})"

    def encode(self, value: builtins.bytes, out: bytearray) -> None:
        if not isinstance(value, (builtins.bytes, bytearray, memoryview)):
            raise XdrError(f"{self.name}: takes bytes, not {type(value).__name__}")
        length = len(value)
        if length > self.maximum:
            raise XdrError(f"{self.name}: {length} bytes, above the maximum {self.maximum}")
        out += _WORD.pack(length)
        out += value
        out += _ZEROS[:_padding(length)]

    def decode(self, data: Buffer, offset: int) -> Tuple[builtins.bytes, int]:
        length = _length_word(data, offset, self.name)
        if length > self.maximum:
            raise XdrError(f"{self.name}: length {length} above the maximum {self.maximum}")
        start = offset + 4
        end = start + length + _padding(length)
        if end > len(data):
            raise _short(data, start, length + _padding(length), self.name)
        return builtins.bytes(data[start:start + length]), end


class String(XdrType[str]):
    """A string: a length word, the characters (no terminator), zero fill
    (``xdr_string``). Text is encoded with ``encoding``; the library's
    strings end at a zero byte, so a string may not hold one."""

    def __init__(self, maximum: int = UNLIMITED, encoding: str = "utf-8") -> None:
        self.maximum = maximum
        self.encoding = encoding
        self.name = "string" if maximum == UNLIMITED else f"string_of({maximum})"

    def encode(self, value: str, out: bytearray) -> None:
        if not isinstance(value, str):
            raise XdrError(f"{self.name}: takes str, not {type(value).__name__}")
        text = value.encode(self.encoding)
        if b"\0" in text:
            raise XdrError(f"{self.name}: the library's strings cannot hold a zero byte")
        if len(text) > self.maximum:
            raise XdrError(f"{self.name}: {len(text)} bytes, above the maximum {self.maximum}")
        out += _WORD.pack(len(text))
        out += text
        out += _ZEROS[:_padding(len(text))]

    def decode(self, data: Buffer, offset: int) -> Tuple[str, int]:
        length = _length_word(data, offset, self.name)
        if length > self.maximum:
            raise XdrError(f"{self.name}: length {length} above the maximum {self.maximum}")
        start = offset + 4
        end = start + length + _padding(length)
        if end > len(data):
            raise _short(data, start, length + _padding(length), self.name)
        return builtins.bytes(data[start:start + length]).decode(self.encoding), end


class Opaque(XdrType[builtins.bytes]):
    """Fixed-length opaque data: exactly ``length`` bytes and zero fill, no
    length word (``xdr_opaque``)."""

    def __init__(self, length: int) -> None:
        if length < 0:
            raise ValueError("opaque: the length cannot be negative")
        self.length = length
        self.name = f"opaque({length})"

    def encode(self, value: builtins.bytes, out: bytearray) -> None:
        if not isinstance(value, (builtins.bytes, bytearray, memoryview)) or len(value) != self.length:
            raise XdrError(f"{self.name}: takes exactly {self.length} bytes, not {value!r:.40}")
        out += value
        out += _ZEROS[:_padding(self.length)]

    def decode(self, data: Buffer, offset: int) -> Tuple[builtins.bytes, int]:
        end = offset + self.length + _padding(self.length)
        if end > len(data):
            raise _short(data, offset, end - offset, self.name)
        return builtins.bytes(data[offset:offset + self.length]), end


class Array(XdrType[List[E]]):
    """A variable-length array: a count word, then each element
    (``xdr_array``)."""

    def __init__(self, element: XdrType[E], maximum: int = UNLIMITED) -> None:
        self.element = element
        self.maximum = maximum
        self.name = f"array({element.name})" if maximum == UNLIMITED else \
            f"array({element.name}, {maximum})"

    def encode(self, value: List[E], out: bytearray) -> None:
        items = list(value)
        if len(items) > self.maximum:
            raise XdrError(f"{self.name}: {len(items)} elements, above the maximum {self.maximum}")
        out += _WORD.pack(len(items))
        for item in items:
            self.element.encode(item, out)

    def decode(self, data: Buffer, offset: int) -> Tuple[List[E], int]:
        count = _length_word(data, offset, self.name)
        if count > self.maximum:
            raise XdrError(f"{self.name}: count {count} above the maximum {self.maximum}")
        offset += 4
        # No element takes less than a word: a count beyond that is a lie,
        # refused before it can make a list that large.
        if count > (len(data) - offset) // 4 and not isinstance(self.element, _Void):
            raise XdrError(f"{self.name}: count {count} is more than the "
                           f"{len(data) - offset} bytes left can hold")
        items: List[E] = []
        for _ in range(count):
            item, offset = self.element.decode(data, offset)
            items.append(item)
        return items, offset


class FixedArray(XdrType[List[E]]):
    """A fixed-length array: exactly ``count`` elements, no count word
    (``xdr_vector``)."""

    def __init__(self, element: XdrType[E], count: int) -> None:
        self.element = element
        self.count = count
        self.name = f"fixed_array({element.name}, {count})"

    def encode(self, value: List[E], out: bytearray) -> None:
        items = list(value)
        if len(items) != self.count:
            raise XdrError(f"{self.name}: takes exactly {self.count} elements, not {len(items)}")
        for item in items:
            self.element.encode(item, out)

    def decode(self, data: Buffer, offset: int) -> Tuple[List[E], int]:
        items: List[E] = []
        for _ in range(self.count):
            item, offset = self.element.decode(data, offset)
            items.append(item)
        return items, offset


class Optional_(XdrType[Optional[E]]):
    """An optional value: a bool word, then the value when it is there
    (``xdr_pointer``). None travels as the word 0."""

    def __init__(self, element: XdrType[E]) -> None:
        self.element = element
        self.name = f"optional({element.name})"

    def encode(self, value: Optional[E], out: bytearray) -> None:
        if value is None:
            out += _WORD.pack(0)
            return
        out += _WORD.pack(1)
        self.element.encode(value, out)

    def decode(self, data: Buffer, offset: int) -> Tuple[Optional[E], int]:
        present = _length_word(data, offset, self.name)
        if not present:
            return None, offset + 4
        return self.element.decode(data, offset + 4)


class Struct(XdrType[Any]):
    """A record: its fields one after the other, in order.

    Encodes a mapping (by field name), an object with the fields as
    attributes, or a sequence in field order. Decodes to a dict, or to
    ``cls(**fields)`` when a class is given (a dataclass, a NamedTuple).
    """

    def __init__(self, fields: Sequence[Tuple[str, XdrType[Any]]],
                 cls: Optional[Callable[..., Any]] = None, name: str = "struct") -> None:
        self.fields = tuple(fields)
        self.cls = cls
        self.name = name

    def _values(self, value: Any) -> Iterable[Any]:
        if isinstance(value, Mapping):
            try:
                return [value[field] for field, _ in self.fields]
            except KeyError as missing:
                raise XdrError(f"{self.name}: no field {missing}") from None
        if isinstance(value, (list, tuple)) and not hasattr(value, "_fields"):
            if len(value) != len(self.fields):
                raise XdrError(f"{self.name}: {len(self.fields)} fields, not {len(value)}")
            return value
        try:
            return [getattr(value, field) for field, _ in self.fields]
        except AttributeError as missing:
            raise XdrError(f"{self.name}: {missing}") from None

    def encode(self, value: Any, out: bytearray) -> None:
        for (field, kind), item in zip(self.fields, self._values(value)):
            kind.encode(item, out)

    def decode(self, data: Buffer, offset: int) -> Tuple[Any, int]:
        values: Dict[str, Any] = {}
        for field, kind in self.fields:
            values[field], offset = kind.decode(data, offset)
        if self.cls is not None:
            return self.cls(**values), offset
        return values, offset


class Sequence_(XdrType[Tuple[Any, ...]]):
    """Several values one after the other, as a tuple (a call's results)."""

    def __init__(self, types: Sequence[XdrType[Any]]) -> None:
        self.types = tuple(types)
        self.name = "(" + ", ".join(kind.name for kind in self.types) + ")"

    def encode(self, value: Tuple[Any, ...], out: bytearray) -> None:
        if len(value) != len(self.types):
            raise XdrError(f"{self.name}: {len(self.types)} values, not {len(value)}")
        for kind, item in zip(self.types, value):
            kind.encode(item, out)

    def decode(self, data: Buffer, offset: int) -> Tuple[Tuple[Any, ...], int]:
        values = []
        for kind in self.types:
            item, offset = kind.decode(data, offset)
            values.append(item)
        return tuple(values), offset


U32 = _U32()
I32 = _Word("i32", -0x80000000, 0x7FFFFFFF, _as_word, _signed(32))
U16 = _Word("u16", 0, 0xFFFF, _as_word, _low(16))
I16 = _Word("i16", -0x8000, 0x7FFF, _as_word, _signed(16))
# Both char routines of the library sign-extend the byte into the word.
CHAR = _Word("char", -0x80, 0x7F, _as_word, _signed(8))
U_CHAR = _Word("u_char", 0, 0xFF, lambda value: _as_word(_signed(8)(value)), _low(8))
ENUM = _Word("enum", -0x80000000, 0x7FFFFFFF, _as_word, _signed(32))
BOOL = _Bool()
FLOAT = _Float()
DOUBLE = _Double()
VOID = _Void()
STRING = String()
BYTES = Bytes()


def infer(value: Any) -> Value[Any]:
    """The typed value for a plain Python argument: bool, int (u32, or i32
    when negative), str (string) and bytes; others must be given a type."""
    if isinstance(value, Value):
        return value
    if isinstance(value, builtins.bool):
        return Value(BOOL, value)
    if isinstance(value, int):
        return Value(U32 if value >= 0 else I32, value)
    if isinstance(value, str):
        return Value(STRING, value)
    if isinstance(value, (builtins.bytes, bytearray)):
        return Value(BYTES, builtins.bytes(value))
    raise XdrError(f"say how {value!r} travels: wrap it in an xdr type, e.g. xdr.double({value!r})"
                   if isinstance(value, builtins.float) else
                   f"no XDR type for {type(value).__name__} {value!r:.40}: wrap it in an xdr type")


def encode_arguments(arguments: Sequence[Any]) -> builtins.bytes:
    """The XDR bytes of a call's arguments, one after the other."""
    if len(arguments) == 1:
        value = arguments[0]
        if type(value) is Value:
            return value.type.pack(value.value)
    out = bytearray()
    for argument in arguments:
        typed = argument if type(argument) is Value else infer(argument)
        typed.type.encode(typed.value, out)
    return builtins.bytes(out)


ResultSpec = Union[None, XdrType[Any], Sequence[XdrType[Any]]]


def result_type(returns: ResultSpec) -> XdrType[Any]:
    """The one type that decodes a reply, from a call's ``returns``."""
    if returns is None:
        return VOID
    if isinstance(returns, XdrType):
        return returns
    return Sequence_(list(returns))


def struct_of(cls: Type[Any], fields: Sequence[Tuple[str, XdrType[Any]]]) -> Struct:
    """A struct type that decodes to ``cls``."""
    return Struct(fields, cls, cls.__name__)


def _inherit_docstrings() -> None:
    # The codecs override encode and decode without restating them; help()
    # should show the contract all the same.
    pending = list(XdrType.__subclasses__())
    while pending:
        kind = pending.pop()
        pending += kind.__subclasses__()
        for name in ("encode", "decode", "decode_reply", "pack"):
            function = kind.__dict__.get(name)
            if function is not None and not function.__doc__:
                function.__doc__ = getattr(XdrType, name).__doc__


_inherit_docstrings()
