"""The library's C records and exports as ctypes sees them, and the search
that finds the library file.

Only ctypes declarations and loading live here; what the calls mean is the
business of the modules that use them.
"""
from __future__ import annotations

import ctypes
import os
import sys
import threading
from ctypes import (CFUNCTYPE, POINTER, Structure, c_char_p, c_int32, c_uint16, c_uint32,
                    c_void_p)
from typing import Any, List, Optional, Tuple

from .errors import LibraryNotFoundError

LIBRARY_VARIABLE = "QLX4XX_VARP_LIBRARY"
PACKAGE_LIBRARY_DIRECTORY = os.path.join(os.path.dirname(os.path.abspath(__file__)), "_lib")

EMU_ERR_CONNECT = -2083
EMU_ERR_FIRMWARE_VERSION = -290
NOT_CONNECTED_ID = 0xFFFF

QLX_MESSAGE_ERROR = 1
QLX_MESSAGE_NOTICE = 2
QLX_MESSAGE_LOG = 3


class EmuConnection(Structure):
    """The connection record (12 bytes on 32-bit Windows, 16 on x86-64)."""

    _fields_ = [("id", c_uint16), ("pid", c_uint16), ("sid", c_uint16), ("handle", c_void_p)]


class XdrStream(Structure):
    """The library's XDR memory stream record."""

    _fields_ = [
        ("op", c_int32),
        ("reserved", c_void_p),
        ("cursor", c_void_p),
        ("base", c_void_p),
        ("remaining", c_int32),
        ("user_data", c_void_p),
    ]


XDR_OP_ENCODE = 0
XDR_OP_DECODE = 1
XDR_OP_FREE = 2

XdrProc = CFUNCTYPE(c_int32, POINTER(XdrStream), c_void_p)
ProcedureHandler = CFUNCTYPE(c_void_p, POINTER(EmuConnection), c_void_p)
MessageSink = CFUNCTYPE(None, c_void_p, c_char_p, c_int32)
ChannelReceiver = CFUNCTYPE(None, c_void_p, c_uint32, c_uint32, c_uint32, c_void_p, c_uint32)


class ProcedureEntry(Structure):
    """One method of a host object: handler and its XDR routines."""

    _fields_ = [
        ("handler", ProcedureHandler),
        ("decode_args", XdrProc),
        ("args_size", c_uint32),
        ("encode_result", XdrProc),
        ("result_size", c_uint32),
    ]


def procedure_table_type(count: int) -> Any:
    """The ctypes record of a table of ``count`` methods (QLX_PROCEDURE_TABLE)."""

    class ProcedureTable(Structure):
        _fields_ = [("count", c_uint32), ("entries", ProcedureEntry * count)]

    return ProcedureTable


class ServiceDescriptor(Structure):
    """A host object to register: its method table, name and tag."""

    _fields_ = [("procedures", c_void_p), ("name", c_char_p), ("tag", c_uint32)]


_P = c_void_p
_EMU_P = POINTER(EmuConnection)
_STREAM_P = POINTER(XdrStream)

# name: (result type, argument types). The hot calls (qlx_call_raw,
# vexa_send_data, qlx_version) are bound without argument types as well,
# see Library.fast: a ctypes call converts declared arguments one by one.
_PROTOTYPES = {
    "EMU_connect_named_ex": (c_int32, [c_char_p, c_char_p, _EMU_P]),
    "EMU_disconnect": (c_int32, [_EMU_P]),
    "EMU_load_interface": (EmuConnection, [c_char_p, _EMU_P, c_uint32]),
    "EMU_local_interface": (EmuConnection, [c_char_p, _EMU_P]),
    "EMU_get_property": (c_int32, [c_char_p, c_char_p, _EMU_P]),
    "EMU_getVEXAid": (c_int32, []),
    "clnt_call": (c_uint32, [_EMU_P, c_uint32, _P, _P, _P, _P, c_uint32]),
    "clnt_create": (_EMU_P, [c_char_p]),
    "clnt_destroy": (None, [_EMU_P]),
    "svc_register": (c_int32, [POINTER(ServiceDescriptor), c_uint32]),
    "xdrmem_create": (None, [_STREAM_P, _P, c_uint32, c_int32]),
    "xdrmem_getpos": (c_uint32, [_STREAM_P]),
    "xdrmem_setpos": (c_int32, [_STREAM_P, c_uint32]),
    "xdrmem_putbytes": (c_int32, [_STREAM_P, _P, c_uint32]),
    "xdrmem_inline": (_P, [_STREAM_P, c_uint32]),
    "vexa_send_data": (c_int32, [_P, c_uint32, c_uint32, c_uint32, c_uint32, c_int32, _P]),
    "vexa_flow_control": (c_int32, [_P, c_uint32, c_uint32]),
    "vexa_reset": (None, [_P, c_uint32]),
    "vexa_enable_control": (None, [c_uint32]),
    "qlx_version": (c_uint32, [POINTER(c_char_p)]),
    "qlx_set_message_sink": (None, [MessageSink, _P]),
    "qlx_call_raw": (c_uint32, [_EMU_P, c_uint32, _P, c_uint32, _P, c_uint32, POINTER(c_uint32)]),
    "qlx_serve_pending": (c_int32, [_EMU_P, c_uint32]),
    "qlx_set_channel_receiver": (c_int32, [_EMU_P, ChannelReceiver, _P]),
}

EXTENSIONS = ("qlx_version", "qlx_set_message_sink", "qlx_call_raw", "qlx_serve_pending",
              "qlx_set_channel_receiver")


