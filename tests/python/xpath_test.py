"""Evaluation through the accelerator: expression texts, namespaces, variables, compiled
expressions, queries, and the conversion of every result kind."""
import ctypes
import threading
import unittest

import morvane_loader as L
from morvane_loader import M

D = b'<r><a id="1">x</a><b><a id="2">y</a></b><!--c--></r>'
N = b'<r><a/><q:a xmlns:q="u"><a/></q:a><b/></r>'

LIB = L.LIB
LIB.morvane_document_last_error.restype = ctypes.c_char_p
LIB.morvane_document_last_error.argtypes = [ctypes.c_void_p]
LIB.morvane_xpath_compile.restype = ctypes.c_void_p
LIB.morvane_xpath_compile.argtypes = [ctypes.c_char_p]
LIB.morvane_xpath_compiled_free.restype = None
LIB.morvane_xpath_compiled_free.argtypes = [ctypes.c_void_p]
LIB.morvane_xpath_result_get_nodes.restype = ctypes.c_size_t
LIB.morvane_xpath_result_get_nodes.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t]
LIB.morvane_xpath_result_free.restype = None
LIB.morvane_xpath_result_free.argtypes = [ctypes.c_void_p]

LIB.morvane_xquery_parse.restype = ctypes.c_void_p
LIB.morvane_xquery_parse.argtypes = [ctypes.c_char_p, ctypes.c_size_t]
LIB.morvane_xquery_free.restype = None
LIB.morvane_xquery_free.argtypes = [ctypes.c_void_p]

GET_NODES = ctypes.CFUNCTYPE(ctypes.c_size_t, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t)
RESULT_FREE = ctypes.CFUNCTYPE(None, ctypes.c_void_p)


LIBC = ctypes.CDLL(None)
LIBC.malloc.restype = ctypes.c_void_p
LIBC.malloc.argtypes = [ctypes.c_size_t]
LIBC.free.restype = None
LIBC.free.argtypes = [ctypes.c_void_p]
ALLOC_FN = ctypes.CFUNCTYPE(ctypes.c_void_p, ctypes.c_size_t)
FREE_FN = ctypes.CFUNCTYPE(None, ctypes.c_void_p)
LIB.morvane_set_memory_management_functions.restype = None
LIB.morvane_set_memory_management_functions.argtypes = [ctypes.c_void_p, ctypes.c_void_p]


class LibraryBytes:
    """The library's allocation hooks on this thread, counting the bytes it holds."""

    def __init__(self):
        self.sizes = {}
        self.held = 0
        self._alloc = ALLOC_FN(self.alloc)
        self._free = FREE_FN(self.free)

    def alloc(self, size):
        block = LIBC.malloc(size)
        if block:
            self.sizes[block] = size
            self.held += size
        return block

    def free(self, block):
        if block:
            self.held -= self.sizes.pop(block, 0)
            LIBC.free(block)

    def __enter__(self):
        LIB.morvane_set_memory_management_functions(
            ctypes.cast(self._alloc, ctypes.c_void_p), ctypes.cast(self._free, ctypes.c_void_p))
        return self

    def __exit__(self, *exc):
        LIB.morvane_set_memory_management_functions(None, None)


# Blocks taken through the hooks are released through them, maybe long after: the hooks live as
# long as the process.
LIBRARY_BYTES = LibraryBytes()


class Compiled:
    def __init__(self, text):
        self.address = LIB.morvane_xpath_compile(text.encode())
        assert self.address, text

    def __enter__(self):
        return self.address

    def __exit__(self, *exc):
        LIB.morvane_xpath_compiled_free(self.address)


