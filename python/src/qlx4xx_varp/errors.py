"""The exceptions the package raises.

Every one is a :class:`QlxError`; a test that only wants to know that the
probe or the library refused something catches that.
"""
from __future__ import annotations

from typing import Optional, Sequence

__all__ = [
    "QlxError",
    "LibraryNotFoundError",
    "ConnectError",
    "FirmwareVersionError",
    "RpcError",
    "CaptureError",
    "RPC_STATUS_TEXTS",
    "status_text",
]

#: The texts the library's ``clnt_perror`` gives for the RPC statuses 0..10.
RPC_STATUS_TEXTS: Sequence[str] = (
    "OK",
    "Bad object handle",
    "Bad method number",
    "Cannot decode arguments",
    "Cannot encode result",
    "Cannot encode arguments",
    "Cannot decode results",
    "Send to DSP failed",
    "Receive from DSP failed",
    "Receive timed out",
    "Bad reply received",
)

#: The raw call's own status: the reply did not fit the reply buffer.
REPLY_TOO_LARGE = 256


def status_text(status: int) -> str:
    """The library's text of an RPC status (as ``clnt_perror`` prints it)."""
    if 0 <= status < len(RPC_STATUS_TEXTS):
        return RPC_STATUS_TEXTS[status]
    if status == REPLY_TOO_LARGE:
        return "Reply too large for the reply buffer"
    return "Unknown status returned"


def _with_lines(text: str, lines: Sequence[str]) -> str:
    if not lines:
        return text
    return text + "\nthe library said:\n" + "".join("  " + line + "\n" for line in lines).rstrip("\n")


class QlxError(Exception):
    """Base class of every error of the package.

    ``library_lines`` holds what the library printed (through the message
    sink) while the failing operation ran: its own account of the failure.
    """

    def __init__(self, message: str, library_lines: Sequence[str] = ()) -> None:
        self.message = message
        self.library_lines = tuple(library_lines)
        super().__init__(_with_lines(message, self.library_lines))


class LibraryNotFoundError(QlxError):
    """The library could not be loaded from any place searched.

    ``tried`` lists each place as ``(what, path, reason)``, in search order.
    """

    def __init__(self, tried: Sequence[tuple[str, str, str]]) -> None:
        self.tried = tuple(tried)
        lines = "".join(f"\n  {what}: {path}: {reason}" for what, path, reason in self.tried)
        super().__init__("cannot load the qlx4xx_varp library; tried, in this order:" + lines)


class ConnectError(QlxError):
    """A connect failed; ``code`` is the library's result code.

    ``code`` is ``EMU_ERR_CONNECT`` (-2083) for every failure but the
    firmware gate, which raises :class:`FirmwareVersionError` (-290).
    """

    def __init__(self, message: str, code: int, emulator: str, main: str,
                 library_lines: Sequence[str] = ()) -> None:
        self.code = code
        self.emulator = emulator
        self.main = main
        super().__init__(message, library_lines)


class FirmwareVersionError(ConnectError):
    """The first connect of the process found the probe's firmware older
    than the library's minimum (1.0.0.6); ``code`` is -290.

    The library checks the version only at the first connect of a process:
    a later connect to the same old firmware succeeds.
    """


class RpcError(QlxError):
    """A remote call failed with an RPC status other than 0.

    ``status`` is the number, ``status_text`` the library's text for it,
    ``object`` the name (or id) of the object called, ``method`` the method.
    """

    def __init__(self, status: int, object: str, method: int,
                 library_lines: Sequence[str] = (), detail: Optional[str] = None) -> None:
        self.status = status
        self.status_text = status_text(status)
        self.object = object
        self.method = method
        text = f"call of {object} method {method} failed: RPC status {status} ({self.status_text})"
        if detail:
            text += f": {detail}"
        super().__init__(text, library_lines)


class CaptureError(QlxError):
    """A traffic capture could not be set up or was not written.

    The library reads its capture file name (``BRQ_CAPTURE``) once, at the
    first connect of the process; asking for a capture later, or a file the
    library refuses, raises this.
    """
