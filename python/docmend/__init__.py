"""Recover damaged PDF files with the installed docmend library.

    import docmend

    result = docmend.recover("broken.pdf", "fixed")
    print(result.output, result.pages, result.meaning)

The binding calls the library's exported ``FileRecover`` through ctypes; it needs nothing but
the standard library. The library runs one recovery at a time in a process, so ``recover``
calls from several threads take turns. For many files use several processes (see
``docmend.batch`` for a Dask cluster, or the command with ``xargs -P``).

The library is found, in this order: the path in the ``DOCMEND_LIBRARY`` environment variable;
the library folder of the prefix this package was installed into (``<prefix>/lib`` beside
``<prefix>/lib/python3/dist-packages``, ``<prefix>/bin`` on Windows); the system's library
search path. ``load_library(path)`` picks one explicitly.
"""

from __future__ import annotations

import ctypes
import mmap
import os
import re
import sys
import threading
import time
from dataclasses import dataclass, field
from pathlib import Path
from typing import Callable, Dict, List, Optional, Tuple, Union

__all__ = [
    "RecoveryError",
    "Result",
    "STATUS_MEANINGS",
    "cancel",
    "library_path",
    "load_library",
    "meaning",
    "recover",
]

__version__ = "0.1.0"

StrPath = Union[str, "os.PathLike[str]"]
# progress(pass_text, percent): the text of the running pass ("Pass 2: parsing file...") and
# the last percentage (0 to 100).
ProgressCallback = Callable[[str, int], None]

# Statuses of a written file.
OK = 0
OK_COMPOSITE_FONT = -26
CANCELLED = -1000

STATUS_MEANINGS: Dict[int, str] = {
    0: "the recovered file was written",
    -26: "written; the document uses a composite (Type0) font",
    -2: "an internal failure, or the free-space query failed",
    -3: "no recoverable document: no object, no page, or a malformed structure",
    -4: "the source file cannot be opened",
    -5: "the output could not be written, or the call was cancelled while writing",
    -10: "encrypted, and the password does not open it",
    -11: "encrypted, and the information needed to decrypt it is lost",
    -27: "the pages had content and none of it could be read",
    -20: "less free disk space than twice the source's size",
    -1000: "cancelled during pass 2 or 3",
    5: "the source is 4 GiB or larger",
    7: "not enough memory to load the source",
}

_PASS_NAMES = {1: "open", 2: "parse", 3: "recover", 4: "write"}
_WINDOWS = sys.platform == "win32"


def meaning(status: int) -> str:
    """The plain-words meaning of a status code of FileRecover."""
    if status in STATUS_MEANINGS:
        return STATUS_MEANINGS[status]
    if status > 0:
        return "encrypted with the public-key handler (not supported)"
    return "unknown status %d" % status


@dataclass(frozen=True)
class Result:
    """What one recovery did."""

    source: Path
    status: int
    meaning: str
    # The recovered file, when one was written.
    output: Optional[Path] = None
    # Pages in the recovered file (its page tree's count), when one was written.
    pages: Optional[int] = None
    source_size: Optional[int] = None
    output_size: Optional[int] = None
    # Seconds per pass that ran: "open", "parse", "recover", "write".
    pass_seconds: Dict[str, float] = field(default_factory=dict)
    seconds: float = 0.0

    @property
    def ok(self) -> bool:
        """True when the recovered file was written."""
        return self.status in (OK, OK_COMPOSITE_FONT)


class RecoveryError(Exception):
    """A recovery that wrote no file; ``status`` is the library's code."""

    def __init__(self, result: Result) -> None:
        super().__init__("%s: %s (status %d)" % (result.source, result.meaning, result.status))
        self.result = result
        self.status = result.status
        self.meaning = result.meaning
        self.source = result.source

    def __reduce__(self):  # type: ignore[no-untyped-def]
        # Picklable, so that the error crosses process boundaries (Dask, multiprocessing).
        return (RecoveryError, (self.result,))


