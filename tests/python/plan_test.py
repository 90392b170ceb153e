"""Plan shapes and the conversion of plan results, over a fake value tree and end to end."""
import ctypes
import unittest

import morvane_loader as L
from morvane_loader import M
from plan_fake import FakePlan, V


def text(name, value, tag=0, kind=1, position=0):
    return V(kind, name=name, text=value, tag=tag, position=position)


def record(name, children=(), attrs=(), tag=0):
    return V(0, name=name, children=children, attrs=attrs, tag=tag)


def convert(root, plans, callback=None):
    fake = FakePlan(root)
    shape = M.plan_shape_build(plans, callback)
    with fake.table():
        return M.plan_convert(fake.root, shape)


def children_of(root, rows, plans_after=(), callback=None):
    return convert(root, [([], rows)] + list(plans_after), callback)["children"]


class Conversion(unittest.TestCase):
    def setUp(self):
        L.bind()

    def test_rows(self):
        leaf_plan = (["k"], [("t", 1, -1, 0)])
        run = [record("e", [text("t", "1")], [("k", "a")]),
               record("e", [text("t", "2")], [("k", "b")]),
               record("e", [text("t", "3")], [("k", "c")])]
        cases = [
            ("nothing left, mode 2", [], [("x", 2, -1, 0)], {"x": []}),
            ("nothing left, mode 1", [], [("x", 1, -1, 0)], {"x": None}),
            ("nothing left, mode 7", [], [("x", 7, -1, 0)], {"x": []}),
            ("repeated names collect", [text("x", "a"), text("x", "b")],
             [("x", 1, -1, 0), ("x", 1, -1, 0)], {"x": ["a", "b"]}),
            ("a run of three records", run, [("e", 3, 1, 0)],
             {"e": [{"attributes": {"k": v}, "children": {"t": t}}
                    for v, t in (("a", "1"), ("b", "2"), ("c", "3"))]}),
            ("one record stands alone", run[:1], [("e", 3, 1, 0)],
             {"e": {"attributes": {"k": "a"}, "children": {"t": "1"}}}),
            ("mode 3 on another name", [text("z", "1")], [("e", 3, 1, 0), ("z", 1, -1, 0)],
             {"e": None, "z": "1"}),
            ("typed ints", [text("n", " 42 ", tag=1)], [("n", 1, -1, 1)], {"n": 42}),
            ("typed float and bool", [text("f", "2.5", 2), text("b", "true", 3)],
             [("f", 1, -1, 2), ("b", 1, -1, 3)], {"f": 2.5, "b": True}),
            ("a bad number falls back to text", [text("n", "abc", 1)], [("n", 1, -1, 1)],
             {"n": "abc"}),
            ("invalid UTF-8 replaced", [text("s", b"a\xffb")], [("s", 1, -1, 0)],
             {"s": "a\ufffdb"}),
            ("no text", [V(1, name="s")], [("s", 1, -1, 0)], {"s": None}),
            ("records are not scalars", [record("x")], [("x", 1, -1, 0)], {"x": None}),
            ("a name mismatch is missing", [text("y", "1")], [("x", 1, -1, 0), ("y", 1, -1, 0)],
             {"x": None, "y": "1"}),
            ("mode 2 list", [V(2, name="l", children=[text("l", "a"), text("l", "b")])],
             [("l", 2, -1, 0)], {"l": ["a", "b"]}),
            ("mode 2 list of other items", [V(2, name="l", children=[text("m", "a")])],
             [("l", 2, -1, 0)], {"l": []}),
            ("mode 0 list of nameless texts", [V(2, name="l", children=[text(None, "a")])],
             [("l", 0, -1, 0)], {"l": ["a"]}),
            ("mode 0 list of named texts", [V(2, name="l", children=[text("x", "a")])],
             [("l", 0, -1, 0)], {"l": None}),
            ("mode 7 records and markup",
             [V(2, name="rest", children=[record("e", [text("t", "1")], [("k", "z")]),
                                          text("m", "<m/>", kind=3)])],
             [("rest", 7, 1, 0)],
             {"rest": [{"attributes": {"k": "z"}, "children": {"t": "1"}}, "<m/>"]}),
            ("a typed run takes its first value", [text("n", "1", 1), text("n", "2", 1),
                                                   text("s", "x")],
             [("n", 1, -1, 1), ("n", 1, -1, 1), ("s", 1, -1, 0)],
             {"n": [1, None], "s": "x"}),
        ]
        for name, values, rows, want in cases:
            with self.subTest(name):
                self.assertEqual(children_of(record(None, values), rows, [leaf_plan]), want)

    def test_typed_run_of_records(self):
        run = [record("e", [text("t", str(i))], tag=1) for i in range(3)]
        rows = [("e", 3, 1, 1), ("e", 3, 1, 1)]
        got = children_of(record(None, run), rows, [([], [("t", 1, -1, 0)])])
        self.assertEqual(got, {"e": [[{"attributes": {}, "children": {"t": str(i)}}
                                      for i in range(3)], None]})

    def test_callback_values(self):
        seen = []

        def callback(*args):
            seen.append(args)
            return ("made", args[0])

        got = children_of(record(None, [text("k", "abc", tag=5, kind=4, position=77),
                                        V(4, name="k2", tag=0)]),
                          [("k", 6, -1, 0), ("k2", 6, -1, 0)], callback=callback)
        self.assertEqual(got, {"k": ("made", "abc"), "k2": ("made", None)})
        self.assertEqual(seen, [("abc", 77, 5), (None, 0, 0)])
        # a typed row whose text does not convert also goes to the callback
        got = children_of(record(None, [text("k", "abc", tag=1, kind=4)]), [("k", 6, -1, 1)],
                          callback=lambda *a: a)
        self.assertEqual(got, {"k": ("abc", 0, 1)})

        def failing(*args):
            raise KeyError("from the callback")

        with self.assertRaises(KeyError):
            children_of(record(None, [text("k", "x", kind=4)]), [("k", 6, -1, 0)],
                        callback=failing)

    def test_attributes_in_plan_order(self):
        root = record(None, attrs=[("b", "2"), ("a", "1")])
        self.assertEqual(convert(root, [(["a", "b"], [])])["attributes"], {"a": None, "b": "2"})
        root = record(None, attrs=[("a", "1"), ("c", "3")])
        self.assertEqual(convert(root, [(["a", "b", "c"], [])])["attributes"],
                         {"a": "1", "b": None, "c": "3"})
        self.assertEqual(convert(record(None), [(["a"], [])]), {"attributes": {"a": None},
                                                                 "children": {}})
        self.assertEqual(convert(record(None, attrs=[("a", "1")]), []),
                         {"attributes": {}, "children": {}})

    def test_refused_shapes(self):
        cases = [
            ([([], [("e", 3, 2, 0)]), ([], [])], ValueError, "child plan index out of range"),
            ([([], [("e", 3, -1, 0)])], ValueError, "child plan index out of range"),
            ([([], [("e", 7, 1, 0)])], ValueError, "child plan index out of range"),
            (5, TypeError, "plans must be a sequence"),
            ([(5, [])], TypeError, "attr_names must be a sequence"),
            ([([], 5)], TypeError, "rows must be a sequence"),
            ([[[], []]], TypeError, "a plan must be an (attr_names, rows) tuple"),
            ([([], [["e", 1, -1, 0]])], TypeError,
             "a plan row must be a (name, mode, child_plan, type) tuple"),
            ([([], [("e", 1, -1)])], TypeError, None),
            ([([], [(5, 1, -1, 0)])], TypeError, None),
            ([([1], [])], TypeError, None),
            ([(["\ud800"], [])], UnicodeEncodeError, None),
        ]
        for plans, error, message in cases:
            with self.subTest(plans=plans):
                with self.assertRaises(error) as cm:
                    M.plan_shape_build(plans, None)
                if message:
                    self.assertEqual(str(cm.exception), message)
        # a negative child plan is fine where none is followed
        M.plan_shape_build([([], [("e", 7, -1, 0), ("f", 1, 9, 0)])], None)

    def test_only_shape_capsules_are_converted(self):
        new_capsule = ctypes.pythonapi.PyCapsule_New
        new_capsule.restype = ctypes.py_object
        new_capsule.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_void_p]
        with FakePlan(record(None)).table():
            cases = [
                (new_capsule(1, None, None), ValueError, "not a plan shape capsule"),
                (M.new_registry(), ValueError, None),  # a named capsule
                (5, ValueError, None),
            ]
            for capsule, error, message in cases:
                with self.assertRaises(error) as cm:
                    M.plan_convert(1, capsule)
                if message:
                    self.assertEqual(str(cm.exception), message)

    def test_deep_records_raise_instead_of_crashing(self):
        root = record(None)
        node = root
        for _ in range(5000):
            inner = record("e")
            node.children.append(inner)
            node = inner
        with self.assertRaises(RecursionError):
            convert(root, [([], [("e", 3, 0, 0)])])

    def test_conversion_leaves_no_memory_behind(self):
        root = record(None, [text("x", "a"), text("x", "b"),
                             record("e", [text("t", "1")], [("k", "v")]),
                             text("k", "abc", kind=4)], [("a", "1")])
        fake = FakePlan(root)
        shape = M.plan_shape_build(
            [(["a"], [("x", 1, -1, 0), ("x", 1, -1, 0), ("e", 3, 1, 0), ("k", 6, -1, 0)]),
             (["k"], [("t", 1, -1, 1)])], lambda *a: a)
        with fake.table():
            def every_call():
                M.plan_convert(fake.root, shape)
                M.plan_shape_build([(["a", "b"], [("x", 1, -1, 0), ("x", 2, -1, 1)])], None)
                try:
                    M.plan_shape_build([([], [("e", 3, 5, 0)])], None)
                except ValueError:
                    pass

            self.assertLess(L.growth_per_call(every_call, 1500), 4)


