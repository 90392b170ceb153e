"""Serialized text of elements and documents, and attribute_pairs with and without namespaces."""
import ctypes
import unittest

import morvane_loader as L
from morvane_loader import M

D = b'<r><a id="1">x</a><b><a id="2">y</a></b><!--c--></r>'
NS = b'<a xmlns:p="u" p:x="1" y="2"/>'

LIB = L.LIB
VP = ctypes.c_void_p
LIB.morvane_element_serialize.restype = VP
LIB.morvane_element_serialize.argtypes = [VP, VP]
LIB.morvane_document_serialize.restype = VP
LIB.morvane_document_serialize.argtypes = [VP, VP]
LIB.morvane_free_string.restype = None
LIB.morvane_free_string.argtypes = [VP]
LIB.morvane_element_serialize_into.restype = ctypes.c_uint64
LIB.morvane_element_serialize_into.argtypes = [VP, VP, ctypes.c_uint64, VP, VP]
LIB.morvane_element_attributes_snapshot.restype = ctypes.c_int64
LIB.morvane_element_attributes_snapshot.argtypes = [VP] + [VP, ctypes.c_size_t, VP] * 4

SERIALIZE_INTO = ctypes.CFUNCTYPE(ctypes.c_uint64, VP, VP, ctypes.c_uint64, VP, VP)
SNAPSHOT = ctypes.CFUNCTYPE(ctypes.c_int64, VP, *([VP, ctypes.c_size_t, VP] * 4))


class SerializeOptions(ctypes.Structure):
    _fields_ = [("indent", ctypes.c_int32), ("declaration", ctypes.c_int32),
                ("encoding", ctypes.c_char_p)]


def library_text(function, address):
    text = function(address, None)
    try:
        return ctypes.string_at(text)
    finally:
        LIB.morvane_free_string(text)


class Serialization(unittest.TestCase):
    def setUp(self):
        L.bind()
        self.doc = L.Doc(D)
        self.a1 = self.doc.root()[0]._raw

    def tearDown(self):
        self.doc.close()

    def test_same_text_as_the_library(self):
        self.assertEqual(M.serialize_elem(self.a1, 0, 0),
                         library_text(LIB.morvane_element_serialize, self.a1))
        self.assertEqual(M.serialize_elem(self.a1, 0, 0), b'<a id="1">x</a>')
        self.assertEqual(M.serialize_doc(self.doc.address),
                         library_text(LIB.morvane_document_serialize, self.doc.address))
        root = self.doc.root()._raw
        self.assertIn(b"\n  <a", M.serialize_elem(root, 2, 0))
        self.assertEqual(M.serialize_elem_opts(root, 2, 0, None), M.serialize_elem(root, 2, 0))
        self.assertTrue(M.serialize_doc_opts(self.doc.address, 0, 1, "UTF-8").startswith(
            b'<?xml version="1.0" encoding="UTF-8"'))

    def test_failures(self):
        with self.assertRaises(L.MorvaneError) as cm:
            M.serialize_doc(0)
        self.assertEqual(str(cm.exception), "serialization failed")
        self.assertIsNone(M.serialize_doc_opts(0, 0, 0, None))
        self.assertIsNone(M.serialize_elem(0, 0, 0))
        self.assertIsNone(M.serialize_elem_opts(0, 1, 1, "UTF-8"))
        for call in (lambda: M.serialize_elem(-1, 0, 0), lambda: M.serialize_doc(2**64)):
            with self.assertRaises(OverflowError):
                call()
        with self.assertRaises(ValueError):
            M.serialize_doc_opts(self.doc.address, 0, 1, "UTF\0-8")
        with L.FakeTable(morvane_element_serialize_into=(None, None)):
            self.assertIsNone(M.serialize_elem(self.a1, 0, 0))
            self.assertIsNone(M.serialize_elem_opts(self.a1, 0, 0, None))

    def test_options_reaching_the_element_serializer(self):
        seen = []

        def recording(element, dest, capacity, length, options):
            if options:
                o = SerializeOptions.from_address(options)
                seen.append((o.indent, o.declaration, o.encoding))
            else:
                seen.append(None)
            return LIB.morvane_element_serialize_into(element, dest, capacity, length, options)

        with L.FakeTable(morvane_element_serialize_into=(SERIALIZE_INTO, recording)):
            calls = [
                (lambda: M.serialize_elem(self.a1, 0, 0), None),
                (lambda: M.serialize_elem(self.a1, 0, 1), (0, 1, b"UTF-8")),
                (lambda: M.serialize_elem(self.a1, 2, 0), (2, 0, None)),
                (lambda: M.serialize_elem_opts(self.a1, 0, 0, None), (0, 0, None)),
                (lambda: M.serialize_elem_opts(self.a1, 0, 1, "latin-1"), (0, 1, b"latin-1")),
            ]
            for call, want in calls:
                seen.clear()
                with self.subTest(want=want):
                    self.assertIsNotNone(call())
                    self.assertEqual(seen, [want, want])  # the size call and the fill call

    def test_a_fill_that_does_not_match_its_size_gives_none(self):
        def answering(second, written):
            answers = iter([10, second])

            def fake(element, dest, capacity, length, options):
                if length:
                    ctypes.c_uint64.from_address(length).value = written
                return next(answers)
            return fake

        for second, written in [(0, 0), (12, 11), (10, 5), (10, 10)]:
            with self.subTest(second=second, written=written):
                with L.FakeTable(morvane_element_serialize_into=(SERIALIZE_INTO,
                                                                 answering(second, written))):
                    self.assertIsNone(M.serialize_elem(self.a1, 0, 0))
        with L.FakeTable(morvane_element_serialize_into=(SERIALIZE_INTO, answering(10, 9))):
            self.assertEqual(len(M.serialize_elem(self.a1, 0, 0)), 9)

    def test_serialization_leaves_no_memory_behind(self):
        d = self.doc

        def every_call():
            M.serialize_elem(self.a1, 0, 1)
            M.serialize_elem_opts(self.a1, 2, 0, "UTF-8")
            M.serialize_doc(d.address)
            M.serialize_doc_opts(d.address, 1, 1, None)
            M.serialize_doc_opts(0, 0, 0, None)
            try:
                M.serialize_doc(0)
            except L.MorvaneError:
                pass

        self.assertLess(L.growth_per_call(every_call, 2000), 4)


