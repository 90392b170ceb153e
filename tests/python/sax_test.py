"""sax_drain: recorded SAX events replayed into handler methods, against a Python reading of
the same records, and crafted records through fake record and arena entries."""
import ctypes
import unittest

import morvane_loader as L
from morvane_loader import M

LIB = L.LIB
VP = ctypes.c_void_p


class SaxRecord(ctypes.Structure):
    _fields_ = [("kind", ctypes.c_uint8), ("reserved", ctypes.c_uint8 * 7),
                ("name_offset", ctypes.c_uint32), ("name_length", ctypes.c_uint32),
                ("value_offset", ctypes.c_uint32), ("value_length", ctypes.c_uint32),
                ("attr_offset", ctypes.c_uint32), ("attr_count", ctypes.c_uint32),
                ("line", ctypes.c_uint32), ("column", ctypes.c_uint32)]


assert ctypes.sizeof(SaxRecord) == 40

for name, restype, argtypes in [
    ("morvane_sax_recorder_new", VP, []),
    ("morvane_sax_recorder_free", None, [VP]),
    ("morvane_sax_recorder_feed", ctypes.c_int, [VP, ctypes.c_char_p, ctypes.c_size_t,
                                                 ctypes.c_int]),
    ("morvane_sax_recorder_records", ctypes.POINTER(SaxRecord),
     [VP, ctypes.POINTER(ctypes.c_size_t)]),
    ("morvane_sax_recorder_arena", VP, [VP, ctypes.POINTER(ctypes.c_size_t)]),
]:
    getattr(LIB, name).restype = restype
    getattr(LIB, name).argtypes = argtypes

RECORDS = ctypes.CFUNCTYPE(VP, VP, VP)
ARENA = ctypes.CFUNCTYPE(VP, VP, VP)

METHODS = ["start_document", "end_document", "start_element", "end_element", "characters",
           "comment", "cdata", "processing_instruction", "start_prefix_mapping",
           "end_prefix_mapping", "error"]


def decode(records, count, arena):
    """The calls a drain should make, read from the records in Python."""
    calls = []
    for i in range(count):
        r = records[i]
        if r.kind > 10:
            continue
        name = arena[r.name_offset:r.name_offset + r.name_length].decode("utf-8", "replace")
        value = arena[r.value_offset:r.value_offset + r.value_length].decode("utf-8", "replace")
        args = {0: (), 1: (), 3: (name,), 4: (value,), 5: (value,), 6: (value,),
                7: (name, value), 8: (name, value), 9: (name,),
                10: (value, r.line, r.column)}.get(r.kind)
        if r.kind == 2:
            attrs, at = {}, r.attr_offset
            for _ in range(r.attr_count):
                end = arena.index(b"\0", at)
                key = arena[at:end].decode("utf-8", "replace")
                at = end + 1
                end = arena.index(b"\0", at)
                attrs[key] = arena[at:end].decode("utf-8", "replace")
                at = end + 1
            args = (name, attrs)
        calls.append((METHODS[r.kind],) + args)
    return calls


class Recording:
    """A handler with every method, recording its calls."""

    def __init__(self):
        self.calls = []
        for method in METHODS:
            setattr(self, method, self._recorder(method))

    def _recorder(self, method):
        return lambda *args: self.calls.append((method,) + args)


class Recorder:
    def __init__(self):
        self.address = LIB.morvane_sax_recorder_new()

    def feed(self, data, final=True):
        return LIB.morvane_sax_recorder_feed(self.address, data, len(data), int(final))

    def expected(self):
        count, size = ctypes.c_size_t(), ctypes.c_size_t()
        records = LIB.morvane_sax_recorder_records(self.address, ctypes.byref(count))
        arena = LIB.morvane_sax_recorder_arena(self.address, ctypes.byref(size))
        return decode(records, count.value, ctypes.string_at(arena, size.value))

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        LIB.morvane_sax_recorder_free(self.address)


EVERY_KIND = (b'<?xml version="1.0"?><?pi data?><r xmlns:p="u" a="1" b="&lt;\xc3\xa9">'
              b'text<!--c--><![CDATA[cd]]><p:e p:k="v"/>\xe4\xb8\xad</r>')


class Crafted:
    """Fake record and arena entries serving given records."""

    def __init__(self, records, arena):
        self.records = (SaxRecord * len(records))(*records)
        self.arena = ctypes.create_string_buffer(arena, len(arena))
        self.size = len(arena)

    def table(self):
        def records(rec, count):
            ctypes.c_size_t.from_address(count).value = len(self.records)
            return ctypes.addressof(self.records)

        def arena(rec, size):
            ctypes.c_size_t.from_address(size).value = self.size
            return ctypes.addressof(self.arena)

        return L.FakeTable(morvane_sax_recorder_records=(RECORDS, records),
                           morvane_sax_recorder_arena=(ARENA, arena))


def rec(kind, name=(0, 0), value=(0, 0), attrs=(0, 0), line=0, column=0):
    return SaxRecord(kind, (ctypes.c_uint8 * 7)(), name[0], name[1], value[0], value[1],
                     attrs[0], attrs[1], line, column)