def library_file_names() -> List[str]:
    """The file names the library has on this platform, preferred first."""
    if sys.platform == "win32":
        return ["qlx4xx_varp.dll"]
    if sys.platform == "darwin":
        return ["libqlx4xx_varp.dylib"]
    return ["libqlx4xx_varp.so", "libqlx4xx_varp.so.0"]


def _installed_prefixes() -> List[str]:
    prefixes = [sys.prefix, sys.base_prefix]
    if sys.platform == "win32":
        for variable in ("ProgramFiles", "ProgramFiles(x86)"):
            base = os.environ.get(variable)
            if base:
                prefixes.append(os.path.join(base, "qlx4xx_varp"))
    else:
        prefixes += ["/usr/local", "/usr"]
    unique: List[str] = []
    for prefix in prefixes:
        if prefix not in unique:
            unique.append(prefix)
    return unique


def _library_directories(prefix: str) -> List[str]:
    # An install puts the DLL in bin/ on Windows and the .so in lib/
    # (lib/<multiarch>/ under /usr on Debian).
    if sys.platform == "win32":
        return [os.path.join(prefix, "bin")]
    directories = [os.path.join(prefix, "lib")]
    multiarch = getattr(sys.implementation, "_multiarch", None)
    if multiarch:
        directories.append(os.path.join(prefix, "lib", multiarch))
    return directories


def library_candidates() -> List[Tuple[str, str]]:
    """Where the library is looked for, in order: ``(what, path or name)``.

    ``QLX4XX_VARP_LIBRARY`` when set (then it alone), the copy inside the
    package, the installed prefixes, then the platform loader's own search.
    """
    named = os.environ.get(LIBRARY_VARIABLE)
    if named:
        return [(LIBRARY_VARIABLE, named)]
    names = library_file_names()
    places = [("package copy", os.path.join(PACKAGE_LIBRARY_DIRECTORY, names[0]))]
    for prefix in _installed_prefixes():
        for directory in _library_directories(prefix):
            places.append(("installed prefix", os.path.join(directory, names[0])))
    for name in reversed(names) if len(names) > 1 else names:
        places.append(("platform loader", name))
    return places


def _load(what: str, path: str) -> Tuple[Optional[ctypes.CDLL], str]:
    if what != "platform loader" and not os.path.isfile(path):
        return None, "no such file"
    try:
        return ctypes.CDLL(path), ""
    except OSError as error:
        return None, str(error) or error.__class__.__name__


class Library:
    """The loaded library: its handle, its file and the bound exports.

    One per process (see :func:`library`): the library keeps process-wide
    state, and a second copy would be a second library.
    """

    def __init__(self, handle: ctypes.CDLL, path: str) -> None:
        self.handle = handle
        self.path = path
        self.directory = os.path.dirname(os.path.abspath(path)) if os.sep in path else ""
        self.functions: dict[str, Any] = {}
        for name, (result, arguments) in _PROTOTYPES.items():
            function = getattr(handle, name, None)
            if function is None:
                continue
            function.restype = result
            function.argtypes = arguments
            self.functions[name] = function
        self.fast: dict[str, Any] = {}
        for name in ("qlx_call_raw", "vexa_send_data", "qlx_version"):
            raw = getattr(handle, name, None)
            if raw is not None:
                # A second function object of the same export, left
                # undeclared: arguments go as they are, results as int.
                fast = handle._FuncPtr((name, handle))
                fast.restype = c_uint32 if name != "vexa_send_data" else c_int32
                self.fast[name] = fast
        self.missing_extensions = tuple(name for name in EXTENSIONS if name not in self.functions)
        self.version_number, self.version_text = self._version()

    def _version(self) -> Tuple[int, str]:
        function = self.functions.get("qlx_version")
        if function is None:
            return 0, ""
        text = c_char_p()
        number = int(function(ctypes.byref(text)))
        return number, (text.value or b"").decode("ascii", "replace")

    def has(self, name: str) -> bool:
        """Whether the loaded library exports ``name``."""
        return name in self.functions

    def routine(self, name: str) -> int:
        """The address of an export, e.g. an ``xdr_*`` routine, as an int."""
        return int(ctypes.cast(getattr(self.handle, name), c_void_p).value or 0)


_library: Optional[Library] = None
_library_lock = threading.Lock()


def find_and_load() -> Library:
    """Loads the library from the first place of :func:`library_candidates`
    that works; raises :class:`LibraryNotFoundError` naming every place tried
    with the loader's reason."""
    tried: List[Tuple[str, str, str]] = []
    for what, path in library_candidates():
        handle, reason = _load(what, path)
        if handle is not None:
            return Library(handle, path if what != "platform loader" else _loaded_path(handle, path))
        tried.append((what, path, reason))
    raise LibraryNotFoundError(tried)


def _loaded_path(handle: ctypes.CDLL, name: str) -> str:
    # The loader's search gives a name; the file it chose is where the
    # library looks for its images, so say which one it is.
    if sys.platform == "win32":
        buffer = ctypes.create_unicode_buffer(1024)
        kernel32 = ctypes.WinDLL("kernel32")
        if kernel32.GetModuleFileNameW(ctypes.c_void_p(handle._handle), buffer, 1024):
            return str(buffer.value)
        return name
    try:
        with open("/proc/self/maps", encoding="utf-8", errors="replace") as maps:
            for line in maps:
                path = line.rstrip("\n").split(" ")[-1]
                if os.path.basename(path).startswith("libqlx4xx_varp."):
                    return path
    except OSError:
        pass
    return name


def library() -> Library:
    """The process's one loaded library, loaded on first use."""
    global _library
    if _library is None:
        with _library_lock:
            if _library is None:
                _library = find_and_load()
    return _library


def loaded_library() -> Optional[Library]:
    """The library when it has been loaded already, otherwise None."""
    return _library
