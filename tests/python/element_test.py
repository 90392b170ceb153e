"""Element objects: names, text, attributes, typed getters, neighbours, indexing, attrib."""
import ctypes
import gc
import sys
import unittest

import morvane_loader as L
from morvane_loader import M

X = (b'<r a="1" n=" 42 " f="2.5" y="yes"><p:c xmlns:p="urn:p" p:k="v">t1<![CDATA[t2]]>t3<d/>'
     b'u1<!--c-->u2</p:c><e/><e/><f>z</f></r>')


class ElementTestCase(unittest.TestCase):
    def setUp(self):
        L.bind()
        self.doc = L.Doc(X)
        self.root = self.doc.root()

    def tearDown(self):
        self.doc.close()


class Accessors(ElementTestCase):
    def test_names_text_and_attributes(self):
        root = self.root
        c = root[0]
        cases = [
            ("c.tag", lambda: c.tag, "{urn:p}c"),
            ("c.namespace", lambda: c.namespace, "urn:p"),
            ("c.prefix", lambda: c.prefix, "p"),
            ("root.namespace", lambda: root.namespace, None),
            ("root.prefix", lambda: root.prefix, None),
            ("c.text", lambda: c.text, "t1t2t3"),
            ("d.tail", lambda: c[0].tail, "u1"),
            ("d.text", lambda: c[0].text, None),
            ("c.tail", lambda: c.tail, None),
            ("f.text", lambda: root[3].text, "z"),
            ("c.itertext", lambda: c.itertext(), ["t1t2t3", "u1", "u2"]),
            ("root.itertext", lambda: root.itertext(), ["t1t2t3", "u1", "u2", "z"]),
            ("get clark", lambda: c.get("{urn:p}k"), "v"),
            ("get clark unclosed", lambda: c.get("{urn:p", 5), 5),
            ("get plain", lambda: root.get("a"), "1"),
            ("get missing", lambda: root.get("zz"), None),
            ("get missing default", lambda: root.get("zz", 7), 7),
            ("get_int", lambda: root.get_int("n"), 42),
            ("get_int missing", lambda: root.get_int("zz", -3), -3),
            ("get_float", lambda: root.get_float("f"), 2.5),
            ("get_bool", lambda: root.get_bool("y"), True),
            ("get_bool unparsable", lambda: root.get_bool("f", True), True),
            ("keys", lambda: root.keys(), ["a", "n", "f", "y"]),
            ("values", lambda: root.values(), ["1", " 42 ", "2.5", "yes"]),
            ("items", lambda: c.items(), [("p:k", "v")]),
            ("attrib", lambda: root.attrib, {"a": "1", "n": " 42 ", "f": "2.5", "y": "yes"}),
            ("sourceline", lambda: root.sourceline, 1),
            ("len", lambda: len(root), 4),
            ("len leaf", lambda: len(root[1]), 0),
            ("last", lambda: root[-1].tag, "f"),
            ("slice step 2", lambda: [e.tag for e in root[::2]], ["{urn:p}c", "e"]),
            ("slice reversed", lambda: [e.tag for e in root[:0:-1]], ["f", "e", "e"]),
            ("slice empty", lambda: root[3:1], []),
            ("getparent", lambda: c.getparent().tag, "r"),
            ("root parent", lambda: root.getparent(), None),
            ("getnext", lambda: c.getnext().tag, "e"),
            ("getprevious", lambda: root[3].getprevious().tag, "e"),
            ("first previous", lambda: c.getprevious(), None),
            ("ptr of made element", lambda: c._ptr, None),
            ("document of made element", lambda: c._document is self.doc, True),
        ]
        for name, call, want in cases:
            with self.subTest(name):
                self.assertEqual(call(), want)

    def test_refusals(self):
        root = self.root
        cases = [
            (lambda: root.get_int("{u}a"), ValueError, "typed attribute getters take a plain name"),
            (lambda: root.get_float("{u}a"), ValueError, "typed attribute getters take a plain name"),
            (lambda: root.get_int("a", 2**31), OverflowError, None),
            (lambda: root.get("a\0b"), ValueError, None),
            (lambda: root[4], IndexError, "child index out of range"),
            (lambda: root[-5], IndexError, "child index out of range"),
            (lambda: root["k"], AttributeError, "_py_getitem"),
            (lambda: root[2**70], AttributeError, "_py_getitem"),
            (lambda: root[::0], ValueError, "slice step cannot be zero"),
        ]
        for call, error, message in cases:
            with self.subTest(message=message, error=error):
                with self.assertRaises(error) as cm:
                    call()
                if message:
                    self.assertIn(message, str(cm.exception))

        def every_refusal():
            for call, error, _ in cases:
                try:
                    call()
                except error:
                    pass

        self.assertLess(L.traced_growth(every_refusal, 5000), 64 * 1024)

    def test_other_keys_go_to_the_types_fallback(self):
        seen = []
        M.Element._py_getitem = lambda element, key: seen.append((element.tag, key)) or "fallback"
        try:
            self.assertEqual(self.root["k"], "fallback")
            self.assertEqual(self.root[2**70], "fallback")
            self.assertEqual(seen, [("r", "k"), ("r", 2**70)])
            self.assertEqual(self.root[0].tag, "{urn:p}c")
        finally:
            del M.Element._py_getitem

    def test_text_runs_stop_at_other_nodes(self):
        cases = [
            (b"<a>x<!--c-->y<b/>z</a>", "x", ["x", "y", "z"], None),
            (b"<a><![CDATA[<]]>&amp;<?p d?>q<b/>t1<![CDATA[t2]]><!--c-->t3</a>", "<&",
             ["<&", "q", "t1t2", "t3"], "t1t2"),
            (b"<a><b>in</b></a>", None, ["in"], None),
            (b"<a>\xc3\xa9<b/></a>", "\u00e9", ["\u00e9"], None),
        ]
        for xml, text, texts, tail_of_first_child in cases:
            with self.subTest(xml=xml), L.Doc(xml) as doc:
                root = doc.root()
                self.assertEqual(root.text, text)
                self.assertEqual(root.itertext(), texts)
                if tail_of_first_child is not None:
                    self.assertEqual(root[0].tail, tail_of_first_child)

    def test_sourceline_counts_lines(self):
        with L.Doc(b"<a>\n<b/>\n\n<c/></a>") as doc:
            root = doc.root()
            self.assertEqual([root.sourceline, root[0].sourceline, root[1].sourceline], [1, 2, 4])

    def test_address_zero_has_nothing(self):
        e = M.Element()
        for name, call, want in [
            ("tag", lambda: e.tag, None), ("text", lambda: e.text, None),
            ("tail", lambda: e.tail, None), ("keys", lambda: e.keys(), []),
            ("itertext", lambda: e.itertext(), []), ("len", lambda: len(e), 0),
            ("get", lambda: e.get("a", 5), None), ("get_int", lambda: e.get_int("a", 5), 5),
            ("getparent", lambda: e.getparent(), None), ("_raw", lambda: e._raw, None),
        ]:
            with self.subTest(name):
                self.assertEqual(call(), want)
        with self.assertRaisesRegex(AttributeError, "_py_getitem"):
            e[0]