class PlanAttrRow(ctypes.Structure):
    _fields_ = [("name", ctypes.c_char_p), ("reserved0", ctypes.c_uint8 * 2),
                ("predicate_count", ctypes.c_uint16), ("reserved1", ctypes.c_uint8 * 4),
                ("predicates", ctypes.c_void_p), ("ns_mode", ctypes.c_uint8),
                ("reserved2", ctypes.c_uint8 * 7), ("ns_uri", ctypes.c_char_p),
                ("prefix", ctypes.c_char_p)]


class PlanChildRow(ctypes.Structure):
    _fields_ = [("name", ctypes.c_char_p), ("kind", ctypes.c_uint8), ("type_tag", ctypes.c_uint8),
                ("reserved0", ctypes.c_uint8 * 2), ("element_index", ctypes.c_int32),
                ("ns_mode", ctypes.c_uint8), ("ns_filter", ctypes.c_uint8),
                ("reserved1", ctypes.c_uint8 * 6), ("ns_uri", ctypes.c_char_p),
                ("predicate_count", ctypes.c_uint16), ("reserved2", ctypes.c_uint8 * 6),
                ("predicates", ctypes.c_void_p), ("prefix", ctypes.c_char_p)]


class PlanElementRow(ctypes.Structure):
    _fields_ = [("name", ctypes.c_char_p), ("ns_mode", ctypes.c_uint8),
                ("reserved0", ctypes.c_uint8 * 7), ("ns_uri", ctypes.c_char_p),
                ("attr_count", ctypes.c_uint32), ("child_count", ctypes.c_uint32),
                ("attr_rows", ctypes.POINTER(PlanAttrRow)),
                ("child_rows", ctypes.POINTER(PlanChildRow)), ("flags", ctypes.c_uint16),
                ("reserved1", ctypes.c_uint8 * 6), ("prefix", ctypes.c_char_p)]


