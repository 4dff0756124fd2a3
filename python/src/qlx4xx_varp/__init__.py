"""Python binding of qlx4xx_varp, the host library of a JTAG debug probe.

Pure Python over ctypes: connect to a probe, call its objects, serve its
calls to host objects, use its data channel; and a pytest plugin
(:mod:`qlx4xx_varp.pytest_plugin`) with fixtures for the simulated probe.

    import qlx4xx_varp as qlx
    from qlx4xx_varp import xdr

    with qlx.connect(0) as probe:
        assert probe.call("echo", 0, xdr.u32(5), returns=xdr.u32) == 5

The library is found through ``QLX4XX_VARP_LIBRARY``, a copy inside the
package, the installed prefix, then the platform loader's search.
"""
from __future__ import annotations

from . import xdr
from ._native import LIBRARY_VARIABLE, Library, library_candidates
from ._serving import Method, Service
from .channel import Channel, ChannelMessage
from .connection import (DEFAULT_MAIN, Connection, Interface, RemoteMethod, capture_to, connect,
                         device_emulator_name, library)
from .errors import (CaptureError, ConnectError, FirmwareVersionError, LibraryNotFoundError,
                     QlxError, RpcError, status_text)

__version__ = "0.2.0"

__all__ = [
    "xdr", "connect", "Connection", "Interface", "RemoteMethod", "Channel", "ChannelMessage", "Method", "Service",
    "capture_to", "library", "library_candidates", "Library", "device_emulator_name",
    "DEFAULT_MAIN", "LIBRARY_VARIABLE", "QlxError", "LibraryNotFoundError", "ConnectError",
    "FirmwareVersionError", "RpcError", "CaptureError", "status_text", "__version__",
]