class Evaluation(unittest.TestCase):
    def setUp(self):
        L.bind()
        self.doc = L.Doc(D)

    def tearDown(self):
        self.doc.close()

    def nodeset(self, expr, ctx=None):
        return M.nodeset(self.doc.address, ctx, expr, self.doc)

    def test_every_result_kind(self):
        cases = [
            ("count(//a)", 2.0), ("count(//a) = 2", True), ("count(//a) = 3", False),
            ("string(//a)", "x"), ("//zz", []), ("concat('', '')", ""),
            ("'\u00e9\u4e2d'", "\u00e9\u4e2d"), ("//a[", None),
        ]
        for expr, want in cases:
            with self.subTest(expr):
                got = self.nodeset(expr)
                self.assertEqual(got, want)
                self.assertIs(type(got), type(want))
        elements = self.nodeset("//a")
        self.assertEqual([(e.tag, e.text, e._document) for e in elements],
                         [("a", "x", self.doc), ("a", "y", self.doc)])
        second = elements[1]
        for ctx in (None, "not an int", 1.5):
            self.assertEqual(self.nodeset("count(a)", ctx), 0.0)  # the document node
        self.assertEqual(self.nodeset("string(.)", second._raw), "y")
        M.invalidate(self.doc._accel_registry)  # registered with the document's capsule
        with self.assertRaisesRegex(L.MorvaneError, "closed document"):
            elements[0].tag

    def test_results_holding_other_items_raise(self):
        # None is the answer of a failed evaluation only: a result the module cannot hand out
        # as elements says what it held
        cases = [
            ("//a/@id", "result holds 2 items that are not elements (of 2)"),
            ("for $x in (1, 2) return $x", "result holds 2 items that are not elements (of 2)"),
            ("(//a, //a/text())", "result holds 2 items that are not elements (of 4)"),
            ("(//b, 'x')", "result holds 1 item that is not an element (of 2)"),
            ("/", "result holds 1 item that is not an element (of 1)"),
            ("concat#2", "result is a function item"),
        ]
        for expr, message in cases:
            with self.subTest(expr):
                with self.assertRaises(L.MorvaneError) as cm:
                    self.nodeset(expr)
                self.assertEqual(str(cm.exception), message)
        q = LIB.morvane_xquery_parse(
            b"for $a in //a order by $a/@id descending return string($a/@id)", 62)
        self.assertTrue(q)
        try:
            with self.assertRaisesRegex(L.MorvaneError, r"^result holds 2 items that are not"):
                M.xquery_eval(q, self.doc.address, 0, self.doc)
        finally:
            LIB.morvane_xquery_free(q)

    def test_evaluation_errors_give_none_with_the_message(self):
        self.assertIsNone(self.nodeset("1 +"))
        message = LIB.morvane_document_last_error(self.doc.address)
        self.assertTrue(message)
        self.assertIsNone(self.nodeset("nosuchfunction()"))
        self.assertIsNone(M.nodeset("x", None, "1", None))  # not a document address
        cases = [
            (lambda: self.nodeset(5), TypeError),
            (lambda: self.nodeset("1\0+ 1"), ValueError),
            (lambda: self.nodeset("\ud800"), UnicodeEncodeError),
            (lambda: self.nodeset("1", -1), OverflowError),
        ]
        for call, error in cases:
            with self.assertRaises(error):
                call()

    def test_namespace_bindings(self):
        with L.Doc(N) as n:
            cases = [
                (["p", "u", "extra"], "count(//p:a)", 1.0),
                (["p", "u", "p", "v"], "count(//p:a)", 0.0),  # a rebound prefix takes the last
                (["", "u"], "count(//a)", None),
                (["p", ""], "count(//a)", None),
                ([], "count(//a)", 2.0),
            ]
            for bindings, expr, want in cases:
                with self.subTest(bindings=bindings, expr=expr):
                    self.assertEqual(M.nodeset_ns(n.address, None, expr, n, bindings), want)
            self.assertIsNone(M.nodeset_ns("x", None, "1", n, 5))  # the address is checked first
            cases = [
                (lambda: M.nodeset_ns(n.address, None, "1", n, 5), TypeError,
                 "bindings must be a sequence"),
                (lambda: M.nodeset_ns(n.address, None, "1", n, [1, "u"]), TypeError, None),
                (lambda: M.nodeset_ns(n.address, None, 7, n, ["p", "u"]), TypeError, None),
            ]
            for call, error, message in cases:
                with self.assertRaises(error) as cm:
                    call()
                if message:
                    self.assertEqual(str(cm.exception), message)

    def test_variables(self):
        cases = [
            (["v", 0, True], "$v", True),
            (["v", 0, 1], "$v", False),
            (["v", 0, "yes"], "$v", False),
            (["v", 1, 2], "$v + 1", 3.0),
            (["v", 1, 2.5], "$v", 2.5),
            (["v", 2, "s", "w", 1], "$v", "s"),
            (["v", 2, "s", "w"], "$v", "s"),
            (["v", 1, 1, "w", 1, 5], "$v + $w", 6.0),
            (None, "count(//a)", 2.0),
            ([], "count(//a)", 2.0),
            (["v", 1, 1], "$nosuch", None),
        ]
        for flat, expr, want in cases:
            with self.subTest(flat=flat, expr=expr):
                self.assertEqual(M.nodeset_vars(self.doc.address, None, expr, self.doc, flat),
                                 want)
        refused = [["v", 3, "x"], ["v", 1, "abc"], ["v", 2, 5], [5, 0, True], ["v", "0", True],
                   ["", 1, 1], ["v", 1, None]]
        for flat in refused:
            with self.subTest(flat=flat):
                with self.assertRaises(L.MorvaneError) as cm:
                    M.nodeset_vars(self.doc.address, None, "1", self.doc, flat)
                self.assertEqual(str(cm.exception), "could not bind variable")
        with self.assertRaisesRegex(TypeError, "variables must be a sequence"):
            M.nodeset_vars(self.doc.address, None, "1", self.doc, 5)

    def test_compiled_expressions(self):
        with L.Doc(N) as n:
            cases = [
                ("count(//a)", None, None, 2.0),
                ("count(//p:a)", ["p", "u"], None, 1.0),
                ("$v + 1", None, ["v", 1, 2], 3.0),
                ("count(//p:a) + $v", ["p", "u"], ["v", 1, 2], 3.0),
                ("//a", None, None, ["a", "a"]),
            ]
            for text, bindings, flat, want in cases:
                with self.subTest(text), Compiled(text) as c:
                    for _ in range(2):  # the compiled handle serves again
                        got = M.compiled_eval(c, n.address, 0, n, bindings, flat)
                        if isinstance(want, list):
                            got = [e.tag for e in got]
                        self.assertEqual(got, want)
            with Compiled("string(.)") as c:
                inner = n.root()[1][0]
                self.assertEqual(M.compiled_eval(c, n.address, inner._raw, n, None, None), "")
                with self.assertRaises(L.MorvaneError) as cm:
                    M.compiled_eval(c, n.address, 0, n, ["", "u"], None)
                self.assertEqual(str(cm.exception), "invalid namespace binding")
                with self.assertRaisesRegex(L.MorvaneError, "could not bind variable"):
                    M.compiled_eval(c, n.address, 0, n, ["p", "u"], ["v", 9, 1])
                with self.assertRaisesRegex(TypeError, "bindings must be a sequence"):
                    M.compiled_eval(c, n.address, 0, n, 5, ["v", 1, 1])
                with self.assertRaises(TypeError):
                    M.compiled_eval(c, n.address, 0, n, [1, 2], ["v", 1, 1])
            with Compiled("$nosuch") as c:
                self.assertIsNone(M.compiled_eval(c, n.address, 0, n, None, None))

    def test_fake_entries(self):
        short = GET_NODES(lambda r, out, cap: max(LIB.morvane_xpath_result_get_nodes(r, out, cap) - 1, 0))
        released = []

        def counting_free(result):
            released.append(result)
            LIB.morvane_xpath_result_free(result)

        with L.FakeTable(morvane_xpath_result_get_nodes=(GET_NODES, short.__call__)):
            with self.assertRaisesRegex(L.MorvaneError, r"1 item that is not an element \(of 2\)"):
                self.nodeset("//a")
            self.assertEqual(self.nodeset("//zz"), [])
        with L.FakeTable(morvane_xpath_result_free=(RESULT_FREE, counting_free)):
            with Compiled("count(//a)") as c:
                exprs = ["count(//a)", "//a", "//zz", "//@id", "string(//a)", "1 = 1",
                         "nosuch()"]
                for expr in exprs:
                    try:
                        self.nodeset(expr)
                    except L.MorvaneError:  # //@id
                        pass
                M.nodeset_ns(self.doc.address, None, "//a", self.doc, ["p", "u"])
                M.nodeset_vars(self.doc.address, None, "$v", self.doc, ["v", 2, "s"])
                M.compiled_eval(c, self.doc.address, 0, self.doc, ["p", "u"], ["v", 0, True])
            # every result but the failed evaluation's (which made none) was released once (the
            # results are pooled, so their addresses repeat)
            self.assertEqual(len(released), len(exprs) - 1 + 3)
        with L.FakeTable(morvane_xpath_result_string=(None, None)):
            self.assertIsNone(self.nodeset("count(//a)"))  # an unbound slot is never called

    def test_xquery_through_the_table(self):
        self.assertTrue(L.ADDRESSES[L.SLOT["morvane_xquery_eval"]], "the library exports it")
        for text, want in [(b"count(//a)", 2.0), (b"<x/>", ["x"])]:
            q = LIB.morvane_xquery_parse(text, len(text))
            self.assertTrue(q)
            try:
                got = M.xquery_eval(q, self.doc.address, 0, self.doc)
                self.assertEqual([e.tag for e in got] if isinstance(want, list) else got, want)
            finally:
                LIB.morvane_xquery_free(q)

    def test_elements_built_by_the_expression_outlive_the_result(self):
        # Built and parsed elements live in documents the result holds: they must stay readable
        # while their element objects live, and be released when the document's elements close.
        built = "(element e {'x'}, parse-xml('<y k=\"1\"><z/></y>')/y)"
        d = self.doc
        with Compiled(built) as c:
            for got in (self.nodeset(built),
                        M.nodeset_ns(d.address, None, built, d, ["p", "u"]),
                        M.nodeset_vars(d.address, None, built, d, ["v", 1, 2.0]),
                        M.compiled_eval(c, d.address, 0, d, None, None)):
                self.assertEqual([(e.tag, e.text, e.get("k")) for e in got],
                                 [("e", "x", None), ("y", None, "1")])
                child = got[1][0]
                del got
                self.assertEqual((child.tag, child.getparent().get("k")), ("z", "1"))
        mixed = self.nodeset("(//a, element e {})")  # own elements beside a built one
        self.assertEqual([e.tag for e in mixed], ["a", "a", "e"])
        M.invalidate(d._accel_registry)  # releases the kept results
        with self.assertRaisesRegex(L.MorvaneError, "closed document"):
            mixed[2].tag

        class Unregistered:
            pass
        with self.assertRaisesRegex(L.MorvaneError, "registered document"):
            M.nodeset(d.address, None, built, Unregistered())
        self.assertEqual(len(M.nodeset(d.address, None, "//a", Unregistered())), 2)

    def test_built_elements_keep_their_result_alive(self):
        # The result that built an element lives while any element object names a node of its
        # tree, however that object was reached, and goes with the last of them.
        built = "parse-xml('<y k=\"1\"><z><w/></z></y>')/y"
        d = self.doc
        reaches = [
            ("index", lambda y: y[0]),
            ("children", lambda y: M.children(y)[0]),
            ("walk", lambda y: list(M.subtree_iter(y, False, None, None))[0]),
            ("find_first", lambda y: M.find_first(y._raw, "z", d)),
            ("find_path", lambda y: M.find_path(y._raw, ["z"], d)),
            ("create", lambda y: M.create(y[0]._raw, None, d)),
            ("materialize", lambda y: M.materialize([None], d, [y[0]._raw])[0]),
            ("parent of a grandchild", lambda y: y[0][0].getparent()),
            ("evaluated from it", lambda y: M.nodeset(d.address, y._raw, "z", d)[0]),
        ]
        kept = []
        for name, reach in reaches:
            with self.subTest(reach=name):
                y = self.nodeset(built)[0]
                z = reach(y)
                del y  # the result's only other element
                for _ in range(1000):  # reuses whatever memory was freed
                    self.nodeset("element e { 'x' }")
                self.assertEqual((z.tag, len(z), z.getparent().get("k")), ("z", 1, "1"))
                kept.append(z)
        M.invalidate(d._accel_registry)
        for z in kept:
            with self.assertRaisesRegex(L.MorvaneError, "closed document"):
                z.tag

    def test_built_elements_are_released_with_their_last_element(self):
        # A document kept open while expressions build elements holds no more after 50,000
        # evaluations than after 5,000: each result goes with its elements.
        d = self.doc
        held = []

        def count():
            with LIBRARY_BYTES as counted:
                base = counted.held
                for calls in (5000, 45000):
                    for _ in range(calls):
                        M.nodeset(d.address, None, "element x { 1 }", d)
                    held.append(counted.held - base)

        # a thread of its own: what the library keeps per thread is released through the hooks
        # when the thread ends, while the interpreter still runs them
        worker = threading.Thread(target=count)
        worker.start()
        worker.join()
        self.assertEqual(len(held), 2)
        self.assertLessEqual(held[1], 1.1 * held[0] + 65536, held)

    def test_evaluations_leave_no_memory_behind(self):
        d = self.doc
        with Compiled("count(//p:a) + $v") as c:
            def every_call():
                self.nodeset("//a")
                self.nodeset("element e {}")  # kept until the elements close, below
                M.invalidate(d._accel_registry)
                self.nodeset("string(//a)")
                self.nodeset("1 +")
                M.nodeset_ns(d.address, None, "//a", d, ["p", "u"])
                M.nodeset_ns(d.address, None, "//a", d, ["", "u"])
                M.nodeset_vars(d.address, None, "$v", d, ["v", 2, "s"])
                M.compiled_eval(c, d.address, 0, d, ["p", "u"], ["v", 1, 2])
                for bad in (lambda: M.compiled_eval(c, d.address, 0, d, ["", "u"], ["v", 1, 1]),
                            lambda: M.nodeset_vars(d.address, None, "$v", d, ["v", 1, "x"]),
                            lambda: M.compiled_eval(c, d.address, 0, d, [1, "u"], ["v", 1, 1])):
                    try:
                        bad()
                    except (L.MorvaneError, TypeError):
                        pass

            self.assertLess(L.growth_per_call(every_call, 2000), 4)


if __name__ == "__main__":
    unittest.main()