class Drain(unittest.TestCase):
    def setUp(self):
        L.bind()

    def test_every_kind_matches_the_records(self):
        with Recorder() as r:
            self.assertEqual(r.feed(EVERY_KIND[:40], False), 0)
            first = Recording()
            self.assertIsNone(M.sax_drain(r.address, first))
            self.assertEqual(first.calls, r.expected())
            self.assertEqual(r.feed(EVERY_KIND[40:] + b"<bad", True), -1)
            want = r.expected()
            kinds = {c[0] for c in want}
            self.assertTrue({"start_element", "end_element", "characters", "comment", "cdata",
                             "start_prefix_mapping", "end_prefix_mapping", "error"} <= kinds
                            | {c[0] for c in first.calls}, kinds)
            handler = Recording()
            M.sax_drain(r.address, handler)
            self.assertEqual(handler.calls, want)
            again = Recording()
            M.sax_drain(r.address, again)  # a drain changes nothing
            self.assertEqual(again.calls, want)
            self.assertIn(("start_element", "p:e", {"p:k": "v"}), first.calls + want)

    def test_none_methods(self):
        with Recorder() as r:
            r.feed(EVERY_KIND)
            want = r.expected()
            handler = Recording()
            handler.comment = None
            M.sax_drain(r.address, handler)
            self.assertEqual(handler.calls, [c for c in want if c[0] != "comment"])
            handler = Recording()
            handler.start_element = None
            with self.assertRaises(TypeError):
                M.sax_drain(r.address, handler)
            # the events before the first element were delivered
            self.assertEqual(handler.calls, want[:[c[0] for c in want].index("start_element")])

    def test_each_method_is_looked_up_at_most_once(self):
        looked_up = []

        class Counting:
            def __getattr__(self, name):
                looked_up.append(name)
                return lambda *args: None

        class NoErrorMethod:
            def __getattr__(self, name):
                if name == "error":
                    raise AttributeError(name)
                return lambda *args: None

        with Recorder() as r:
            r.feed(b"<r><a/><a/><a/>t</r>")
            M.sax_drain(r.address, Counting())
            self.assertEqual(sorted(looked_up), sorted(set(looked_up)))
            self.assertNotIn("error", looked_up)
            M.sax_drain(r.address, NoErrorMethod())  # never needed here

    def test_handler_errors_stop_the_drain(self):
        class Stop(Exception):
            pass

        seen = []

        class Handler(Recording):
            def __init__(self):
                super().__init__()
                self.end_element = self.stop

            def stop(self, name):
                seen.append(name)
                raise Stop

        class Partial:
            def start_document(self):
                pass

        with Recorder() as r:
            r.feed(b"<r><a/><b/></r>")
            with self.assertRaises(Stop):
                M.sax_drain(r.address, Handler())
            self.assertEqual(seen, ["a"])
            with self.assertRaises(AttributeError):
                M.sax_drain(r.address, Partial())

    def test_crafted_records(self):
        arena = b"a\xffb\0e\0a\0001\0a\0002\0pi\0"
        records = [rec(12, name=(9999, 9999)), rec(4, value=(0, 3)),
                   rec(2, name=(4, 1), attrs=(6, 2)), rec(10, value=(4, 1), line=3, column=9),
                   rec(7, name=(14, 2), value=(0, 0))]
        handler = Recording()
        with Crafted(records, arena).table():
            M.sax_drain(8, handler)
        self.assertEqual(handler.calls, [("characters", "a\ufffdb"),
                                         ("start_element", "e", {"a": "2"}),
                                         ("error", "e", 3, 9),
                                         ("processing_instruction", "pi", "")])

    def test_corrupt_records(self):
        arena = b"ok\0a\0"
        bad = [
            rec(3, name=(1, 5)),                 # past the end
            rec(4, value=(2**32 - 1, 2)),        # wraps in 32 bits
            rec(2, name=(0, 2), attrs=(6, 1)),   # attributes outside
            rec(2, name=(0, 2), attrs=(3, 2)),   # attribute strings running off the end
        ]
        for record in bad:
            with self.subTest(kind=record.kind):
                handler = Recording()
                with Crafted([rec(4, value=(0, 2)), record], arena).table():
                    with self.assertRaises(L.MorvaneError) as cm:
                        M.sax_drain(8, handler)
                self.assertEqual(str(cm.exception), "corrupt SAX record")
                self.assertEqual(handler.calls, [("characters", "ok")])

    def test_nothing_to_drain(self):
        class Empty:
            def __getattr__(self, name):
                raise AssertionError("looked up " + name)

        with Recorder() as r:
            self.assertIsNone(M.sax_drain(r.address, Empty()))
        self.assertIsNone(M.sax_drain(0, Empty()))
        with Crafted([rec(4)], b"").table():
            self.assertIsNone(M.sax_drain(8, Recording()))  # an empty arena holds empty texts

    def test_drains_leave_no_memory_behind(self):
        with Recorder() as r:
            r.feed(EVERY_KIND)
            handler = Recording()
            bad = Recording()
            bad.start_element = None

            def every_call():
                handler.calls.clear()
                M.sax_drain(r.address, handler)
                try:
                    M.sax_drain(r.address, bad)
                except TypeError:
                    pass
                bad.calls.clear()

            self.assertLess(L.growth_per_call(every_call, 1500), 4)


if __name__ == "__main__":
    unittest.main()
