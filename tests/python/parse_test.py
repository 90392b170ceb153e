"""The parse calls, close_document and document_root."""
import ctypes
import os
import sys
import tempfile
import unittest

import morvane_loader as L
from morvane_loader import M

LATIN1_SPELLINGS = ["ISO-8859-1", "iso-8859-1", "ISO8859-1", "LATIN1", "latin1", "LATIN-1",
                    "latin-1"]


def root_text(triple):
    """The root's text, or the name of the error reading it; the document is closed."""
    address, registry, status = triple
    try:
        return M.document_root(address, None).text
    except Exception as e:  # pylint: disable=broad-except
        return type(e).__name__
    finally:
        M.invalidate(registry)
        M.close_document(address)


class Parse(unittest.TestCase):
    def setUp(self):
        L.bind()

    def test_triples(self):
        cases = [
            (lambda: M.parse(b"<a/>", False), True, 0),
            (lambda: M.parse(b"<a/>", True), True, 0),
            (lambda: M.parse(b"<a>", False), False, -2),
            (lambda: M.parse(b"<a>", True), True, 0),  # recover closes open elements
            (lambda: M.parse(b"<a", True), True, -2),  # nothing to recover: an empty document
            (lambda: M.parse(b"", False), False, -2),
            (lambda: M.parse(bytearray(b"<a/>"), False), True, 0),
            (lambda: M.parse(memoryview(b"<a/><b/>")[:4], False), True, 0),
            (lambda: M.parse_with_encoding(b"<a/>", False), True, 0),
            (lambda: M.parse_with_encoding(b"<a", True), True, -2),
            (lambda: M.parse_file(b"missing.xml"), False, -6),
            (lambda: M.parse_file(b""), False, -6),
        ]
        for call, has_document, status in cases:
            with self.subTest(status=status, has_document=has_document):
                address, registry, got = call()
                self.assertEqual(got, status)
                if has_document:
                    self.assertIsInstance(address, int)
                    self.assertEqual(type(registry).__name__, "PyCapsule")
                    M.invalidate(registry)
                    M.close_document(address)
                else:
                    self.assertEqual((address, registry), (None, None))

    def test_argument_errors(self):
        cases = [
            (lambda: M.parse("<a/>", False), TypeError, None),
            (lambda: M.parse(b"<a/>"), TypeError, None),
            (lambda: M.parse_inplace(-1, 4, False, 0), OverflowError, None),
            (lambda: M.parse_inplace(2**64, 4, False, 0), OverflowError, None),
            (lambda: M.parse_inplace(8, -1, False, 0), ValueError, "length must not be negative"),
            (lambda: M.parse_file(b"a.xml\0x"), ValueError, "embedded null byte"),
            (lambda: M.parse_file("a.xml"), TypeError, None),
            (lambda: M.close_document(-1), OverflowError, None),
            (lambda: M.document_root("1", None), TypeError, None),
        ]
        for call, error, message in cases:
            with self.subTest(error=error, message=message):
                with self.assertRaises(error) as cm:
                    call()
                if message:
                    self.assertEqual(str(cm.exception), message)

        def every_refusal():
            for call, error, _ in cases:
                try:
                    call()
                except error:
                    pass

        self.assertLess(L.traced_growth(every_refusal, 5000), 64 * 1024)

    def test_declared_latin1_both_ways(self):
        # The library converts for the plain call; the module applies the same rule before the
        # recovering parse. Other names leave the byte as it is, which reads back as invalid
        # UTF-8 either way.
        cases = [(s, "\u00e9") for s in LATIN1_SPELLINGS] + [
            ("iso-latin-1", "UnicodeDecodeError"), ("utf-8", "UnicodeDecodeError")]
        for spelling, want in cases:
            data = f'<?xml version="1.0" encoding="{spelling}"?><a>\xe9</a>'.encode("latin-1")
            with self.subTest(spelling=spelling):
                self.assertEqual(root_text(M.parse_with_encoding(data, False)), want)
                self.assertEqual(root_text(M.parse_with_encoding(data, True)), want)
        # without a declaration nothing is converted
        self.assertEqual(root_text(M.parse_with_encoding(b"<a>\xc3\xa9</a>", True)), "\u00e9")

    def test_parse_file(self):
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "a.xml")
            with open(path, "wb") as f:
                f.write(b"<a>file</a>")
            raw = os.fsencode(path)
            self.assertEqual(root_text(M.parse_file(raw)), "file")
            self.assertEqual(root_text(M.parse_file(raw + b"\0")), "file")  # a closing NUL
            # a cut at a NUL would open the first file
            with self.assertRaises(ValueError):
                M.parse_file(raw + b"\0.other")

    def test_parse_inplace(self):
        buf = ctypes.create_string_buffer(b"<a/>X")
        address, registry, status = M.parse_inplace(ctypes.addressof(buf), 4, False, 0)
        self.assertEqual(status, 0)
        self.assertEqual(M.document_root(address, None).tag, "a")
        # the library leaves the caller's bytes alone (no NUL is written after them)
        self.assertEqual(buf.raw, b"<a/>X\0")
        M.invalidate(registry)
        M.close_document(address)
        # with recover or flags the text is copied: the buffer is free once the call returns
        buf = ctypes.create_string_buffer(b"<b>t")
        address, registry, status = M.parse_inplace(ctypes.addressof(buf), 4, True, 0)
        self.assertEqual(status, 0)
        ctypes.memset(buf, 0, 5)
        root = M.document_root(address, None)
        self.assertEqual((root.tag, root.text), ("b", "t"))
        M.invalidate(registry)
        M.close_document(address)
        self.assertEqual(M.parse_inplace(0, 0, False, 0), (None, None, -2))

    def test_options_passed_to_the_options_parse(self):
        seen = []

        def fake(data, length, options, status):
            o = options.contents
            seen.append((o.flags, o.strict, o.max_depth, o.recover, length))
            status[0] = -2
            return None

        prototype = ctypes.CFUNCTYPE(ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t,
                                     ctypes.POINTER(L.ParseOptions), ctypes.POINTER(ctypes.c_int))
        buf = ctypes.create_string_buffer(b"<")
        with L.FakeTable(morvane_parse_string_ex=(prototype, fake)):
            self.assertEqual(M.parse(b"<", True), (None, None, -2))
            M.parse_inplace(ctypes.addressof(buf), 1, False, 4)
            M.parse_inplace(ctypes.addressof(buf), 1, True, 0)
            M.parse_with_encoding(b"<", True)
        self.assertEqual(seen, [(0, -1, 0, 1, 1), (4, -1, 0, 0, 1), (0, -1, 0, 1, 1),
                                (0, -1, 0, 1, 1)])
        with L.FakeTable(morvane_parse_string_ex=(None, None)):
            with self.assertRaisesRegex(L.MorvaneError, "accelerator is not bound"):
                M.parse(b"<a/>", True)
            self.assertEqual(M.parse(b"<a/>", False)[2], 0)

    def test_document_root_registers_with_the_documents_capsule(self):
        with L.Doc(b"<a><b/></a>") as doc:
            base = sys.getrefcount(doc._accel_registry)
            other = M.document_root(doc.address, object())
            self.assertEqual(sys.getrefcount(doc._accel_registry), base)
            root = doc.root()
            self.assertEqual(sys.getrefcount(doc._accel_registry), base + 1)
            self.assertIs(root._document, doc)
            self.assertIsNone(root._ptr)
            self.assertEqual(other.tag, "a")
            self.assertIsNone(M.document_root(0, doc))
        self.assertIsNone(M.close_document(0))

    def test_parse_and_close_leave_no_memory_behind(self):
        def once():
            address, registry, status = M.parse(b'<a x="1"><b>t</b></a>', False)
            root = M.document_root(address, None)
            root.tag
            M.invalidate(registry)
            M.close_document(address)
            M.parse(b"<a>", False)
            M.parse_file(b"missing.xml")

        self.assertLess(L.traced_growth(once, 5000), 64 * 1024)


if __name__ == "__main__":
    unittest.main()
