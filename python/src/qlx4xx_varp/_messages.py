"""The library's standard-output lines, routed into Python's logging.

The sink is process-wide in the library, so it is set once, when the
library is loaded. Lines go to the logger ``qlx4xx_varp.library``: failure
reports at ERROR, a connection call's own notices at WARNING, echoed log
lines at INFO. While an operation of the package runs, the lines are also
kept, so that its exception can say what the library said.
"""
from __future__ import annotations

import contextlib
import ctypes
import logging
from typing import Iterator, List, Optional

from . import _native

LOGGER_NAME = "qlx4xx_varp.library"
logger = logging.getLogger(LOGGER_NAME)

_LEVELS = {
    _native.QLX_MESSAGE_ERROR: logging.ERROR,
    _native.QLX_MESSAGE_NOTICE: logging.WARNING,
    _native.QLX_MESSAGE_LOG: logging.INFO,
}

_collectors: List[List[str]] = []
_installed_sink: Optional[object] = None
_last_lines: List[str] = []


class _Counter:
    # An attribute, not a global: read on every call's path, and cheap there.
    lines = 0


counter = _Counter()


def _receive(context: object, text: Optional[bytes], kind: int) -> None:
    # Runs inside a library call; nothing may escape into C.
    try:
        counter.lines += 1
        line = (text or b"").decode("utf-8", "replace").rstrip("\r\n")
        for collector in _collectors:
            collector.append(line)
        _last_lines.append(line)
        del _last_lines[:-32]
        logger.log(_LEVELS.get(kind, logging.WARNING), "%s", line)
    except BaseException:  # noqa: B902 - a C callback must not raise
        pass


def install(library: _native.Library) -> bool:
    """Routes the library's lines into logging; False when the library has
    no message sink (its lines then stay on standard output)."""
    global _installed_sink
    function = library.functions.get("qlx_set_message_sink")
    if function is None:
        return False
    if _installed_sink is None:
        _installed_sink = _native.MessageSink(_receive)
    function(_installed_sink, None)
    return True


def restore_standard_output(library: _native.Library) -> None:
    """Sends the library's lines to standard output again."""
    function = library.functions.get("qlx_set_message_sink")
    if function is not None:
        function(_native.MessageSink(0), None)


@contextlib.contextmanager
def collecting() -> Iterator[List[str]]:
    """Keeps the lines the library prints while the block runs."""
    lines: List[str] = []
    _collectors.append(lines)
    try:
        yield lines
    finally:
        for index in range(len(_collectors) - 1, -1, -1):
            if _collectors[index] is lines:
                del _collectors[index]
                break


def recent_lines() -> List[str]:
    """The last lines the library printed, oldest first."""
    return list(_last_lines)


def mark() -> int:
    """A mark for :func:`lines_since`: how many lines came so far."""
    return counter.lines


def lines_since(start: int) -> List[str]:
    """The lines printed since ``mark()`` gave ``start`` (at most the last 32)."""
    count = min(counter.lines - start, len(_last_lines))
    return _last_lines[len(_last_lines) - count:] if count > 0 else []
