"""Host objects written in Python, served to the probe.

The library's registry has no way to take an object back, and it calls
the registered routines for as long as the process lives: every ctypes
object of a registration is therefore kept here for good.

Each method gets three C callbacks: the argument routine takes the whole
rest of the message and decodes it in Python, keyed by the address of the
argument area the library gave (every served call has one of its own, so
nested calls do not mix); the handler runs the Python function; the result
routine writes the bytes the handler encoded. A Python exception never
crosses into C: it is logged with its traceback and the probe gets the
library's error reply.
"""
from __future__ import annotations

import ctypes
import logging
import traceback
from typing import Any, Callable, Dict, List, Mapping, Optional, Sequence, Union

from . import _native, _replies
from ._xdr_types import ResultSpec, Sequence_, XdrType, result_type
from .errors import QlxError

logger = logging.getLogger("qlx4xx_varp")

# Room the library sets aside for a method's arguments; only its address is used.
_ARGUMENT_AREA = 8

_kept: List[Any] = []


class Method:
    """One method of a served object: the Python function, the XDR types
    of its arguments and of its result, and whether it replies."""

    def __init__(self, handler: Callable[..., Any], args: Sequence[XdrType[Any]] = (),
                 returns: ResultSpec = None, reply: bool = True) -> None:
        self.handler = handler
        self.args = Sequence_(list(args))
        self.returns = result_type(returns)
        self.reply = reply


class Service:
    """A host object registered with the library; the probe calls it by
    ``id`` (what ``Connection.local_interface(name)`` finds)."""

    def __init__(self, name: str, methods: Dict[int, Method]) -> None:
        self.name = name
        self.methods = methods
        self.id = 0xFFFF
        #: Calls served so far, and how many of them failed in Python.
        self.calls = 0
        self.failures = 0
        self._arguments: Dict[int, Any] = {}
        self._results: List[bytes] = []

    # ---- the C callbacks of one method

    def _decode(self, method: Method, number: int, stream_pointer: Any, area: Optional[int]) -> int:
        try:
            stream = stream_pointer.contents
            key = int(area or 0)
            if stream.op == _native.XDR_OP_FREE:
                self._arguments.pop(key, None)
                return 1
            if stream.op != _native.XDR_OP_DECODE:
                return 0
            left = max(int(stream.remaining), 0)
            data = ctypes.string_at(stream.cursor, left) if left else b""
            values, used = method.args.decode(data, 0)
            stream.cursor = (stream.cursor or 0) + used
            stream.remaining = left - used
            self._arguments[key] = values
            return 1
        except BaseException:  # noqa: B902 - nothing may escape into C
            self._log_failure(number, "its arguments did not decode")
            return 0

    def _handle(self, method: Method, number: int, caller: Any, area: Optional[int]) -> Optional[int]:
        try:
            self.calls += 1
            values = self._arguments.get(int(area or 0), ())
            with _replies.own_buffer():
                result = method.handler(*values)
            if not method.reply:
                return None
            encoded = method.returns.pack(result)
            self._results.append(encoded)
            return ctypes.addressof(_RESULT_TOKEN)
        except BaseException:  # noqa: B902 - nothing may escape into C
            self.failures += 1
            self._log_failure(number, "the probe gets an error reply" if method.reply
                              else "the method sends no reply")
            return None

    def _encode(self, stream_pointer: Any, result: Optional[int]) -> int:
        try:
            data = self._results.pop()
            library = _native.library()
            return int(library.functions["xdrmem_putbytes"](stream_pointer, data, len(data)))
        except BaseException:  # noqa: B902 - nothing may escape into C
            logger.error("result of %s could not be written:\n%s", self.name, traceback.format_exc())
            return 0

    def _log_failure(self, number: int, outcome: str) -> None:
        logger.error("host object %s method %d raised; %s:\n%s", self.name, number, outcome,
                     traceback.format_exc().rstrip("\n"))


_RESULT_TOKEN = ctypes.c_uint32(0)


