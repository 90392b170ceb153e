"""bind(): the table of library addresses, the error class, and the module before any bind."""
import json
import os
import subprocess
import sys
import unittest

import morvane_loader as L
from morvane_loader import M

# Run in a fresh interpreter, where the module was never bound: each operation's outcome.
UNBOUND_SCRIPT = r"""
import json
from morvane import _morvaneaccel as M

def outcome(f):
    try:
        return ["ok", repr(f())]
    except Exception as e:
        return [type(e).__name__, str(e)]

e = M.Element()
e._raw = 8
cap = M.new_registry()
out = {
    "parse": outcome(lambda: M.parse(b"<a/>", False)),
    "parse_with_encoding": outcome(lambda: M.parse_with_encoding(b"<a/>", True)),
    "parse_inplace": outcome(lambda: M.parse_inplace(0, 0, False, 0)),
    "parse_file": outcome(lambda: M.parse_file(b"a.xml")),
    "document_root": outcome(lambda: M.document_root(8, None)),
    "close_document": outcome(lambda: M.close_document(8)),
    "invalidate": outcome(lambda: M.invalidate(cap)),
    "tag": outcome(lambda: e.tag),
    "text": outcome(lambda: e.text),
    "tail": outcome(lambda: e.tail),
    "namespace": outcome(lambda: e.namespace),
    "prefix": outcome(lambda: e.prefix),
    "sourceline": outcome(lambda: e.sourceline),
    "attrib": outcome(lambda: e.attrib),
    "getparent": outcome(lambda: e.getparent()),
    "getnext": outcome(lambda: e.getnext()),
    "getprevious": outcome(lambda: e.getprevious()),
    "get": outcome(lambda: e.get("a", 5)),
    "get_int": outcome(lambda: e.get_int("a", 3)),
    "get_float": outcome(lambda: e.get_float("a", 1.5)),
    "get_bool": outcome(lambda: e.get_bool("a", 1)),
    "keys": outcome(lambda: e.keys()),
    "itertext": outcome(lambda: e.itertext()),
    "len": outcome(lambda: len(e)),
    "index": outcome(lambda: e[0]),
    "set_text": outcome(lambda: setattr(e, "text", "x")),
    "create": outcome(lambda: M.create(8, None, None)._raw),
    "materialize": outcome(lambda: [x._raw for x in M.materialize([None], None, [8])]),
    "children": outcome(lambda: M.children(e)),
    "find_first": outcome(lambda: M.find_first(8, "a", None)),
    "find_path": outcome(lambda: M.find_path(8, ["a"], None)),
    "iterparse_next": outcome(lambda: M.iterparse_next(8, None)),
    "subtree_iter": outcome(lambda: M.subtree_iter(e, True, None, None)),
    "nodeset": outcome(lambda: M.nodeset(8, None, "1", None)),
    "nodeset_ns": outcome(lambda: M.nodeset_ns(8, None, "1", None, ["p", "u"])),
    "nodeset_vars": outcome(lambda: M.nodeset_vars(8, None, "1", None, ["v", 1, 1])),
    "compiled_eval": outcome(lambda: M.compiled_eval(8, 8, 0, None, ["p", "u"], ["v", 1, 1])),
    "xquery_eval": outcome(lambda: M.xquery_eval(8, 8, 0, None)),
    "serialize_elem": outcome(lambda: M.serialize_elem(8, 0, 0)),
    "serialize_elem_opts": outcome(lambda: M.serialize_elem_opts(8, 0, 0, None)),
    "serialize_doc": outcome(lambda: M.serialize_doc(8)),
    "serialize_doc_opts": outcome(lambda: M.serialize_doc_opts(8, 0, 0, None)),
    "attribute_pairs": outcome(lambda: M.attribute_pairs(e, True)),
    "plan_shape_build": outcome(lambda: type(M.plan_shape_build([([], [])], None)).__name__),
    "plan_convert": outcome(lambda: M.plan_convert(8, M.plan_shape_build([], None))),
    "sax_drain": outcome(lambda: M.sax_drain(8, object())),
}
e._raw = 2**64 - 1
out["closed_len_unbound"] = outcome(lambda: len(e))
out["closed_tag_unbound"] = outcome(lambda: e.tag)
import morvane_loader as L
M.bind(L.ADDRESSES, None)
out["closed_tag_bound_without_class"] = outcome(lambda: e.tag)
print(json.dumps(out))
"""

