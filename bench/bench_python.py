#!/usr/bin/env python3
"""The accelerator against lxml and ElementTree on XMark f0.1, in one run, best of 5.

Runs: parse (and free the tree); parse, then read every element's tag and attribute pairs (the
accelerator by len, slices and items(); the peers by iter() and items()). Element and attribute
counts must agree. Usage: bench/bench_python.py [build-dir] (default build/rel); the build must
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


if __name__ == "__main__":
    main()