# ---------------------------------------------------------------------------------------------
# The library

_TextProgress = ctypes.CFUNCTYPE(None, ctypes.c_char_p, ctypes.c_int)
_PercentProgress = ctypes.CFUNCTYPE(None, ctypes.c_char_p, ctypes.c_int, ctypes.c_int)

_load_lock = threading.Lock()
_run_lock = threading.Lock()  # one recovery at a time in this process
_running = threading.local()  # set while this thread is inside FileRecover
_library: Optional[ctypes.CDLL] = None
_library_path: Optional[str] = None
# The cancel byte handed to SetBreakFlag; it lives as long as the module.
_break_flag = ctypes.c_char(b"\0")


def _library_names() -> List[str]:
    if _WINDOWS:
        return ["docmend.dll"]
    if sys.platform == "darwin":
        return ["libdocmend.0.dylib", "libdocmend.dylib"]
    return ["libdocmend.so.0", "libdocmend.so"]


def _candidates() -> List[str]:
    given = os.environ.get("DOCMEND_LIBRARY")
    if given:
        return [given]
    here = Path(__file__).resolve().parent
    if _WINDOWS:
        folders = [here.parent.parent / "bin"]  # <prefix>/python/docmend
    else:
        folders = [here.parents[2]]  # <prefix>/lib/python3/dist-packages/docmend
    found = [str(f / n) for f in folders for n in _library_names() if (f / n).is_file()]
    return found + _library_names()


def load_library(path: Optional[StrPath] = None) -> ctypes.CDLL:
    """Loads the library (once; later calls return it). ``path`` overrides the search."""
    global _library, _library_path
    with _load_lock:
        if _library is not None and path is None:
            return _library
        names = [os.fspath(path)] if path is not None else _candidates()
        errors = []
        for name in names:
            try:
                lib = ctypes.CDLL(name)  # __cdecl on Windows too
            except OSError as e:
                errors.append("%s: %s" % (name, e))
                continue
            lib.FileRecover.argtypes = [
                ctypes.c_char_p,
                ctypes.c_char_p,
                ctypes.c_char_p,
                _TextProgress,
                _PercentProgress,
                ctypes.c_int,
                ctypes.c_char_p,
            ]
            lib.FileRecover.restype = ctypes.c_int
            lib.SetBreakFlag.argtypes = [ctypes.POINTER(ctypes.c_char)]
            lib.SetBreakFlag.restype = ctypes.c_void_p
            lib.isEnvReady.argtypes = []
            lib.isEnvReady.restype = ctypes.c_int
            lib.SetBreakFlag(ctypes.pointer(_break_flag))
            _library, _library_path = lib, name
            return lib
        raise OSError("cannot load the docmend library; tried " + "; ".join(errors))


def library_path() -> str:
    """The path (or name) the library was loaded from."""
    load_library()
    assert _library_path is not None
    return _library_path


def cancel() -> None:
    """Cancels the running recovery of this process (from any thread, or from the progress
    callback). The call returns CANCELLED (-1000) or, while writing, -5."""
    _break_flag.value = b"\1"


# ---------------------------------------------------------------------------------------------
# Paths and the written file

def _encode(text: Union[str, bytes], what: str, path: bool) -> bytes:
    if isinstance(text, bytes):
        data = text
    elif path and _WINDOWS:
        data = text.encode("mbcs")  # the library opens files with the ANSI functions
    elif path:
        data = os.fsencode(text)
    else:
        data = text.encode("utf-8")
    if b"\0" in data:
        raise ValueError("%s holds a zero byte" % what)
    return data


def _is_separator(c: str) -> bool:
    return c == "/" or (_WINDOWS and c == "\\")


def _base_name(source: str) -> str:
    """The source's name without folder and extension, as the library names its output."""
    begin = len(source)
    while begin > 0 and not _is_separator(source[begin - 1]):
        begin -= 1
    name = source[begin:]
    dot = name.rfind(".")
    return name[:dot] if dot >= 0 else name


