"""The simulated probe's control and inspection API (``qsim_*`` of
``qlx770_io``): faults, records of calls, messages and events, queued
messages, target memory.

The simulated probe is an adapter library; the control API reaches the very
instance the library loaded. :func:`simulated_probe` loads it by its full
path and keeps it loaded, so its state outlives the library's disconnects
(the library then uses that module for its connects).
"""
from __future__ import annotations

import ctypes
import enum
import os
import sys
from ctypes import Structure, c_char, c_int32, c_uint32
from typing import Any, List, NamedTuple, Optional, Tuple, Union

from . import _native
from .errors import QlxError

ADAPTER_VARIABLE = "QLX4XX_VARP_SIM_LIBRARY"


class FaultKind(enum.IntEnum):
    """What a fault does (``qsim_fault_kind``)."""

    ENTRY = 1
    HANDSHAKE_SIZE = 2
    UNPLUG = 3
    FLOOD = 4
    REPLY_SHORT = 5
    REPLY_DIRECTION = 6
    REPLY_STATUS = 7
    REPLY_SEQUENCE = 8
    OVERSIZE = 9
    CALL_BEFORE_REPLY = 10


class Entry(enum.IntEnum):
    """The entry points and loader functions the probe counts (``qsim_entry``)."""

    BRQ_Get_Version = 0
    BRQ_Get_Status = 1
    BRQ_IO_Create = 2
    BRQ_IO_Open = 3
    BRQ_IO_Close = 4
    BRQ_IO_Send = 5
    BRQ_IO_Send_V2 = 6
    BRQ_IO_Receive_Ready = 7
    BRQ_IO_Receive = 8
    BRQ_IO_Local_Id = 9
    BRQ_IO_Get_State = 10
    BRQ_Get_Error = 11
    BRQ_IO_Get_Feature_Array = 12
    BRQ_IO_Load_Application = 13
    BRQ_IO_Get_Firmware_Version = 14
    LOADER_CONNECT = 15
    LOADER_WRITE = 16
    LOADER_READ = 17
    LOADER_FILL = 18
    LOADER_START = 19
    LOADER_CLOSE = 20


class EventKind(enum.IntEnum):
    """What the simulated firmware did (``qsim_event_kind``)."""

    HANDSHAKE = 1
    REFUSED = 2
    MALFORMED = 3
    CALL = 4
    HOST_CALL = 5
    HOST_REPLY = 6
    STRAY_REPLY = 7
    SEQUENCE_MISMATCH = 8
    CHANNEL_DATA = 9
    CHANNEL_FLOW = 10
    CHANNEL_RESET = 11
    UNROUTED = 12
    LOADER = 13


class _Fault(Structure):
    _fields_ = [("kind", c_int32), ("connection", c_uint32), ("entry", c_int32),
                ("nth", c_uint32), ("value", c_uint32), ("code", c_int32), ("sticky", c_int32),
                ("text", c_char * 160)]


class _ConnectionInfo(Structure):
    _fields_ = [("handle", c_uint32), ("ordinal", c_uint32), ("client_id", c_uint32),
                ("local_id", c_uint32), ("probe_port", c_uint32), ("state", c_int32),
                ("handshakes", c_int32), ("flow_on", c_int32), ("queued", c_uint32),
                ("refused", c_uint32), ("pending_calls", c_uint32), ("control_word", c_uint32),
                ("start_entry", c_uint32), ("location", c_char * 128),
                ("adapter_name", c_char * 64), ("image_path", c_char * 512),
                ("version", c_char * 128)]


class _CallRecord(Structure):
    _fields_ = [("entry", c_int32), ("connection", c_uint32), ("result", c_int32),
                ("arguments", c_char * 600)]


class _MessageInfo(Structure):
    _fields_ = [("connection", c_uint32), ("peer", c_uint32), ("type", c_uint32),
                ("length", c_uint32), ("result", c_int32)]


class _Event(Structure):
    _fields_ = [("kind", c_int32), ("connection", c_uint32), ("value", c_uint32),
                ("words", c_uint32 * 3), ("text", c_char * 200)]


class ConnectionInfo(NamedTuple):
    """The probe's view of one of its connections (``qsim_get_connection``)."""

    handle: int
    ordinal: int
    client_id: int
    local_id: int
    probe_port: int
    state: int
    handshakes: int
    flow_on: bool
    queued: int
    refused: int
    pending_calls: int
    control_word: int
    start_entry: int
    location: str
    adapter_name: str
    image_path: str
    version: str


class CallRecord(NamedTuple):
    """One entry-point call the probe recorded."""

    entry: Entry
    connection: int
    result: int
    arguments: str


