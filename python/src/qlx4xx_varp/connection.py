"""Connections to a probe: connect, look up, call, serve.

One thread at a time may use the library (its connection calls, calls and
channel share one send buffer and one receive state); the package does not
lock for you.
"""
from __future__ import annotations

import ctypes
import os
from typing import Any, Callable, Dict, List, Mapping, Optional, Sequence, Union

from . import _messages, _native, _replies, _serving
from ._xdr_types import (ResultSpec, Sequence_, Value, XdrError, XdrType, encode_arguments,
                         result_type)
from .channel import Channel
from .errors import (REPLY_TOO_LARGE, CaptureError, ConnectError, FirmwareVersionError, QlxError,
                     RpcError)

DEFAULT_MAIN = "qlx770.out"
CAPTURE_VARIABLE = "BRQ_CAPTURE"

_first_connect_done = False
_capture_requested: Optional[str] = None


def library() -> _native.Library:
    """The loaded library (loaded on first use), with its lines routed into logging."""
    loaded = _native.loaded_library()
    if loaded is not None:
        return loaded
    loaded = _native.library()
    _messages.install(loaded)
    return loaded


def device_emulator_name(device: int) -> str:
    """The emulator name the library gives device number ``device``."""
    return "\\\\.\\QLX770" + str(int(device))


def capture_to(path: Union[str, "os.PathLike[str]"]) -> None:
    """Captures this process's traffic into the pcapng file ``path``.

    The library reads the file name (``BRQ_CAPTURE``) once, at the first
    connect of the process, so this must come before it; afterwards it
    raises :class:`CaptureError`. A file the library then refuses makes
    that connect raise :class:`CaptureError` too.
    """
    global _capture_requested
    text = os.fspath(path)
    directory = os.path.dirname(os.path.abspath(text))
    if not os.path.isdir(directory):
        raise CaptureError(f"cannot capture into {text}: no directory {directory}")
    if _first_connect_done:
        raise CaptureError(f"cannot capture into {text}: this process has connected already, and "
                           "the library chooses its capture file at the first connect only")
    os.environ[CAPTURE_VARIABLE] = text
    _capture_requested = text


class Interface:
    """A record addressed to one object: of the probe (``interface``) or of
    this host (``local_interface``)."""

    def __init__(self, name: str, record: _native.EmuConnection) -> None:
        self.name = name
        self.record = record
        self.pointer = ctypes.pointer(record)
        self.reference = ctypes.byref(record)

    @property
    def id(self) -> int:
        """The object's id."""
        return int(self.record.id)

    def __repr__(self) -> str:
        return f"Interface({self.name!r}, id={self.id})"