_Snapshot = Dict[str, Tuple[int, int, int]]


def _snapshot(folder: str) -> _Snapshot:
    entries: _Snapshot = {}
    try:
        with os.scandir(folder) as it:
            for e in it:
                if not e.name.startswith("Recovered "):
                    continue
                try:
                    st = e.stat(follow_symlinks=False)
                except OSError:
                    continue
                entries[e.name] = (st.st_ino, st.st_mtime_ns, st.st_size)
    except OSError:
        pass
    return entries


_STAMP = re.compile(r" (\d\d)-(\d\d)-(\d{4}) (\d\d)\.(\d\d)\.(\d\d)")


def _stamp_in(name: str, prefix_length: int, start: float, end: float) -> bool:
    m = _STAMP.match(name, prefix_length - 1)
    if not m:
        return False
    day, month, year, hour, minute, second = (int(g) for g in m.groups())
    try:
        t = time.mktime((year, month, day, hour, minute, second, 0, 0, -1))
    except (OverflowError, ValueError):
        return False
    return start - 2 <= t <= end + 2


def _find_output(folder: str, before: _Snapshot, base: str, start: float,
                 end: float) -> Optional[Path]:
    """The file the call wrote: a "Recovered ..." entry that is new or replaced since
    `before`. The library names it after the source and the start time and may add to the
    name (or cut a long one), so the name is matched by its beginning; when other writers
    added files to the folder at the same time, the one of this source and time window wins,
    then the newest."""
    after = _snapshot(folder)
    changed = [n for n, key in after.items() if before.get(n) != key]
    if not changed:
        return None
    expected = "Recovered %s " % base
    mine = [n for n in changed if n.startswith(expected) or expected.startswith(n)]
    if len(mine) > 1:
        timed = [n for n in mine if _stamp_in(n, len(expected), start, end)]
        mine = timed or mine
    pool = mine or (changed if len(changed) == 1 else [])
    if not pool:
        return None
    best = max(pool, key=lambda n: (after[n][1], n))
    return Path(folder) / best


_CATALOG_PAGES = re.compile(rb"/Type\s*/Catalog\b.{0,4096}?/Pages\s+(\d+)\s+(\d+)\s+R", re.S)
_COUNT = re.compile(rb"/Count\s+(\d+)")


def _count_pages(path: Path) -> Optional[int]:
    """The page count of a written file: the /Count of the page tree the catalog names. The
    file is the library's own PDF 1.4 output (plain objects, no object streams)."""
    try:
        with open(path, "rb") as f, mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ) as data:
            m = _CATALOG_PAGES.search(data)  # type: ignore[call-overload]
            if not m:
                return None
            header = re.compile(rb"(?:^|[\r\n])%s\s+%s\s+obj\b" % (m.group(1), m.group(2)))
            o = header.search(data)  # type: ignore[call-overload]
            if not o:
                return None
            stop = data.find(b"endobj", o.end())
            body = data[o.end():stop if stop >= 0 else o.end() + 65536]
            c = _COUNT.search(body)
            return int(c.group(1)) if c else None
    except (OSError, ValueError):
        return None


# ---------------------------------------------------------------------------------------------
# Recovery

class _CallState:
    """What the callbacks of one call gather: the running pass, its percentage, the time each
    pass took, and an exception raised by the caller's progress callback."""

    def __init__(self, progress: Optional[ProgressCallback]) -> None:
        self.progress = progress
        self.text = ""
        self.percent = 0
        self.current = 0  # number of the running pass, 0 before the first
        self.pass_start = 0.0
        self.pass_seconds: Dict[str, float] = {}
        self.failure: Optional[BaseException] = None
        self.reported: Optional[Tuple[str, int]] = None

    def on_text(self, words: str) -> None:
        now = time.monotonic()
        if words == "done":
            if self.current:
                name = _PASS_NAMES.get(self.current, str(self.current))
                self.pass_seconds[name] = now - self.pass_start
            return
        m = re.match(r"Pass (\d+):", words)
        self.current = int(m.group(1)) if m else 0
        self.pass_start = now
        self.text = words
        self.report()

    def on_percent(self, percent: int) -> None:
        self.percent = max(0, min(100, percent))
        self.report()

    def report(self) -> None:
        if self.progress is None or self.failure is not None:
            return
        if self.reported == (self.text, self.percent):
            return
        self.reported = (self.text, self.percent)
        try:
            self.progress(self.text, self.percent)
        except BaseException as e:  # raised again by recover() once the call returns
            self.failure = e
            cancel()