class Attrib(ElementTestCase):
    def test_attrib_is_one_read_only_dict(self):
        root = self.root
        attrib = root.attrib
        self.assertIs(root.attrib, attrib)
        self.assertIsInstance(attrib, dict)
        for change in (lambda: attrib.__setitem__("a", "2"), lambda: attrib.__delitem__("a")):
            with self.assertRaisesRegex(TypeError, "'attrib' is read-only"):
                change()
        self.assertEqual(attrib["a"], "1")
        # the dict's own methods work on the cached copy only
        attrib.update(z="1")
        self.assertEqual(root.attrib["z"], "1")
        self.assertIsNone(root.get("z"))
        self.assertEqual(self.doc.root().attrib, {"a": "1", "n": " 42 ", "f": "2.5", "y": "yes"})

    def test_tag_and_attrib_caches_outlive_changes(self):
        f = self.root[3]
        self.assertEqual(f.tag, "f")
        f._raw = self.root[1]._raw
        self.assertEqual(f.tag, "f")  # cached on the object
        self.assertEqual(f.text, None)  # not cached: read from the new address


class SetText(ElementTestCase):
    def test_set_text(self):
        f = self.root[3]
        f.text = "new \u00e9"
        self.assertEqual(f.text, "new \u00e9")
        self.assertEqual(self.root.itertext(), ["t1t2t3", "u1", "u2", "new \u00e9"])
        with self.assertRaisesRegex(NotImplementedError, "deleting text"):
            del f.text
        with self.assertRaises(TypeError):
            f.text = 5
        with self.assertRaisesRegex(ValueError, "NUL"):
            f.text = "a\0b"
        self.assertEqual(f.text, "new \u00e9")

    def test_library_refusal_and_unbound_entry(self):
        prototype = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_char_p)
        with L.FakeTable(morvane_element_set_text=(prototype, lambda e, t: -1)):
            with self.assertRaises(L.MorvaneError) as cm:
                self.root[3].text = "x"
            self.assertEqual(str(cm.exception), "set_text failed")
        with L.FakeTable(morvane_element_set_text=(prototype, None)):
            with self.assertRaises(L.MorvaneError) as cm:
                self.root[3].text = "x"
            self.assertEqual(str(cm.exception), "accelerator is not bound")
        self.assertEqual(self.root[3].text, "z")

    def test_entries_bound_to_zero_are_never_called(self):
        with L.FakeTable(morvane_element_name=(None, None), morvane_element_child=(None, None)):
            self.assertIsNone(self.root.tag)
            self.assertEqual(len(self.root), 4)
            with self.assertRaisesRegex(AttributeError, "_py_getitem"):
                self.root[0]
        with L.FakeTable(morvane_element_attribute_ns=(None, None)):
            # Clark names are then looked up as plain names, braces included
            self.assertEqual(self.root[0].get("{urn:p}k", 5), 5)
            self.assertEqual(self.root[0].get("p:k"), "v")