class Connection:
    """An open connection to a probe; see :func:`connect`."""

    def __init__(self, library: _native.Library, record: _native.EmuConnection,
                 emulator: str, main: str) -> None:
        self._library = library
        self._record = record
        self._pointer = ctypes.pointer(record)
        self.emulator = emulator
        self.main = main
        self._closed = False
        self._interfaces: Dict[str, Interface] = {}
        self._channel: Optional[Channel] = None
        self._kept: List[Any] = []
        self._raw = library.fast.get("qlx_call_raw")
        self._reply_length = ctypes.c_uint32(0)
        self._reply_length_reference = ctypes.byref(self._reply_length)
        self._call_mark = 0

    # ---- life

    @property
    def closed(self) -> bool:
        """True once :meth:`disconnect` ran."""
        return self._closed

    def disconnect(self) -> None:
        """Drops this connection's reference to the service (closing it at
        the last one). A second call does nothing."""
        if self._closed:
            return
        self._closed = True
        self._library.functions["EMU_disconnect"](self._pointer)

    close = disconnect

    def __enter__(self) -> "Connection":
        return self

    def __exit__(self, *exception: object) -> None:
        self.disconnect()

    def __repr__(self) -> str:
        state = "closed" if self._closed else "open"
        return f"<Connection {self.emulator!r} {self.main!r} {state}>"

    def _keep(self, item: Any) -> None:
        self._kept.append(item)

    def _lines_since_call(self) -> List[str]:
        return _messages.lines_since(self._call_mark)

    def _require_open(self) -> None:
        if self._closed:
            raise QlxError(f"the connection to {self.emulator} is closed")

    # ---- looking things up

    @property
    def record(self) -> _native.EmuConnection:
        """The library's connection record (for ctypes code of your own)."""
        return self._record

    def interface(self, name: str) -> Interface:
        """The probe's object of that name; QlxError when it has none."""
        found = self._interfaces.get(name)
        if found is not None:
            return found
        self._require_open()
        mark = _messages.mark()
        record = self._library.functions["EMU_load_interface"](name.encode("utf-8"),
                                                                self._pointer, 0)
        if record.id == _native.NOT_CONNECTED_ID:
            lines = _messages.lines_since(mark)
            if any("not exported by" in line for line in lines) or not lines:
                raise QlxError(f"the probe on {self.emulator} has no interface {name!r}", lines)
            raise QlxError(f"the lookup of interface {name!r} on {self.emulator} failed", lines)
        found = Interface(name, record)
        self._interfaces[name] = found
        return found

    def local_interface(self, name: str) -> Interface:
        """A host object of that name registered in this process (see :meth:`serve`)."""
        self._require_open()
        record = self._library.functions["EMU_local_interface"](name.encode("utf-8"), self._pointer)
        if record.id == _native.NOT_CONNECTED_ID:
            raise QlxError(f"no host object {name!r} is registered in this process")
        return Interface(name, record)

    @property
    def firmware_version(self) -> str:
        """The probe's ``firmware_version`` property."""
        return self.property("firmware_version")

    @property
    def vexa_id(self) -> int:
        """The id of the real-time data channel (``EMU_getVEXAid``)."""
        return int(self._library.functions["EMU_getVEXAid"]())

    @property
    def channel(self) -> Channel:
        """The connection's data channel; from the first use on, the probe's
        channel messages are kept for it (when the library can hand them over)."""
        if self._channel is None:
            self._channel = Channel(self)
            if self._library.has("qlx_set_channel_receiver") and not self._closed:
                self._channel.start_receiving()
        return self._channel

    # ---- calls

    def _target(self, target: Union[str, Interface, int]) -> Interface:
        if isinstance(target, Interface):
            return target
        if isinstance(target, str):
            return self.interface(target)
        if isinstance(target, int) and 0 <= target <= 0xFFFE:
            record = _native.EmuConnection(target, self._record.pid, self._record.sid,
                                           self._record.handle)
            return Interface(str(target), record)
        raise TypeError(f"an object is a name, an Interface or an id, not {target!r}")

    def call(self, object: Union[str, Interface, int], method: int, *args: Any,
             returns: ResultSpec = None, reply: bool = True) -> Any:
        """Calls ``method`` of a probe object and answers its decoded result.

        ``object`` is a name (looked up once and kept), an Interface or an
        object id. Arguments are XDR values (``xdr.u32(5)``) or plain bool,
        int, str and bytes. ``returns`` is an XDR type, a sequence of them
        (the result is then a tuple) or None (a reply with no results).
        ``reply=False`` sends the call without waiting for any reply.
        Raises :class:`RpcError` for a status other than 0, and for a reply
        that does not decode (status 6, as ``clnt_call`` answers it).
        """
        # The path of every call: one foreign call, and as little Python
        # around it as the checks allow.
        if type(object) is Interface:
            target = object
        else:
            found = self._interfaces.get(object) if type(object) is str else None
            target = found if found is not None else self._target(object)
        if len(args) == 1 and type(args[0]) is Value:
            data = args[0].type.pack(args[0].value)
        else:
            data = encode_arguments(args) if args else b""
        kind = returns if isinstance(returns, XdrType) else result_type(returns)
        raw = self._raw
        if raw is None:
            return self._call_classic(target, method, data, kind, reply)
        self._call_mark = _messages.counter.lines
        if not reply:
            status = raw(target.reference, method, data, len(data), None, 0, None)
            if status:
                raise RpcError(status, target.name, method, self._lines_since_call())
            return None
        buffer = _replies.holder.current
        status = raw(target.reference, method, data, len(data), buffer, _replies.CAPACITY,
                     self._reply_length_reference)
        if status:
            raise self._call_error(status, target, method)
        try:
            return kind.decode_reply(buffer, self._reply_length.value)
        except XdrError as error:
            # As the library's clnt_call answers a result routine that fails.
            raise RpcError(6, target.name, method, self._lines_since_call(), str(error)) from error

    def _call_error(self, status: int, target: Interface, method: int) -> RpcError:
        detail = None
        if status == REPLY_TOO_LARGE:
            detail = f"the reply needs {self._reply_length.value} bytes"
        return RpcError(status, target.name, method, self._lines_since_call(), detail)

    def method(self, object: Union[str, Interface, int], method: int, *,
               args: Sequence[XdrType[Any]] = (), returns: ResultSpec = None) -> "RemoteMethod":
        """A remote method bound once, to be called many times with plain values::

            echo = connection.method("echo", 0, args=[xdr.u32], returns=xdr.u32)
            assert echo(5) == 5

        The object is looked up and the types are chosen here, so a call does
        only the encoding, the one foreign call and the decoding.
        """
        return RemoteMethod(self, self._target(object), method, args, returns)

    def call_raw(self, object: Union[str, Interface, int], method: int, arguments: bytes = b"",
                 reply: bool = True) -> Optional[bytes]:
        """Calls with arguments already XDR-encoded; the reply's bytes (None when
        ``reply`` is False)."""
        target = self._target(object)
        raw = self._raw
        if raw is None:
            result: Optional[bytes] = self._call_classic(target, method, arguments, None, reply)
            return result
        self._call_mark = _messages.counter.lines
        if not reply:
            status = raw(target.reference, method, arguments, len(arguments), None, 0, None)
            if status:
                raise RpcError(status, target.name, method, self._lines_since_call())
            return None
        buffer = _replies.holder.current
        status = raw(target.reference, method, arguments, len(arguments), buffer,
                     _replies.CAPACITY, self._reply_length_reference)
        if status:
            raise self._call_error(status, target, method)
        return ctypes.string_at(buffer, self._reply_length.value)

    def _call_classic(self, target: Interface, method: int, data: bytes,
                      kind: Optional[XdrType[Any]], reply: bool) -> Any:
        # A library without the raw call: clnt_call with routines of our own
        # that copy the bytes in and out (three foreign calls and two
        # callbacks where the raw call needs one).
        functions = self._library.functions
        decoded: List[Any] = []
        failure: List[BaseException] = []

        def encode(stream: Any, unused: Any) -> int:
            return int(functions["xdrmem_putbytes"](stream, data, len(data))) if data else 1

        def decode(stream: Any, unused: Any) -> int:
            try:
                left = max(int(stream.contents.remaining), 0)
                reply_bytes = ctypes.string_at(stream.contents.cursor, left) if left else b""
                if kind is None:
                    decoded.append(reply_bytes)
                else:
                    decoded.append(kind.decode(reply_bytes, 0)[0])
                return 1
            except BaseException as error:  # noqa: B902 - nothing may escape into C
                failure.append(error)
                return 0

        encoder = _native.XdrProc(encode)
        decoder = _native.XdrProc(decode) if reply else None
        self._call_mark = _messages.mark()
        status = functions["clnt_call"](target.pointer, method,
                                        ctypes.cast(encoder, ctypes.c_void_p), b"\0",
                                        ctypes.cast(decoder, ctypes.c_void_p) if decoder else None,
                                        b"\0", 25)
        if status:
            raise RpcError(status, target.name, method, self._lines_since_call(),
                           str(failure[0]) if failure else None)
        return decoded[0] if decoded else None

    # ---- serving

    def serve(self, name: str, handler: Union[Callable[..., Any], Mapping[int, Any]], *,
              args: Sequence[XdrType[Any]] = (), returns: ResultSpec = None,
              reply: bool = True) -> _serving.Service:
        """Registers a host object that the probe can call.

        ``handler`` is a function serving method 0 (its arguments decoded by
        ``args``, its result encoded by ``returns``), or a mapping of
        method numbers to :class:`Method`. An exception in a handler is
        logged with its traceback and answered with an error status (4,
        "Cannot encode result"); it never reaches the library.
        Registrations last for the life of the process.
        """
        self._require_open()
        return _serving.register(self._record, name, handler, args, returns, reply)

    def serve_pending(self, timeout: float = 0.0) -> int:
        """Serves what the probe has queued (its calls to host objects, and
        channel messages) without a call of the host's own: waits up to
        ``timeout`` seconds for a first message; answers how many calls
        were served."""
        self._require_open()
        function = self._library.functions.get("qlx_serve_pending")
        if function is None:
            raise QlxError("this library cannot serve without a call (qlx_serve_pending is "
                           "missing)")
        self._call_mark = _messages.mark()
        served = int(function(self._pointer, max(0, int(timeout * 1000))))
        if served < 0:
            raise QlxError(f"serving the probe's calls on {self.emulator} failed",
                           self._lines_since_call())
        return served


    # Last in the class: from here on, "property" in its body is this method.
    def property(self, name: str = "firmware_version") -> str:
        """A property of the probe; the only one is ``firmware_version``."""
        self._require_open()
        value = ctypes.create_string_buffer(128)
        mark = _messages.mark()
        result = self._library.functions["EMU_get_property"](name.encode("utf-8"), value,
                                                              self._pointer)
        if result != 0:
            raise QlxError(f"property {name!r} of {self.emulator}: result {result}",
                           _messages.lines_since(mark))
        return value.value.decode("utf-8", "replace")