class PlanSpec(ctypes.Structure):
    _fields_ = [("abi_version", ctypes.c_uint32), ("element_count", ctypes.c_uint32),
                ("element_rows", ctypes.POINTER(PlanElementRow))]


class EndToEnd(unittest.TestCase):
    def setUp(self):
        L.bind()
        lib = L.LIB
        for name, restype, argtypes in [
            ("morvane_plan_build", ctypes.c_void_p, [ctypes.c_void_p, ctypes.c_void_p]),
            ("morvane_plan_free", None, [ctypes.c_void_p]),
            ("morvane_plan_walk", ctypes.c_void_p,
             [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p]),
            ("morvane_plan_result_free", None, [ctypes.c_void_p]),
            ("morvane_element_as_node", ctypes.c_void_p, [ctypes.c_void_p]),
        ]:
            getattr(lib, name).restype = restype
            getattr(lib, name).argtypes = argtypes

    def test_a_walked_document(self):
        lib = L.LIB
        self.assertEqual([ctypes.sizeof(t) for t in (PlanSpec, PlanElementRow, PlanAttrRow,
                                                     PlanChildRow)], [16, 64, 48, 56])
        root_attrs = (PlanAttrRow * 1)(PlanAttrRow(name=b"id"))
        root_children = (PlanChildRow * 3)(
            PlanChildRow(name=b"a", kind=1), PlanChildRow(name=b"n", kind=1, type_tag=1),
            PlanChildRow(name=b"item", kind=3, element_index=1))
        item_attrs = (PlanAttrRow * 1)(PlanAttrRow(name=b"k"))
        rows = (PlanElementRow * 2)(
            PlanElementRow(name=b"r", attr_count=1, child_count=3, attr_rows=root_attrs,
                           child_rows=root_children),
            PlanElementRow(name=b"item", ns_mode=2, attr_count=1, attr_rows=item_attrs))
        spec = PlanSpec(1, 2, rows)
        status = ctypes.c_int(0)
        plan = lib.morvane_plan_build(ctypes.byref(spec), ctypes.byref(status))
        self.assertTrue(plan, status.value)
        shape = M.plan_shape_build(
            [(["id"], [("a", 1, -1, 0), ("n", 1, -1, 1), ("item", 3, 1, 0)]), (["k"], [])], None)
        try:
            with L.Doc(b'<r id="7"><a>x</a><n> 5</n><item k="1"/><item k="2"/></r>') as doc:
                node = lib.morvane_element_as_node(doc.root()._raw)
                result = lib.morvane_plan_walk(doc.address, node, plan, ctypes.byref(status))
                self.assertTrue(result, status.value)
            try:
                self.assertEqual(M.plan_convert(result, shape), {
                    "attributes": {"id": "7"},
                    "children": {"a": "x", "n": 5,
                                 "item": [{"attributes": {"k": "1"}, "children": {}},
                                          {"attributes": {"k": "2"}, "children": {}}]}})
            finally:
                lib.morvane_plan_result_free(result)
        finally:
            lib.morvane_plan_free(plan)


if __name__ == "__main__":
    unittest.main()