def _methods_of(handler: Union[Callable[..., Any], Mapping[int, Any]],
                args: Sequence[XdrType[Any]], returns: ResultSpec, reply: bool) -> Dict[int, Method]:
    if isinstance(handler, Mapping):
        methods: Dict[int, Method] = {}
        for number, entry in handler.items():
            if not isinstance(number, int) or not 0 <= number <= 255:
                raise ValueError(f"method numbers are 0..255, not {number!r}")
            methods[number] = entry if isinstance(entry, Method) else Method(entry)
        if not methods:
            raise ValueError("a served object needs at least one method")
        return methods
    if not callable(handler):
        raise TypeError("handler is a function or a mapping of method numbers to Method")
    return {0: Method(handler, args, returns, reply)}


# The most methods a table can have: the method travels in one byte.
_TABLE_CAPACITY = 256

# name -> (table, its callbacks, the name's bytes, the descriptor), for good.
_registrations: Dict[str, Any] = {}


def _fill(table: Any, service: Service) -> List[Any]:
    callbacks: List[Any] = []
    for number in range(_TABLE_CAPACITY):
        table.entries[number] = _native.ProcedureEntry()
    count = max(service.methods) + 1
    methods = dict(service.methods)
    for number in range(count):
        if number not in methods:
            # A method missing between others still answers: an error
            # reply, where no entry would leave the probe waiting.
            methods[number] = Method(_no_such_method(service.name, number))
    for number, method in methods.items():
        decode = _native.XdrProc(
            lambda stream, area, m=method, n=number: service._decode(m, n, stream, area))
        handle = _native.ProcedureHandler(
            lambda caller, area, m=method, n=number: service._handle(m, n, caller, area))
        encode = _native.XdrProc(lambda stream, result: service._encode(stream, result)) \
            if method.reply else _native.XdrProc(0)
        entry = table.entries[number]
        entry.handler = handle
        entry.decode_args = decode
        entry.args_size = _ARGUMENT_AREA
        entry.encode_result = encode
        entry.result_size = 4
        callbacks += [decode, handle, encode]
    table.count = count
    return callbacks


def _no_such_method(name: str, number: int) -> Callable[..., Any]:
    def refuse(*arguments: Any) -> Any:
        raise LookupError(f"host object {name} has no method {number}")
    return refuse


def register(connection_record: Any, name: str, handler: Union[Callable[..., Any], Mapping[int, Any]],
             args: Sequence[XdrType[Any]], returns: ResultSpec, reply: bool) -> Service:
    """Registers a host object of that name and answers its Service.

    A name served before in this process keeps its object id and slot: its
    methods are replaced in place, since the library cannot take a slot back.
    """
    library = _native.library()
    service = Service(name, _methods_of(handler, args, returns, reply))
    known = _registrations.get(name)
    if known is not None:
        table, _, name_bytes, descriptor, old = known
        callbacks = _fill(table, service)
        service.id = old.id
        # The old callbacks stay referenced: a call of the old methods may
        # still be on the stack.
        _kept.append(known)
        _registrations[name] = (table, callbacks, name_bytes, descriptor, service)
        return service
    table = _native.procedure_table_type(_TABLE_CAPACITY)()
    callbacks = _fill(table, service)
    name_bytes = ctypes.create_string_buffer(name.encode("utf-8"))
    descriptor = _native.ServiceDescriptor(ctypes.cast(ctypes.pointer(table), ctypes.c_void_p),
                                           ctypes.cast(name_bytes, ctypes.c_char_p), 0)
    if library.functions["svc_register"](ctypes.byref(descriptor), 1) != 1:
        raise QlxError(f"cannot register host object {name!r}: the library's object table is "
                       "full (serve an existing name again to reuse its slot)")
    local = library.functions["EMU_local_interface"](name_bytes, ctypes.byref(connection_record))
    service.id = int(local.id)
    _registrations[name] = (table, callbacks, name_bytes, descriptor, service)
    return service