class RemoteMethod:
    """One method of a probe object with its argument and result types
    fixed (see :meth:`Connection.method`); call it with plain values."""

    __slots__ = ("connection", "target", "number", "_pack", "_decode", "_raw", "_length",
                 "_length_reference", "_reference")

    def __init__(self, connection: Connection, target: Interface, number: int,
                 args: Sequence[XdrType[Any]], returns: ResultSpec) -> None:
        self.connection = connection
        self.target = target
        self.number = number
        types = list(args)
        if len(types) == 1:
            self._pack: Callable[..., bytes] = types[0].pack
        else:
            sequence = Sequence_(types)
            self._pack = lambda *values: sequence.pack(values)
        self._decode = result_type(returns).decode_reply
        raw = connection._raw
        if raw is None:
            raise QlxError("a bound method needs the library's raw call (qlx_call_raw)")
        self._raw = raw
        self._length = ctypes.c_uint32(0)
        self._length_reference = ctypes.byref(self._length)
        self._reference = target.reference

    def __call__(self, *values: Any) -> Any:
        """Calls the method with these argument values; its decoded result."""
        data = self._pack(*values)
        mark = _messages.counter.lines
        buffer = _replies.holder.current
        status = self._raw(self._reference, self.number, data, len(data), buffer,
                           _replies.CAPACITY, self._length_reference)
        if status:
            raise RpcError(status, self.target.name, self.number, _messages.lines_since(mark))
        try:
            return self._decode(buffer, self._length.value)
        except XdrError as error:
            raise RpcError(6, self.target.name, self.number, _messages.lines_since(mark),
                           str(error)) from error

    def __repr__(self) -> str:
        return f"<RemoteMethod {self.target.name} method {self.number}>"


