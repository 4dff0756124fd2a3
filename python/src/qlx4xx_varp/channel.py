"""The real-time data channel of a connection.

The library has no thread: the probe's channel messages reach the host
only while a call waits for its reply or while :meth:`Channel.receive` (or
``Connection.serve_pending``) waits. Received messages go to the callback
given to :meth:`Channel.on_receive`, or, without one, into a queue that
:meth:`Channel.receive` and iteration take from.
"""
from __future__ import annotations

import collections
import ctypes
import logging
import sys
import traceback
from typing import TYPE_CHECKING, Any, Callable, Deque, Iterator, NamedTuple, Optional, Union

from . import _messages, _native, _replies
from .errors import QlxError

if TYPE_CHECKING:
    from .connection import Connection

logger = logging.getLogger("qlx4xx_varp")

BytesLike = Union[bytes, bytearray, memoryview]

#: The largest payload of one channel message (the header's 16-bit length field).
MAXIMUM_PAYLOAD = 65535


class ChannelMessage(NamedTuple):
    """One channel message from the probe: the three values of its header
    and its payload."""

    value1: int
    value2: int
    value3: int
    data: bytes


class Channel:
    """The data channel of one connection (``connection.channel``)."""

    def __init__(self, connection: "Connection") -> None:
        self._connection = connection
        self._library = connection._library
        self.id = int(self._library.functions["EMU_getVEXAid"]())
        # Undeclared arguments are converted fastest; a C long of 32 bits
        # (Windows) cannot take a value above 0x7FFFFFFF that way.
        fast = self._library.fast.get("vexa_send_data")
        self._send = fast if fast is not None and sys.platform != "win32" else \
            self._library.functions["vexa_send_data"]
        # The handle of the connection's service: after a disconnect the
        # library finds it among no open service and refuses the send.
        self._handle = ctypes.c_void_p(connection._record.handle)
        self._queue: Deque[ChannelMessage] = collections.deque()
        self._callback: Optional[Callable[[ChannelMessage], Any]] = None
        self._receiver: Optional[Any] = None
        self.maximum_queued = 100000
        self.dropped = 0

    # ---- sending

    def send(self, data: BytesLike, value1: int = 0, value2: int = 0, value3: int = 0) -> None:
        """Sends one data message (at most 65535 bytes) with the three header values.

        Bytes are handed to the library as they lie; a bytearray or a
        writable memoryview is not copied either.
        """
        if type(data) is bytes:
            pointer: Any = data
            length = len(data)
        else:
            pointer, length = self._pointer_of(data)
        if length > MAXIMUM_PAYLOAD:
            raise QlxError(f"channel send of {length} bytes: at most {MAXIMUM_PAYLOAD} fit a message")
        mark = _messages.counter.lines
        if self._send(self._handle, self.id, value1, value2, value3, length, pointer) != 1:
            raise QlxError(f"channel send of {length} bytes on {self._connection.emulator} failed",
                           _messages.lines_since(mark))

    @staticmethod
    def _pointer_of(data: BytesLike) -> Any:
        view = memoryview(data)
        length = view.nbytes
        if not view.readonly and view.contiguous:
            return ((ctypes.c_char * length).from_buffer(view) if length else None), length
        return view.tobytes(), length

    def flow_control(self, on: bool) -> None:
        """Switches the probe's flow of channel data on or off."""
        mark = _messages.counter.lines
        if self._library.functions["vexa_flow_control"](self._handle, self.id,
                                                        1 if on else 0) != 1:
            raise QlxError(f"channel flow control on {self._connection.emulator} failed",
                           _messages.lines_since(mark))

    def reset(self) -> None:
        """Sends a channel reset and drops what the probe had queued (the
        library's drain takes at most about 3 seconds); the local queue is
        emptied too."""
        self._library.functions["vexa_reset"](self._handle, self.id)
        self._queue.clear()

    def enable(self, setting: int = 1) -> None:
        """The library's ``vexa_enable_control`` (it keeps the setting and reads it nowhere)."""
        self._library.functions["vexa_enable_control"](setting)

    # ---- receiving

    def on_receive(self, callback: Optional[Callable[[ChannelMessage], Any]]) -> None:
        """Hands every message the probe sends to ``callback`` (None: back to the queue).

        The callback runs inside a library call (a wait for a reply or a
        serve), so it may call the library, sends and calls included.
        """
        self._callback = callback
        self._ensure_receiver()

    def _ensure_receiver(self) -> None:
        if self._receiver is not None:
            return
        function = self._library.functions.get("qlx_set_channel_receiver")
        if function is None:
            raise QlxError("this library cannot hand channel data to its host "
                           "(qlx_set_channel_receiver is missing); version "
                           f"{self._library.version_text or 'before 0.2'}")
        receiver = _native.ChannelReceiver(self._arrived)
        if function(ctypes.byref(self._connection._record), receiver, None) != 1:
            raise QlxError(f"cannot receive channel data on {self._connection.emulator}: "
                           "the connection is closed")
        self._receiver = receiver
        self._connection._keep(receiver)

    def _arrived(self, context: Any, value1: int, value2: int, value3: int,
                 data: Optional[int], length: int) -> None:
        try:
            payload = ctypes.string_at(data, length) if data and length else b""
            message = ChannelMessage(value1, value2, value3, payload)
            if self._callback is not None:
                with _replies.own_buffer():
                    self._callback(message)
            elif len(self._queue) < self.maximum_queued:
                self._queue.append(message)
            else:
                self.dropped += 1
        except BaseException:  # noqa: B902 - nothing may escape into C
            logger.error("channel receive callback raised:\n%s", traceback.format_exc().rstrip())

    def start_receiving(self) -> None:
        """Keeps the probe's channel messages from now on (otherwise the
        library drops those that arrive before the first receive)."""
        self._ensure_receiver()

    def receive(self, timeout: float = 0.1) -> Optional[ChannelMessage]:
        """The next message from the probe, waiting up to ``timeout`` seconds
        for one to arrive (serving the probe's calls meanwhile); None when
        nothing came."""
        self._ensure_receiver()
        if not self._queue:
            self._connection.serve_pending(timeout)
        return self._queue.popleft() if self._queue else None

    def pending(self) -> int:
        """How many received messages wait in the queue."""
        return len(self._queue)

    def messages(self, timeout: float = 0.1) -> Iterator[ChannelMessage]:
        """Yields the probe's messages until none arrives within ``timeout``."""
        while True:
            message = self.receive(timeout)
            if message is None:
                return
            yield message

    def __iter__(self) -> Iterator[ChannelMessage]:
        """Iterates :meth:`messages` with its default time-out."""
        return self.messages()