class Message(NamedTuple):
    """A message the host sent, or one a receive handed to it."""

    connection: int
    peer: int
    type: int
    result: int
    data: bytes


class Event(NamedTuple):
    """Something the simulated firmware did."""

    kind: EventKind
    connection: int
    value: int
    words: Tuple[int, ...]
    text: str


class Fault:
    """A fault set on the probe: how often it fired, and its removal."""

    def __init__(self, probe: "SimulatedProbe", id: int) -> None:
        self._probe = probe
        self.id = id

    @property
    def fired(self) -> int:
        """How many times the fault fired so far."""
        return int(self._probe._lib.qsim_fault_fired(self.id))

    def clear(self) -> None:
        """Removes the fault."""
        self._probe._lib.qsim_clear_fault(self.id)


def _text(raw: bytes) -> str:
    return raw.decode("utf-8", "replace")


def _adapter_file_name() -> str:
    return "qlx770_io.dll" if sys.platform == "win32" else "qlx770_io.so"


def adapter_candidates(library_directory: str = "") -> List[str]:
    """Where the simulated probe is looked for: ``QLX4XX_VARP_SIM_LIBRARY``,
    beside the library, the package's copy."""
    named = os.environ.get(ADAPTER_VARIABLE)
    if named:
        return [named]
    places = []
    if library_directory:
        places.append(os.path.join(library_directory, _adapter_file_name()))
    places.append(os.path.join(_native.PACKAGE_LIBRARY_DIRECTORY, _adapter_file_name()))
    return places