NOT_BOUND = ["RuntimeError", "accelerator is not bound"]
UNBOUND_EXPECTED = {
    "parse": NOT_BOUND,
    "parse_with_encoding": NOT_BOUND,
    "parse_inplace": NOT_BOUND,
    "parse_file": NOT_BOUND,
    "document_root": ["ok", "None"],
    "close_document": ["ok", "None"],
    "invalidate": ["ok", "None"],
    "tag": ["ok", "None"],
    "text": ["ok", "None"],
    "tail": ["ok", "None"],
    "namespace": ["ok", "None"],
    "prefix": ["ok", "None"],
    "sourceline": ["ok", "None"],
    "attrib": ["ok", "None"],
    "getparent": ["ok", "None"],
    "getnext": ["ok", "None"],
    "getprevious": ["ok", "None"],
    "get": ["ok", "None"],
    "get_int": ["ok", "3"],
    "get_float": ["ok", "1.5"],
    "get_bool": ["ok", "True"],
    "keys": ["ok", "[]"],
    "itertext": ["ok", "[]"],
    "len": ["ok", "0"],
    "index": ["AttributeError",
              "type object 'morvane._morvaneaccel.Element' has no attribute '_py_getitem'"],
    "set_text": NOT_BOUND,
    "create": ["ok", "8"],
    "materialize": ["ok", "[8]"],
    "children": ["ok", "[]"],
    "find_first": ["ok", "None"],
    "find_path": ["ok", "None"],
    "iterparse_next": ["ok", "None"],
    "subtree_iter": NOT_BOUND,
    "nodeset": ["ok", "None"],
    "nodeset_ns": ["ok", "None"],
    "nodeset_vars": ["ok", "None"],
    "compiled_eval": ["ok", "None"],
    "xquery_eval": ["ok", "None"],
    "serialize_elem": ["ok", "None"],
    "serialize_elem_opts": ["ok", "None"],
    "serialize_doc": ["ok", "None"],
    "serialize_doc_opts": ["ok", "None"],
    "attribute_pairs": NOT_BOUND,
    "plan_shape_build": ["ok", "'PyCapsule'"],
    "plan_convert": ["RuntimeError", "accelerator not bound"],
    "sax_drain": ["ok", "None"],
    "closed_len_unbound": ["ok", "0"],
    "closed_tag_unbound": ["RuntimeError", "operation on a closed document"],
    "closed_tag_bound_without_class": ["RuntimeError", "operation on a closed document"],
}


class UnboundModule(unittest.TestCase):
    def test_every_operation_before_the_first_bind(self):
        run = subprocess.run([sys.executable, "-c", UNBOUND_SCRIPT], capture_output=True,
                             text=True, env=os.environ, check=False)
        self.assertEqual(run.returncode, 0, run.stderr)
        got = json.loads(run.stdout)
        for key, want in UNBOUND_EXPECTED.items():
            with self.subTest(key):
                self.assertEqual(got[key], want)


class Bind(unittest.TestCase):
    def setUp(self):
        L.bind()

    def parses(self):
        address, registry, status = M.parse(b"<a/>", False)
        M.close_document(address)
        return status == 0

    def test_refused_tables_leave_the_bound_one(self):
        # the bad entry is last, so a partial store of the zeros before it would unbind parse
        zeros = [0] * 79
        cases = [
            (L.ADDRESSES[:79], ValueError,
             "bind: expected 80 function addresses in Fns declaration order, got 79"),
            (L.ADDRESSES + [0], ValueError,
             "bind: expected 80 function addresses in Fns declaration order, got 81"),
            (zeros + [1.0], TypeError, "addresses must be ints"),
            (zeros + ["1"], TypeError, "addresses must be ints"),
            (zeros + [2**64], OverflowError, None),
            (zeros + [-1], OverflowError, None),
            (iter(L.ADDRESSES), None, None),  # any iterable is taken as a sequence
            (5, TypeError, "addresses must be a sequence"),
        ]
        for addresses, error, message in cases:
            with self.subTest(addresses=str(addresses)[-40:]):
                if error is None:
                    M.bind(addresses, L.MorvaneError)
                else:
                    with self.assertRaises(error) as cm:
                        M.bind(addresses, L.MorvaneError)
                    if message:
                        self.assertEqual(str(cm.exception), message)
                self.assertTrue(self.parses())

    def test_any_int_is_accepted_in_any_slot(self):
        table = list(L.ADDRESSES)
        table[41] = True
        table[72] = 2**64 - 1
        M.bind(table, L.MorvaneError)
        self.assertTrue(self.parses())
        table[5] = 1.5
        with self.assertRaisesRegex(TypeError, "addresses must be ints"):
            M.bind(table, L.MorvaneError)

    def test_error_class_none_keeps_the_previous_class(self):
        class Other(Exception):
            pass

        M.bind(L.ADDRESSES, Other)
        M.bind(L.ADDRESSES, None)
        e = M.Element()
        e._raw = 2**64 - 1
        with self.assertRaises(Other):
            e.tag
        with self.assertRaisesRegex(TypeError, "exception class"):
            M.bind(L.ADDRESSES, int)

    def test_module_functions_in_table_order(self):
        functions = [k for k, v in vars(M).items() if callable(v) and not isinstance(v, type)]
        self.assertEqual(functions, [
            "attribute_pairs", "create", "materialize", "bind", "nodeset", "nodeset_ns",
            "find_first", "serialize_elem", "parse", "parse_with_encoding", "parse_inplace",
            "parse_file", "close_document", "document_root", "compiled_eval", "iterparse_next",
            "find_path", "subtree_iter", "children", "serialize_doc", "new_registry",
            "invalidate", "plan_shape_build", "plan_convert", "serialize_doc_opts",
            "serialize_elem_opts", "nodeset_vars", "sax_drain", "xquery_eval"])
        self.assertTrue(all(getattr(M, f).__doc__.startswith(f + "(") for f in functions))

    def test_no_link_time_dependency_on_the_library(self):
        so = M.__file__
        dynamic = subprocess.run(["readelf", "-d", so], capture_output=True, text=True,
                                 check=True).stdout
        self.assertIn("NEEDED", dynamic)
        self.assertNotIn("libmorvane", dynamic)
        undefined = subprocess.run(["nm", "-D", "--undefined-only", so], capture_output=True,
                                   text=True, check=True).stdout
        self.assertNotIn("morvane_", undefined)


if __name__ == "__main__":
    unittest.main()
