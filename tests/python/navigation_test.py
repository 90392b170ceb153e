"""Element objects from addresses, child walks, find_first/find_path, SubtreeIterator, iterparse."""
import ctypes
import gc
import sys
import unittest

import morvane_loader as L
from morvane_loader import M

W = b'<r><a><c/></a><a><b>2</b></a><q:a xmlns:q="u"/></r>'
N = b'<r><a/><q:a xmlns:q="u"><a/></q:a><b/></r>'

L.LIB.morvane_iterparse_new.restype = ctypes.c_void_p
L.LIB.morvane_iterparse_new.argtypes = [ctypes.c_char_p, ctypes.c_size_t]
L.LIB.morvane_iterparse_free.restype = None
L.LIB.morvane_iterparse_free.argtypes = [ctypes.c_void_p]


def tags(elements):
    return [e.tag for e in elements]


class Navigation(unittest.TestCase):
    def setUp(self):
        L.bind()

    def test_create_and_materialize(self):
        with L.Doc(W) as doc:
            root = doc.root()
            handle = object()
            e = M.create(root._raw, handle, doc)
            self.assertEqual((e.tag, e._ptr, e._document), ("r", handle, doc))
            a1, a2 = root[0]._raw, root[1]._raw
            got = M.materialize(["h1", "h2", "h3"], doc, [a1, a2, "x", 99])
            self.assertEqual([(x._raw, x._ptr) for x in got], [(a1, "h1"), (a2, "h2"), (None, "h3")])
            self.assertEqual(M.materialize([], doc, []), [])
            M.invalidate(doc._accel_registry)  # all of them were registered
            for x in [e] + got:
                with self.assertRaisesRegex(L.MorvaneError, "operation on a closed document"):
                    x.tag
            M.close_document(doc.address)
            doc.address = None
        cases = [
            (lambda: M.materialize([1, 2], None, [1]), ValueError, "addresses shorter than ptrs"),
            (lambda: M.materialize(5, None, []), TypeError, "ptrs must be a sequence"),
            (lambda: M.materialize([], None, 5), TypeError, "addresses must be a sequence"),
            (lambda: M.materialize([1], None, [-1]), OverflowError, None),
            (lambda: M.create(-1, None, None), OverflowError, None),
        ]
        for call, error, message in cases:
            with self.subTest(message=message):
                with self.assertRaises(error) as cm:
                    call()
                if message:
                    self.assertEqual(str(cm.exception), message)

    def test_children_and_finds(self):
        with L.Doc(W) as doc:
            r = doc.root()
            self.assertEqual(tags(M.children(r)), ["a", "a", "{u}a"])
            self.assertEqual(M.children(r[0][0]), [])
            self.assertEqual(M.children(M.Element()), [])  # address 0
            # backtracking: the first a has no b, the second has
            b = M.find_path(r._raw, ["a", "b"], doc)
            self.assertEqual((b.tag, b.text, b._document), ("b", "2", doc))
            self.assertIsNone(M.find_path(r._raw, ["a", "zz"], doc))
            self.assertIsNone(M.find_path(r._raw, [], doc))
            self.assertEqual(M.find_path(r._raw, ["a"], doc)._raw, r[0]._raw)
            # the namespaced a is never a match for an unqualified step
            self.assertEqual(M.find_first(r[1]._raw, "b", doc).text, "2")
            self.assertIsNone(M.find_first(r[2]._raw, "a", doc))
            self.assertIsNone(M.find_first(r._raw, "q:a", doc))
            self.assertIsNone(M.find_first(0, "a", doc))
            found = M.find_first(r._raw, "a", doc)
            self.assertEqual(found._raw, r[0]._raw)
            M.invalidate(doc._accel_registry)
            for e in (b, found):
                with self.assertRaisesRegex(L.MorvaneError, "closed document"):
                    e.tag
            with self.assertRaisesRegex(L.MorvaneError, "operation on a closed document"):
                M.children(r)
            M.close_document(doc.address)
            doc.address = None
        cases = [
            (lambda: M.children("x"), TypeError, "expected an Element"),
            (lambda: M.find_path(0, 5, None), TypeError, "steps must be a sequence"),
            (lambda: M.find_path(8, ["a", 5], None), TypeError, None),
            (lambda: M.find_first(8, 5, None), TypeError, None),
        ]
        for call, error, message in cases:
            with self.subTest(message=message):
                with self.assertRaises(error) as cm:
                    call()
                if message:
                    self.assertEqual(str(cm.exception), message)

    def test_children_of_an_element_without_document(self):
        with L.Doc(W) as doc:
            r = doc.root()
            del r._document
            kids = M.children(r)
            self.assertEqual([k._document for k in kids], [None, None, None])

    def test_subtree_iter_filters(self):
        with L.Doc(N) as doc:
            r = doc.root()
            cases = [
                (True, None, None, ["r", "a", "{u}a", "a", "b"]),
                (False, None, None, ["a", "{u}a", "a", "b"]),
                (False, None, "a", ["a", "a"]),
                (False, "u", "a", ["{u}a"]),
                (False, "u", None, ["a", "{u}a", "a", "b"]),
                (False, "", "a", []),
                (True, None, "r", ["r"]),
            ]
            for include_self, ns, local, want in cases:
                with self.subTest(include_self=include_self, ns=ns, local=local):
                    self.assertEqual(tags(M.subtree_iter(r, include_self, ns, local)), want)
            # the walk stays inside the subtree it started from
            qa = r[1]
            self.assertEqual(tags(M.subtree_iter(qa, True, None, None)), ["{u}a", "a"])
            leaf = r[2]
            self.assertEqual(tags(M.subtree_iter(leaf, False, None, None)), [])
            self.assertEqual(tags(M.subtree_iter(leaf, True, None, None)), ["b"])
            it = M.subtree_iter(r, True, None, None)
            self.assertIs(iter(it), it)
            self.assertIsInstance(it, M.SubtreeIterator)
            self.assertRegex(repr(it), r"^<morvane\.SubtreeIterator object at 0x[0-9a-f]+>$")
            first = next(it)
            self.assertIs(first._document, doc)
            with self.assertRaises(TypeError):
                type("Sub", (M.SubtreeIterator,), {})
            M.invalidate(doc._accel_registry)
            with self.assertRaises(L.MorvaneError) as cm:
                next(it)
            self.assertEqual(str(cm.exception), "operation on a closed document")
            with self.assertRaisesRegex(L.MorvaneError, "operation on a closed document"):
                M.subtree_iter(r, True, None, None)
            M.close_document(doc.address)
            doc.address = None
        cases = [
            (lambda: M.subtree_iter("x", True, None, None), TypeError),
            (lambda: M.subtree_iter(M.Element(), True, None, 5), TypeError),
            (lambda: M.subtree_iter(M.Element(), True, "\ud800", "a"), UnicodeEncodeError),
        ]
        for call, error in cases:
            with self.assertRaises(error):
                call()
        self.assertEqual(list(M.subtree_iter(M.Element(), True, None, None)), [])

    def test_subtree_iter_of_a_deep_tree(self):
        depth = 20_000
        xml = b"<a>" * depth + b"</a>" * depth
        L.LIB.morvane_set_max_depth(depth + 10)
        try:
            with L.Doc(xml) as doc:
                self.assertEqual(sum(1 for _ in M.subtree_iter(doc.root(), True, None, "a")), depth)
        finally:
            L.LIB.morvane_set_max_depth(256)

    def test_iterator_holds_its_owner_and_document(self):
        doc = L.Doc(N)
        r = doc.root()
        counts = sys.getrefcount(r), sys.getrefcount(doc)
        it = M.subtree_iter(r, False, None, None)
        self.assertEqual((sys.getrefcount(r), sys.getrefcount(doc)), (counts[0] + 1, counts[1] + 1))
        closer = doc.close
        del r, doc
        gc.collect()
        self.assertEqual(tags(it), ["a", "{u}a", "a", "b"])
        del it
        closer()

    def test_iterparse_elements_close_with_their_document(self):
        # mode 0 frees each element's document at the next call, mode 1 all of them with the
        # reader: elements kept past that raise instead of reading freed memory
        data = b"<root>" + b"".join(b'<rec id="%d"><v>%d</v></rec>' % (i, i)
                                    for i in range(50)) + b"</root>"
        reaches = [
            ("the element", lambda e: e, lambda x: x.get("id")),
            ("its child", lambda e: e[0], lambda x: x.text),
            ("a child's parent", lambda e: e[0].getparent(), lambda x: x.get("id")),
            ("a walked child", lambda e: list(M.subtree_iter(e, False, None, None))[0],
             lambda x: x.text),
            ("a found child", lambda e: M.find_first(e._raw, "v", e._document), lambda x: x.text),
        ]
        for mode in (0, 1):
            for name, reach, read in reaches:
                with self.subTest(mode=mode, reach=name):
                    reader = L.Reader(data, mode)
                    kept = [reach(e) for e in reader if e.tag == "rec"]
                    self.assertEqual(len(kept), 50)
                    if mode == 1:  # the one document lives until the reader is freed
                        self.assertEqual([read(x) for x in kept], [str(i) for i in range(50)])
                    reader.close()
                    for x in kept:
                        with self.assertRaisesRegex(L.MorvaneError, "closed document"):
                            read(x)
        with L.Reader(data) as reader:
            first = reader.next()
            self.assertEqual(first.get("id"), "0")
            self.assertEqual(reader.next().get("id"), "1")
            with self.assertRaisesRegex(L.MorvaneError, "closed document"):
                first.tag

    def test_iterparse_elements_of_a_sentinel_without_registry(self):
        data = b"<r><a>1</a><a>2</a></r>"
        reader = L.LIB.morvane_iterparse_new(data, len(data))
        self.assertTrue(reader)
        try:
            sentinel = object()
            first = M.iterparse_next(reader, sentinel)
            self.assertEqual((first.tag, first.text), ("a", "1"))
            self.assertIs(first._document, sentinel)
            with L.Doc(N) as doc:
                M.invalidate(doc._accel_registry)
            reg = M.new_registry()
            M.invalidate(reg)
            self.assertEqual(first.tag, "a")
            seen = []
            while (e := M.iterparse_next(reader, sentinel)) is not None:
                seen.append(e.tag)
            self.assertEqual(seen, ["a"])  # mode 0: the root's children
            self.assertIsNone(M.iterparse_next(0, sentinel))
        finally:
            L.LIB.morvane_iterparse_free(reader)

    def test_walks_leave_no_memory_behind(self):
        with L.Doc(W) as doc:
            r = doc.root()

            def every_walk():
                M.children(r)
                M.find_path(r._raw, ["a", "b"], doc)
                M.find_first(r._raw, "a", doc)
                list(M.subtree_iter(r, True, "u", "a"))
                list(M.subtree_iter(r, True, None, None))
                M.materialize([None, None], doc, [r._raw, r[0]._raw])
                for bad in (lambda: M.children(1), lambda: M.find_path(8, ["a", 1], doc),
                            lambda: M.subtree_iter(r, True, None, 5)):
                    try:
                        bad()
                    except TypeError:
                        pass

            self.assertLess(L.growth_per_call(every_walk, 2000), 4)


if __name__ == "__main__":
    unittest.main()
