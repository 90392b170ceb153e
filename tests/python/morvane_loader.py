"""What the package does for the accelerator, done for the tests with ctypes.

Loads libmorvane from MORVANE_LIB, hands the module the addresses of the exports named in
python/fns.def in that order, wraps documents (closed by invalidate() then close_document(), as
the package does), wraps iterparse readers with a registry of their own, and builds fake tables where chosen entries are Python callbacks.
"""
import ctypes
import os
import re
import tracemalloc

from morvane import _morvaneaccel as M

FNS_DEF = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "python", "fns.def")
LIB = ctypes.CDLL(os.environ["MORVANE_LIB"])


class MorvaneError(Exception):
    """The error class the tests bind."""


def table_entries():
    """[(index, export name or None for a reserved slot)] in table order."""
    entries = []
    with open(FNS_DEF, encoding="utf-8") as f:
        for line in f:
            m = re.match(r"MORVANE_FN\((\d+), (\w+),", line)
            if m:
                entries.append((int(m.group(1)), m.group(2)))
                continue
            m = re.match(r"MORVANE_RESERVED\((\d+)\)", line)
            if m:
                entries.append((int(m.group(1)), None))
    assert [i for i, _ in entries] == list(range(len(entries))), "fns.def out of order"
    return entries


def export_address(name):
    """Address of an export, 0 when the library has none of that name."""
    try:
        return ctypes.cast(getattr(LIB, name), ctypes.c_void_p).value or 0
    except AttributeError:
        return 0


ENTRIES = table_entries()
ADDRESSES = [export_address(name) if name else 0 for _, name in ENTRIES]
SLOT = {name: i for i, name in ENTRIES if name}


def bind(error_class=MorvaneError, addresses=None):
    M.bind(ADDRESSES if addresses is None else addresses, error_class)


class ParseOptions(ctypes.Structure):
    _fields_ = [("flags", ctypes.c_int32), ("strict", ctypes.c_int32),
                ("max_depth", ctypes.c_int32), ("recover", ctypes.c_int32)]


class FakeTable:
    """The real addresses with some entries replaced by Python callbacks (kept alive here)."""

    def __init__(self, **replacements):
        self.callbacks = []
        self.addresses = list(ADDRESSES)
        for name, (prototype, function) in replacements.items():
            if function is None:
                self.addresses[SLOT[name]] = 0
                continue
            callback = prototype(function)
            self.callbacks.append(callback)
            self.addresses[SLOT[name]] = ctypes.cast(callback, ctypes.c_void_p).value

    def __enter__(self):
        bind(addresses=self.addresses)
        return self

    def __exit__(self, *exc):
        bind()


class Doc:
    """A parsed document as the package keeps it: address and registry capsule."""

    def __init__(self, data, recover=False):
        address, registry, status = M.parse(data, recover)
        if address is None:
            raise MorvaneError(f"parse failed with status {status}: {last_error()}")
        self.address = address
        self._accel_registry = registry
        self.status = status

    def root(self):
        return M.document_root(self.address, self)

    def close(self):
        if self.address is not None:
            M.invalidate(self._accel_registry)
            M.close_document(self.address)
            self.address = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class Reader:
    """An iterparse reader as the package keeps it. The reader object is the sentinel passed to
    iterparse_next(), with a registry of its own: the elements it hands out are closed by
    invalidate() before the library frees their document, which is at the next call in mode 0
    and at morvane_iterparse_free() in mode 1."""

    def __init__(self, data, mode=0):
        self._data = data  # read in place by the reader until it is freed
        self.mode = mode
        self._accel_registry = M.new_registry()
        self.address = LIB.morvane_iterparse_new_ex(data, len(data), mode)
        if not self.address:
            raise MorvaneError("iterparse reader not created")

    def next(self):
        if self.mode == 0:
            M.invalidate(self._accel_registry)
        return M.iterparse_next(self.address, self)

    def __iter__(self):
        while (e := self.next()) is not None:
            yield e

    def close(self):
        if self.address:
            M.invalidate(self._accel_registry)
            LIB.morvane_iterparse_free(self.address)
            self.address = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


# Prototypes of the other exports the tests call directly.
LIB.morvane_last_error.restype = ctypes.c_char_p
LIB.morvane_last_error.argtypes = []
LIB.morvane_set_max_depth.restype = None
LIB.morvane_set_max_depth.argtypes = [ctypes.c_int]
LIB.morvane_document_free.restype = None
LIB.morvane_document_free.argtypes = [ctypes.c_void_p]
LIB.morvane_iterparse_new_ex.restype = ctypes.c_void_p
LIB.morvane_iterparse_new_ex.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.c_int]
LIB.morvane_iterparse_free.restype = None
LIB.morvane_iterparse_free.argtypes = [ctypes.c_void_p]


def last_error():
    message = LIB.morvane_last_error()
    return message.decode("utf-8", "replace") if message else ""


def traced_growth(function, rounds):
    """Bytes of Python memory still held after `rounds` more calls of `function` (warmed up)."""
    for _ in range(100):
        function()
    tracemalloc.start()
    try:
        before = tracemalloc.get_traced_memory()[0]
        for _ in range(rounds):
            function()
        return tracemalloc.get_traced_memory()[0] - before
    finally:
        tracemalloc.stop()


def growth_per_call(function, rounds):
    """Python memory kept per call of `function`: the growth of 3 * `rounds` calls less that of
    `rounds` calls, so that a fixed cost (caches filled once, an allocator's own pools, which
    differ between builds) cancels out and only what each call leaves behind remains."""
    small = traced_growth(function, rounds)
    large = traced_growth(function, 3 * rounds)
    return (large - small) / (2 * rounds)
