#!/usr/bin/env python3
"""The accelerator against lxml and ElementTree on XMark f0.1, in one run, best of 5.

Runs: parse (and free the tree); parse, then read every element's tag and attribute pairs (the
accelerator by len, slices and items(); the peers by iter() and items()); on a parsed tree, a walk
with subtree_iter and attribute_pairs (the peers: iter() and items()); XPath //item,
//person[@id='person100'] (ElementTree: findall) and count(//keyword/ancestor::listitem); 1,000
evaluations of //person[@id=$k] through compiled_eval against lxml's etree.XPath. Every result
must agree between the engines. Usage: bench/bench_python.py [build-dir] (default build/rel); the build must
have the module and libmorvane.
"""
import gzip
import os
import sys
import time
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))
BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "build", "rel"))
os.environ.setdefault("MORVANE_LIB", os.path.join(BUILD, "libmorvane.so"))
sys.path[:0] = [os.path.join(BUILD, "python"), os.path.join(HERE, "..", "tests", "python")]

import morvane_loader as L  # noqa: E402
from morvane_loader import M  # noqa: E402

try:
    from lxml import etree
except ImportError:  # Debian: python3-lxml
    etree = None

INPUT = os.path.join(HERE, "..", "..", "shared", "bench", "xmark-f0.1.xml.gz")
ROUNDS = 5


def accel_parse(data):
    address, registry, status = M.parse(data, False)
    assert status == 0, L.last_error()
    M.invalidate(registry)
    M.close_document(address)


def accel_walk(data):
    address, registry, status = M.parse(data, False)
    assert status == 0, L.last_error()
    elements = attributes = 0
    stack = [M.document_root(address, None)]
    while stack:
        e = stack.pop()
        e.tag
        attributes += len(e.items())
        elements += 1
        if len(e):
            stack.extend(e[:])
    del e
    M.invalidate(registry)
    M.close_document(address)
    return elements, attributes


def accel_subtree(tree):
    address, root = tree
    elements = attributes = 0
    for e in M.subtree_iter(root, True, None, None):
        e.tag
        attributes += len(M.attribute_pairs(e, False))
        elements += 1
    return elements, attributes


def peer_subtree(root):
    elements = attributes = 0
    for e in root.iter():
        e.tag
        attributes += len(e.items())
        elements += 1
    return elements, attributes


XPATHS = ["//item", "//person[@id='person100']", "count(//keyword/ancestor::listitem)"]
KEYS = [f"person{i}" for i in range(1000)]


def accel_xpath(expr):
    def run(tree):
        got = M.nodeset(tree[0], None, expr, None)
        return got if isinstance(got, float) else [e.get("id") for e in got]
    return run


def lxml_xpath(expr):
    def run(root):
        got = root.xpath(expr)
        return got if isinstance(got, float) else [e.get("id") for e in got]
    return run


def et_xpath(expr):
    if expr.startswith("count("):
        return None  # no ancestor axis
    path = "." + expr

    def run(root):
        return [e.get("id") for e in root.findall(path)]
    return run


def accel_compiled(tree):
    compiled = L.LIB.morvane_xpath_compile(b"//person[@id=$k]")
    try:
        return [[e.get("id") for e in M.compiled_eval(compiled, tree[0], 0, None, None,
                                                       ["k", 2, k])] for k in KEYS]
    finally:
        L.LIB.morvane_xpath_compiled_free(compiled)


def lxml_compiled(root):
    find = etree.XPath("//person[@id=$k]")
    return [[e.get("id") for e in find(root, k=k)] for k in KEYS]


def lxml_parse(data):
    etree.fromstring(data)


def lxml_walk(data):
    elements = attributes = 0
    for e in etree.fromstring(data).iter():
        e.tag
        attributes += len(e.items())
        elements += 1
    return elements, attributes


def et_parse(data):
    ET.fromstring(data)


def et_walk(data):
    elements = attributes = 0
    for e in ET.fromstring(data).iter():
        e.tag
        attributes += len(e.items())
        elements += 1
    return elements, attributes


def best(function, data):
    times = []
    result = None
    for _ in range(ROUNDS):
        start = time.perf_counter()
        result = function(data)
        times.append(time.perf_counter() - start)
    return min(times), result


def main():
    L.bind()
    with gzip.open(INPUT, "rb") as f:
        data = f.read()
    mb = len(data) / 1e6
    engines = [("accelerator", accel_parse, accel_walk)]
    if etree is not None:
        engines.append(("lxml", lxml_parse, lxml_walk))
    engines.append(("ElementTree", et_parse, et_walk))
    print(f"XMark f0.1: {mb:.1f} MB, best of {ROUNDS}, Python {sys.version.split()[0]}")
    figures = {}
    counts = {}
    for name, parse, walk in engines:
        parse_time, _ = best(parse, data)
        walk_time, count = best(walk, data)
        figures[name] = (parse_time, walk_time)
        counts[name] = count
        print(f"{name:12} parse {parse_time * 1e3:8.1f} ms ({mb / parse_time:6.1f} MB/s)   "
              f"parse+walk {walk_time * 1e3:8.1f} ms   elements {count[0]}, attributes {count[1]}")
    if len(set(counts.values())) != 1:
        sys.exit(f"counts disagree: {counts}")
    if "lxml" in figures:
        ours, theirs = figures["accelerator"], figures["lxml"]
        print(f"ratio lxml/accelerator: parse {theirs[0] / ours[0]:.2f}, "
              f"parse+walk {theirs[1] / ours[1]:.2f} (>= 1.0: the accelerator is faster)")
    trees(data)


def trees(data):
    """Runs on a parsed tree: walks, XPath and compiled expressions."""
    L.LIB.morvane_xpath_compile.restype = L.ctypes.c_void_p
    L.LIB.morvane_xpath_compile.argtypes = [L.ctypes.c_char_p]
    L.LIB.morvane_xpath_compiled_free.restype = None
    L.LIB.morvane_xpath_compiled_free.argtypes = [L.ctypes.c_void_p]
    address, registry, status = M.parse(data, False)
    assert status == 0, L.last_error()
    ours = (address, M.document_root(address, None))
    peers = [("lxml", etree.fromstring(data))] if etree is not None else []
    peers.append(("ElementTree", ET.fromstring(data)))
    runs = [("walk: subtree_iter + attribute_pairs", accel_subtree,
             {"lxml": peer_subtree, "ElementTree": peer_subtree})]
    for expr in XPATHS:
        runs.append((f"xpath {expr}", accel_xpath(expr),
                     {"lxml": lxml_xpath(expr), "ElementTree": et_xpath(expr)}))
    runs.append(("1,000 x compiled //person[@id=$k]", accel_compiled, {"lxml": lxml_compiled}))
    try:
        for title, accel_run, peer_runs in runs:
            ours_time, want = best(accel_run, ours)
            line = f"{title:40} accelerator {ours_time * 1e3:8.2f} ms"
            for name, root in peers:
                run = peer_runs.get(name)
                if run is None:
                    continue
                peer_time, got = best(run, root)
                if got != want:
                    sys.exit(f"{title}: {name} disagrees with the accelerator")
                line += f"   {name} {peer_time * 1e3:8.2f} ms ({peer_time / ours_time:5.2f})"
            print(line)
        print("(in brackets: peer time / accelerator time; >= 1.0: the accelerator is faster)")
    finally:
        del ours
        M.invalidate(registry)
        M.close_document(address)

if __name__ == "__main__":
    main()