def recover(source: StrPath,
            output_dir: StrPath = ".",
            password: Optional[Union[str, bytes]] = None,
            progress: Optional[ProgressCallback] = None,
            log_path: Optional[StrPath] = None,
            check: bool = True) -> Result:
    """Recovers `source` into a new file "Recovered <name> DD-MM-YYYY HH.MM.SS.pdf" in
    `output_dir` (created when missing, one level only).

    password: the user or owner password of an encrypted file (str is passed as UTF-8).
    progress: called with the running pass's text and the last percentage.
    log_path: the log file for this and later calls of the process (None keeps the current).
    check: when true (the default) a recovery that wrote no file raises RecoveryError;
        when false it returns the Result with its status.

    Cancel with cancel() from another thread or from `progress`. An exception raised by
    `progress` cancels the recovery and is raised again when the call returns (a file the
    call had already written stays).
    """
    source_text = os.fspath(source)
    folder = os.fspath(output_dir)
    if isinstance(source_text, bytes) or isinstance(folder, bytes):
        raise TypeError("source and output_dir must be str paths")
    if not folder:
        folder = "."  # an empty folder would put the file at the root
    # The library joins folder and name itself.
    while len(folder) > 1 and _is_separator(folder[-1]):
        folder = folder[:-1]
    source_arg = _encode(source_text, "source", True)
    folder_arg = _encode(folder, "output_dir", True)
    password_arg = _encode(password or "", "password", False)
    log_arg = _encode(os.fspath(log_path), "log_path", True) if log_path else None
    base = _base_name(source_text)

    lib = load_library()
    state = _CallState(progress)

    def on_text(text: Optional[bytes], _user: int) -> None:
        state.on_text((text or b"").decode("utf-8", "replace"))

    def on_percent(_text: Optional[bytes], percent: int, _user: int) -> None:
        state.on_percent(percent)

    text_cb = _TextProgress(on_text)
    percent_cb = _PercentProgress(on_percent)
    try:
        source_size: Optional[int] = os.stat(source_text).st_size
    except OSError:
        source_size = None

    if getattr(_running, "active", False):
        raise RuntimeError("recover() called from inside a recovery (a progress callback)")
    with _run_lock:
        # The library never replaces a file: a name taken (by a call in the same second, say)
        # gets a counter. The file this call wrote is what is new in the folder afterwards.
        before = _snapshot(folder)
        _break_flag.value = b"\0"
        started = time.monotonic()
        start_wall = time.time()
        _running.active = True
        try:
            status = lib.FileRecover(source_arg, folder_arg, password_arg, text_cb, percent_cb,
                                     0, log_arg)
        finally:
            _running.active = False
        seconds = time.monotonic() - started
        end_wall = time.time()
        _break_flag.value = b"\0"
        output = None
        if status in (OK, OK_COMPOSITE_FONT):
            output = _find_output(folder, before, base, start_wall, end_wall)
    if state.failure is not None:
        raise state.failure

    pages = output_size = None
    if output is not None:
        pages = _count_pages(output)
        try:
            output_size = output.stat().st_size
        except OSError:
            pass
    result = Result(source=Path(source_text), status=status, meaning=meaning(status),
                    output=output, pages=pages, source_size=source_size,
                    output_size=output_size, pass_seconds=state.pass_seconds, seconds=seconds)
    if check and not result.ok:
        raise RecoveryError(result)
    return result