class AttributePairs(unittest.TestCase):
    def setUp(self):
        L.bind()
        self.doc = L.Doc(NS)
        self.a = self.doc.root()

    def tearDown(self):
        self.doc.close()

    def test_both_forms(self):
        self.assertEqual(M.attribute_pairs(self.a, False), [("p:x", "1"), ("y", "2")])
        self.assertEqual(M.attribute_pairs(self.a, True),
                         [("p:x", "1", "p", "u"), ("y", "2", None, None)])
        self.assertEqual([p[:2] for p in M.attribute_pairs(self.a, True)],
                         M.attribute_pairs(self.a, False))
        with L.Doc(b"<e/>") as e:
            for ns in (False, True):
                self.assertEqual(M.attribute_pairs(e.root(), ns), [])
        with L.Doc('<e \u00e9="\u4e2d" b="&lt;&amp;"/>'.encode()) as e:
            self.assertEqual(M.attribute_pairs(e.root(), True),
                             [("\u00e9", "\u4e2d", None, None), ("b", "<&", None, None)])
        self.assertEqual(M.attribute_pairs(M.Element(), True), [])

    def test_refusals(self):
        with self.assertRaisesRegex(TypeError, "expected an Element"):
            M.attribute_pairs("a", True)
        with L.Doc(NS) as other:
            e = other.root()
            M.invalidate(other._accel_registry)
            for ns in (False, True):
                with self.assertRaises(L.MorvaneError) as cm:
                    M.attribute_pairs(e, ns)
                self.assertEqual(str(cm.exception), "operation on a closed document")

    def snapshot_failing(self, failures):
        left = [failures]

        def fake(element, *parts):
            if parts[0] and left[0] > 0:  # a fill call, not a size query
                left[0] -= 1
                return -1
            return LIB.morvane_element_attributes_snapshot(element, *parts)
        return fake

    def test_short_buffers_are_retried_three_times(self):
        with L.FakeTable(morvane_element_attributes_snapshot=(SNAPSHOT, self.snapshot_failing(3))):
            self.assertEqual(M.attribute_pairs(self.a, True),
                             [("p:x", "1", "p", "u"), ("y", "2", None, None)])
        with L.FakeTable(morvane_element_attributes_snapshot=(SNAPSHOT, self.snapshot_failing(4))):
            with self.assertRaises(L.MorvaneError) as cm:
                M.attribute_pairs(self.a, True)
            self.assertEqual(str(cm.exception), "attribute snapshot failed")

    def test_offsets_outside_the_buffer_are_refused(self):
        def bad_offsets(element, n, nc, no, *rest):
            rc = LIB.morvane_element_attributes_snapshot(element, n, nc, no, *rest)
            if n and no:
                ctypes.c_int64.from_address(no + 8).value = 1 << 40
            return rc

        with L.FakeTable(morvane_element_attributes_snapshot=(SNAPSHOT, bad_offsets)):
            with self.assertRaisesRegex(L.MorvaneError, "attribute snapshot failed"):
                M.attribute_pairs(self.a, True)

    def test_pairs_leave_no_memory_behind(self):
        def every_call():
            M.attribute_pairs(self.a, True)
            M.attribute_pairs(self.a, False)
            try:
                M.attribute_pairs(1, True)
            except TypeError:
                pass

        self.assertLess(L.growth_per_call(every_call, 2000), 4)


if __name__ == "__main__":
    unittest.main()