class SimulatedProbe:
    """The control API of the simulated probe ``qlx770_io``.

    ``h`` arguments name one of the probe's connections by its handle; 0 is
    the newest.
    """

    def __init__(self, lib: ctypes.CDLL, path: str) -> None:
        self._lib = lib
        self.path = path
        self.directory = os.path.dirname(path)
        for name, result in (("qsim_connection_count", c_uint32), ("qsim_connection_handle", c_uint32),
                             ("qsim_entry_calls", c_uint32), ("qsim_call_count", c_uint32),
                             ("qsim_sent_count", c_uint32), ("qsim_received_count", c_uint32),
                             ("qsim_event_count", c_uint32), ("qsim_event_kind_count", c_uint32)):
            getattr(lib, name).restype = result

    # ---- faults

    def set_fault(self, kind: FaultKind, *, nth: int = 1, value: int = 0, code: int = 0,
                  sticky: bool = False, text: str = "", entry: Optional[Entry] = None,
                  connection: int = 0) -> Fault:
        """Sets a fault (see docs/simulator.md for what each kind does)."""
        fault = _Fault(int(kind), connection, int(entry) if entry is not None else 0, nth,
                       value & 0xFFFFFFFF, code, 1 if sticky else 0, text.encode("utf-8")[:159])
        id = int(self._lib.qsim_set_fault(ctypes.byref(fault)))
        if id <= 0:
            raise QlxError(f"the simulated probe refused the fault {kind.name} (answer {id})")
        return Fault(self, id)

    def clear_faults(self) -> None:
        """Removes every fault."""
        self._lib.qsim_clear_fault(0)

    # ---- state

    def reset(self) -> None:
        """Closes every connection of the probe and forgets records, faults
        and counts. Only between connections: the library's open services
        would lose their probe."""
        self._lib.qsim_reset()

    def connection_count(self) -> int:
        """How many connections are open on the probe."""
        return int(self._lib.qsim_connection_count())

    def connection_handle(self, index: int) -> int:
        """The handle of the index-th open connection, oldest first (0 when none)."""
        return int(self._lib.qsim_connection_handle(index))

    def connection_info(self, h: int = 0) -> ConnectionInfo:
        """The probe's view of connection ``h``."""
        info = _ConnectionInfo()
        result = int(self._lib.qsim_get_connection(h, ctypes.byref(info)))
        if result != 0:
            raise QlxError(f"no connection {h:#x} on the simulated probe (answer {result})")
        return ConnectionInfo(info.handle, info.ordinal, info.client_id, info.local_id,
                              info.probe_port, info.state, info.handshakes, bool(info.flow_on),
                              info.queued, info.refused, info.pending_calls, info.control_word,
                              info.start_entry, _text(info.location), _text(info.adapter_name),
                              _text(info.image_path), _text(info.version))

    def set_image_override(self, path: Optional[str]) -> None:
        """Every later image load reads ``path`` instead (None: off)."""
        self._lib.qsim_set_image_override(path.encode("utf-8") if path else None)

    def set_recording(self, on: bool) -> None:
        """Keep records of calls, messages and events (the default) or only count."""
        self._lib.qsim_set_recording(1 if on else 0)

    # ---- records

    def entry_calls(self, entry: Entry) -> int:
        """Calls made to an entry point since load or reset."""
        return int(self._lib.qsim_entry_calls(int(entry)))

    def call_count(self) -> int:
        """Entry-point calls recorded so far."""
        return int(self._lib.qsim_call_count())

    def calls(self, start: int = 0) -> List[CallRecord]:
        """The recorded entry-point calls from index ``start`` on."""
        records = []
        record = _CallRecord()
        for index in range(start, self.call_count()):
            if self._lib.qsim_get_call(index, ctypes.byref(record)) == 0:
                records.append(CallRecord(Entry(record.entry), record.connection, record.result,
                                          _text(record.arguments)))
        return records

    def _messages(self, count: int, fetch: Any, start: int) -> List[Message]:
        messages = []
        info = _MessageInfo()
        buffer = ctypes.create_string_buffer(65600)
        for index in range(start, count):
            if fetch(index, ctypes.byref(info), buffer, len(buffer)) == 0:
                messages.append(Message(info.connection, info.peer, info.type, info.result,
                                        buffer.raw[:min(info.length, len(buffer))]))
        return messages

    def sent_count(self) -> int:
        """Messages the host sent so far."""
        return int(self._lib.qsim_sent_count())

    def sent_messages(self, start: int = 0) -> List[Message]:
        """The messages the host sent, from index ``start`` on (client id included)."""
        return self._messages(self.sent_count(), self._lib.qsim_sent_message, start)

    def received_count(self) -> int:
        """Messages receives handed to the host so far."""
        return int(self._lib.qsim_received_count())

    def received_messages(self, start: int = 0) -> List[Message]:
        """The messages handed to the host, from index ``start`` on."""
        return self._messages(self.received_count(), self._lib.qsim_received_message, start)

    def queue_message(self, type: int, data: bytes, h: int = 0) -> None:
        """Queues a message for the host at the back of connection ``h``'s queue."""
        result = int(self._lib.qsim_queue_message(h, type, data, len(data)))
        if result != 0:
            raise QlxError(f"the simulated probe did not queue the message (answer {result})")

    def clear_queue(self, h: int = 0) -> int:
        """Drops what connection ``h`` has queued for the host; how many."""
        return int(self._lib.qsim_clear_queue(h))

    def event_count(self, kind: Optional[EventKind] = None) -> int:
        """Events recorded so far (of one kind when given)."""
        if kind is None:
            return int(self._lib.qsim_event_count())
        return int(self._lib.qsim_event_kind_count(int(kind)))

    def events(self, start: int = 0, kind: Optional[EventKind] = None) -> List[Event]:
        """The recorded events from index ``start`` on (of one kind when given)."""
        events = []
        event = _Event()
        for index in range(start, self.event_count()):
            if self._lib.qsim_get_event(index, ctypes.byref(event)) != 0:
                continue
            if kind is not None and event.kind != int(kind):
                continue
            events.append(Event(EventKind(event.kind), event.connection, event.value,
                                tuple(event.words), _text(event.text)))
        return events

    # ---- target memory

    def read_memory(self, address: int, length: int, h: int = 0) -> bytes:
        """Bytes of connection ``h``'s simulated target memory."""
        buffer = ctypes.create_string_buffer(length)
        result = int(self._lib.qsim_read_memory(h, address, buffer, length))
        if result != 0:
            raise QlxError(f"cannot read {length} bytes at {address:#x} of the simulated target "
                           f"(answer {result})")
        return buffer.raw

    def write_memory(self, address: int, data: Union[bytes, bytearray], h: int = 0) -> None:
        """Writes bytes into connection ``h``'s simulated target memory."""
        result = int(self._lib.qsim_write_memory(h, address, bytes(data), len(data)))
        if result != 0:
            raise QlxError(f"cannot write {len(data)} bytes at {address:#x} of the simulated target "
                           f"(answer {result})")


_probe: Optional[SimulatedProbe] = None


def simulated_probe() -> SimulatedProbe:
    """The simulated probe, loaded by its full path and kept loaded.

    Looked for in ``QLX4XX_VARP_SIM_LIBRARY``, then beside the library, then
    in the package; its images must lie beside the library.
    """
    global _probe
    if _probe is not None:
        return _probe
    from .connection import library
    loaded = library()
    tried = []
    for path in adapter_candidates(loaded.directory):
        if not os.path.isfile(path):
            tried.append((path, "no such file"))
            continue
        try:
            handle = ctypes.CDLL(os.path.abspath(path))
        except OSError as error:
            tried.append((path, str(error)))
            continue
        _probe = SimulatedProbe(handle, os.path.abspath(path))
        return _probe
    raise QlxError("cannot load the simulated probe; tried:" +
                   "".join(f"\n  {path}: {reason}" for path, reason in tried))