def connect(device: Optional[int] = None, *, emulator: Optional[str] = None,
            main: str = DEFAULT_MAIN) -> Connection:
    """Connects a probe by device number or by emulator name and main name.

    ``connect(0)`` is the probe ``\\\\.\\QLX7700`` with ``qlx770.out``, as
    ``EMU_connect(0)`` would connect it. Use the connection as a context
    manager to disconnect at the end. Raises :class:`ConnectError` (with
    the library's code) or :class:`FirmwareVersionError`.
    """
    global _first_connect_done
    if (device is None) == (emulator is None):
        raise TypeError("connect takes a device number or an emulator name")
    name = device_emulator_name(device) if device is not None else str(emulator)
    loaded = library()
    record = _native.EmuConnection()
    with _messages.collecting() as lines:
        code = int(loaded.functions["EMU_connect_named_ex"](name.encode("utf-8"),
                                                            main.encode("utf-8"),
                                                            ctypes.byref(record)))
    _first_connect_done = True
    if code != 0:
        kind = FirmwareVersionError if code == _native.EMU_ERR_FIRMWARE_VERSION else ConnectError
        what = "the probe's firmware is older than the library accepts" \
            if kind is FirmwareVersionError else "the connect failed"
        raise kind(f"connect to {name} with main name {main}: {what} (code {code})",
                   code, name, main, lines)
    connection = Connection(loaded, record, name, main)
    capture_failure = [line for line in lines if CAPTURE_VARIABLE + ": " in line]
    if _capture_requested is not None and capture_failure:
        connection.disconnect()
        raise CaptureError(f"the library does not capture into {_capture_requested}", capture_failure)
    return connection