class Lifetime(unittest.TestCase):
    def setUp(self):
        L.bind()

    def test_types_keep_their_reference_counts(self):
        class Sub(M.Element):
            pass

        with L.Doc(X) as doc:
            root = doc.root()
            readonly = type(root.attrib)
            counts = [sys.getrefcount(t) for t in (Sub, M.Element, readonly)]
            for _ in range(100_000):
                Sub()
                root[0].attrib
            gc.collect()
            self.assertEqual([sys.getrefcount(t) for t in (Sub, M.Element, readonly)], counts)

    def test_accessors_leave_no_memory_behind(self):
        with L.Doc(X) as doc:
            root = doc.root()

            def every_accessor():
                c = root[0]
                (c.tag, c.text, c[0].tail, c.itertext(), c.get("{urn:p}k"), root.attrib,
                 root.items(), root.keys(), root.values(), root.get_int("n"), root[::2],
                 c.getparent(), c.getnext(), root[1].getprevious(), c.sourceline, c.namespace)
                try:
                    root[9]
                except IndexError:
                    pass

            self.assertLess(L.traced_growth(every_accessor, 20_000), 64 * 1024)

    def test_itertext_of_a_very_deep_tree(self):
        depth = 100_000
        xml = b"<a>" * depth + b"x" + b"</a>" * depth
        L.LIB.morvane_set_max_depth(depth + 10)
        try:
            with L.Doc(xml) as doc:
                root = doc.root()
                self.assertEqual(root.itertext(), ["x"])
        finally:
            L.LIB.morvane_set_max_depth(256)


if __name__ == "__main__":
    unittest.main()
