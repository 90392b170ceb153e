"""The live-element registry: elements are closed by invalidate() before their document is freed."""
import datetime
import gc
import sys
import unittest

import morvane_loader as L
from morvane_loader import M

X = b'<r a="1"><c>t</c><e/><e/><f>z</f></r>'


class Invalidate(unittest.TestCase):
    def setUp(self):
        L.bind()

    def test_closed_elements_refuse_every_accessor(self):
        doc = L.Doc(X)
        root = doc.root()
        child = root[0]
        child._ptr = object()
        unregistered = M.document_root(doc.address, object())
        M.invalidate(doc._accel_registry)
        # not on the list: still answers until the document is freed
        self.assertEqual(unregistered.tag, "r")
        M.close_document(doc.address)
        doc.address = None
        closed = [
            ("tag", lambda e: e.tag), ("text", lambda e: e.text), ("tail", lambda e: e.tail),
            ("attrib", lambda e: e.attrib), ("namespace", lambda e: e.namespace),
            ("prefix", lambda e: e.prefix), ("sourceline", lambda e: e.sourceline),
            ("keys", lambda e: e.keys()), ("values", lambda e: e.values()),
            ("items", lambda e: e.items()), ("itertext", lambda e: e.itertext()),
            ("get", lambda e: e.get("a")), ("get_int", lambda e: e.get_int("a")),
            ("get_float", lambda e: e.get_float("a")), ("get_bool", lambda e: e.get_bool("a")),
            ("getparent", lambda e: e.getparent()), ("getnext", lambda e: e.getnext()),
            ("getprevious", lambda e: e.getprevious()), ("len", len),
            ("index", lambda e: e[0]), ("slice", lambda e: e[:]),
            ("set text", lambda e: setattr(e, "text", "x")),
        ]
        for element in (root, child):
            for name, call in closed:
                with self.subTest(element=element._raw, accessor=name):
                    with self.assertRaises(L.MorvaneError) as cm:
                        call(element)
                    self.assertEqual(str(cm.exception), "operation on a closed document")
        self.assertEqual(root._raw, 2**64 - 1)
        self.assertIsNone(child._ptr)
        self.assertIs(child._document, doc)  # kept, with the caches

    def test_bad_capsules(self):
        with self.assertRaisesRegex(TypeError, "expected a registry capsule"):
            M.invalidate(5)
        with self.assertRaises(ValueError):
            M.invalidate(datetime.datetime_CAPI)  # a capsule of another name
        cap = M.new_registry()
        M.invalidate(cap)
        M.invalidate(cap)  # an empty list is fine, twice

    def test_each_registered_element_holds_the_capsule(self):
        with L.Doc(X) as doc:
            cap = doc._accel_registry
            base = sys.getrefcount(cap)
            root = doc.root()
            children = root[:]
            self.assertEqual(sys.getrefcount(cap), base + 1 + len(children))
            unregistered = M.document_root(doc.address, None)
            self.assertEqual(sys.getrefcount(cap), base + 1 + len(children))
            del children, root, unregistered
            self.assertEqual(sys.getrefcount(cap), base)

    def test_elements_outliving_their_document_object(self):
        # the element is the last owner of the registry: its death must not touch freed memory
        doc = L.Doc(X)
        address = doc.address
        e = doc.root()
        del e._document
        cap = doc._accel_registry
        del doc, cap
        gc.collect()
        del e
        L.LIB.morvane_document_free(address)

    def test_unlinking_anywhere_keeps_the_list(self):
        with L.Doc(X) as doc:
            root = doc.root()
            elements = [root[i % 4] for i in range(8)]
            for i in (0, 7, 3, 4):  # head, tail, middle neighbours
                elements[i] = None
            survivors = [e for e in elements if e is not None] + [root]
            M.invalidate(doc._accel_registry)
            for e in survivors:
                self.assertEqual(e._raw, 2**64 - 1)
            self.assertIsNone(doc.root().get("zz"))  # a new element after invalidate works
            M.invalidate(doc._accel_registry)

    def test_finalizers_that_free_other_elements(self):
        # Dropping the first handle frees every other element of the list: invalidate must
        # have finished its walk by then.
        class ClearOnDelete:
            def __init__(self, holder, doc):
                self.holder = holder
                self.doc = doc

            def __del__(self):
                self.holder.clear()
                # elements made meanwhile join the emptied list and stay usable
                M.document_root(self.doc.address, self.doc)

        with L.Doc(X) as doc:
            holder = []
            root = doc.root()
            for _ in range(1000):
                e = root[1]
                e._ptr = ClearOnDelete(holder, doc)
                holder.append(e)
            del e, root
            M.invalidate(doc._accel_registry)
            self.assertEqual(holder, [])
            late = doc.root()
            self.assertEqual(late.tag, "r")
        self.assertEqual(late._raw, 2**64 - 1)


if __name__ == "__main__":
    unittest.main()
