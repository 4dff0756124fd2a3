"""The buffer a call's reply is copied into.

A call only ever needs one at a time, except when a handler or a channel
callback, run while a call waits, calls out itself: the outer reply is
copied only when it arrives, after the inner call is done with its own.
So the callbacks that can call out take a buffer of their own for their
time (:func:`own_buffer`), and a call uses whichever is current: no
bookkeeping on the call's path.
"""
from __future__ import annotations

import contextlib
import ctypes
from typing import Any, Iterator, List

#: Room for the largest reply a message can carry.
CAPACITY = 65536 + 64


class _Holder:
    def __init__(self) -> None:
        self.current: Any = ctypes.create_string_buffer(CAPACITY)
        self.spare: List[Any] = []


holder = _Holder()


@contextlib.contextmanager
def own_buffer() -> Iterator[None]:
    """Gives the block a reply buffer of its own, the outer one kept aside."""
    outer = holder.current
    holder.current = holder.spare.pop() if holder.spare else ctypes.create_string_buffer(CAPACITY)
    try:
        yield
    finally:
        holder.spare.append(holder.current)
        holder.current = outer
