#!/usr/bin/env python3
"""The accelerator against lxml and ElementTree on XMark f0.1, in one run, best of 5.

Runs: parse (and free the tree); parse, then read every element's tag and attribute pairs (the
accelerator by len, slices and items(); the peers by iter() and items()); on a parsed tree, a walk
with subtree_iter and attribute_pairs (the peers: iter() and items()); XPath //item,
//person[@id='person100'] (ElementTree: findall) and count(//keyword/ancestor::listitem); 1,000
evaluations of //person[@id=$k] through compiled_eval against lxml's etree.XPath. Every result
must agree between the engines. Usage: bench/bench_python.py [build-dir] (default build/rel); the build must
have the module and libmorvane.

Then the module against lxml alone, each engine's repetitions interleaved with the other's,
medians of 5: parses with other work between them (XMark f0.1 and 400,000 generated records,
55 MB), each engine's time including its own release and one allocation after it, so that the
C library's deferred work on freed memory lands on the engine that freed it, and malloc_trim(0)
between runs, outside the timings; iterparse of every element (mode 1, lxml's end events) and
of each record in bounded memory (mode 0, lxml's tag= and clear()); and 8 threads that each
parse XMark f0.1 and run two XPath queries, against the same 8 jobs one after another.
"""
import ctypes
import gzip
import io
import os
import sys
import threading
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

LIBC = ctypes.CDLL(None)
LIBC.malloc.restype = ctypes.c_void_p
LIBC.malloc.argtypes = [ctypes.c_size_t]
LIBC.free.argtypes = [ctypes.c_void_p]
LIBC.malloc_trim.argtypes = [ctypes.c_size_t]


def records_document(count=400000):
    """`count` <rec> elements with a prefixed attribute, about 137 bytes each."""
    rows = (b'<rec p:id="r%d" kind="k%d"><name>Record number %d</name><value>%d.%02d</value>'
            b'<note>an ordinary line of text</note></rec>\n' % (i, i % 7, i, i, i % 100)
            for i in range(count))
    return b'<records xmlns:p="urn:p">\n' + b"".join(rows) + b"</records>\n"


def other_work():
    """What a program does between parses: objects made and dropped."""
    rows = [{"name": str(i), "value": [i, i * 2.5, "x" * (i % 40)]} for i in range(100000)]
    del rows


def accel_parse_release(data):
    doc = L.Doc(data)
    doc.close()
    LIBC.free(LIBC.malloc(200000))


def lxml_parse_release(data):
    tree = etree.fromstring(data)
    del tree
    LIBC.free(LIBC.malloc(200000))


def accel_iterparse_all(data):
    tags = 0
    with L.Reader(data, 1) as reader:
        for e in reader:
            tags += len(e.tag)
    return tags


def lxml_iterparse_all(data):
    tags = 0
    for _, e in etree.iterparse(io.BytesIO(data), events=("end",)):
        tags += len(e.tag)
    return tags


def accel_iterparse_records(data):
    ids = []
    with L.Reader(data, 0) as reader:
        for e in reader:
            ids.append(e.get("{urn:p}id"))
    return ids


def lxml_iterparse_records(data):
    ids = []
    for _, e in etree.iterparse(io.BytesIO(data), tag="rec"):
        ids.append(e.get("{urn:p}id"))
        e.clear()
    return ids


def accel_job(data):
    with L.Doc(data) as doc:
        a = len(M.nodeset(doc.address, None, "//item", doc))
        b = M.nodeset(doc.address, None, "count(//keyword/ancestor::listitem)", doc)
    return a, b


def lxml_job(data):
    root = etree.fromstring(data)
    return len(root.xpath("//item")), root.xpath("count(//keyword/ancestor::listitem)")


def threaded(job, data, n=8):
    results = [None] * n

    def run(i):
        results[i] = job(data)

    threads = [threading.Thread(target=run, args=(i,)) for i in range(n)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return results


def sequential(job, data, n=8):
    return [job(data) for _ in range(n)]


def median_interleaved(pairs, rounds=ROUNDS, between=None):
    """[(name, ours, theirs, argument)]: medians of each, the two engines' repetitions taking
    turns, results compared. Returns the medians, [(module ms, lxml ms)]."""
    medians = []
    for title, ours, theirs, argument in pairs:
        times = ([], [])
        answers = [None, None]
        for _ in range(rounds):
            for side, function in enumerate((ours, theirs)):
                if between:
                    between()
                LIBC.malloc_trim(0)
                start = time.perf_counter()
                answers[side] = function(argument)
                times[side].append(time.perf_counter() - start)
        if answers[0] != answers[1]:
            sys.exit(f"{title}: lxml disagrees with the module")
        ours_ms, theirs_ms = (sorted(t)[len(t) // 2] * 1e3 for t in times)
        print(f"{title:58} module {ours_ms:9.1f} ms   lxml {theirs_ms:9.1f} ms   "
              f"lxml/module {theirs_ms / ours_ms:5.2f}")
        medians.append((ours_ms, theirs_ms))
    return medians


def mixed(data):
    """The module against lxml alone, interleaved."""
    if etree is None:
        print("lxml is not installed: no interleaved runs")
        return
    records = records_document()
    print(f"\nmodule against lxml, interleaved, medians of {ROUNDS}; load average "
          f"{os.getloadavg()[0]:.1f}")
    median_interleaved([
        (f"parse and release, other work between: XMark {len(data) / 1e6:.1f} MB",
         accel_parse_release, lxml_parse_release, data),
        (f"parse and release, other work between: records {len(records) / 1e6:.1f} MB",
         accel_parse_release, lxml_parse_release, records),
    ], between=other_work)
    median_interleaved([
        ("iterparse, every element and its tag (mode 1)", accel_iterparse_all,
         lxml_iterparse_all, data),
        ("iterparse, each <rec> and its id (mode 0)", accel_iterparse_records,
         lxml_iterparse_records, records),
    ])
    del records
    threads, sequence = median_interleaved([
        ("8 threads: parse XMark, //item, count(//keyword/ancestor::listitem)",
         lambda d: threaded(accel_job, d), lambda d: threaded(lxml_job, d), data),
        ("the same 8 jobs one after another", lambda d: sequential(accel_job, d),
         lambda d: sequential(lxml_job, d), data),
    ])
    print(f"8 threads against one after another (rate, >= 1.0: threads are faster): module "
          f"{sequence[0] / threads[0]:.2f}, lxml {sequence[1] / threads[1]:.2f}")


if __name__ == "__main__":
    main()
    with gzip.open(INPUT, "rb") as f:
        mixed(f.read())
