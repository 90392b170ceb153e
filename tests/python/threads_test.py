"""Threads: parses and evaluations run without the interpreter lock, and a document that an
evaluation runs on is used by one thread at a time (other threads reaching it wait)."""
import ctypes
import os
import threading
import time
import unittest

import morvane_loader as L
from morvane_loader import M

L.LIB.morvane_xquery_parse.restype = ctypes.c_void_p
L.LIB.morvane_xquery_parse.argtypes = [ctypes.c_char_p, ctypes.c_size_t]
L.LIB.morvane_xquery_free.restype = None
L.LIB.morvane_xquery_free.argtypes = [ctypes.c_void_p]

COUNT = 10000
D = (b"<r>" + b"".join(b'<a n="%d"><t>x</t></a>' % i for i in range(COUNT)) + b"</r>")
SUM = float(sum(range(COUNT)))


class Ticker:
    """A thread that counts as fast as it can: its rate shows whether it gets to run."""

    def __init__(self):
        self.count = 0
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run)

    def _run(self):
        while not self._stop.is_set():
            self.count += 1

    def rate_during(self, work):
        start_count, start = self.count, time.perf_counter()
        result = work()
        return (self.count - start_count) / (time.perf_counter() - start), result

    def __enter__(self):
        self._thread.start()
        time.sleep(0.05)
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join()


def run_together(*loops):
    """Runs each loop on a thread of its own, started together; the errors they raised."""
    errors = []
    start = threading.Barrier(len(loops))

    def guarded(loop):
        try:
            start.wait()
            loop()
        except Exception as e:  # noqa: BLE001 - reported by the test
            errors.append(e)

    threads = [threading.Thread(target=guarded, args=(loop,)) for loop in loops]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return errors


class Threads(unittest.TestCase):
    def setUp(self):
        L.bind()

    def test_other_threads_run_during_a_long_parse_and_evaluation(self):
        # about 50 MB (10 MB under the sanitizers, which parse several times slower): long enough
        # for a steady rate; a quarter of the idle rate leaves room for a loaded machine (with
        # the lock held the ticker barely moves)
        blocks = 220 if "asan" in os.environ.get("LD_PRELOAD", "") else 1100
        block = b"".join(b'<rec p:id="%d" xmlns:p="u"><v>%d</v></rec>' % (i, i)
                         for i in range(1000))
        data = b"<r>" + block * blocks + b"</r>"
        with Ticker() as ticker:
            idle, _ = ticker.rate_during(lambda: time.sleep(0.3))
            parsing, doc = ticker.rate_during(lambda: L.Doc(data))
            with doc:
                evaluating, count = ticker.rate_during(
                    lambda: M.nodeset(doc.address, None, "count(//rec[v = 'none'])", doc))
                self.assertEqual(count, 0.0)
        self.assertGreaterEqual(parsing, idle / 4, (idle, parsing))
        self.assertGreaterEqual(evaluating, idle / 4, (idle, evaluating))

    def test_races_with_an_evaluation(self):
        # One thread evaluates on a fresh document D (whose first evaluations build the
        # document's indexes); another uses D at the same time. Every answer is the one a single
        # thread gets, and nothing reads freed memory.
        query = L.LIB.morvane_xquery_parse(b"sum(//a/@n)", 11)
        self.addCleanup(L.LIB.morvane_xquery_free, query)

        def evaluate(doc, some):
            self.assertEqual(M.nodeset(doc.address, None, "count(//a)", doc), COUNT)
            self.assertEqual([e.get("n") for e in M.nodeset(doc.address, None, "//a[@n='5']", doc)],
                             ["5"])
            self.assertEqual(M.xquery_eval(query, doc.address, 0, doc), SUM)

        def read(doc, some):
            for _ in range(20):
                self.assertEqual({(e.tag, e[0].text, len(e)) for e in some}, {("a", "x", 1)})
                self.assertEqual([e.get("n") for e in M.children(some[0].getparent())[:3]],
                                 ["0", "1", "2"])

        def set_text(doc, some):
            for e in some:
                e[0].text = "y"
                self.assertEqual(e[0].text, "y")

        def evaluate_too(doc, some):
            self.assertEqual(M.nodeset(doc.address, None, "count(//t)", doc), COUNT)
            self.assertEqual(len(M.nodeset(doc.address, None, "//a[@n='7']/t", doc)), 1)
            self.assertEqual(M.nodeset(doc.address, None, "sum(//a/@n)", doc), SUM)

        def same_query(doc, some):
            for _ in range(3):
                self.assertEqual(M.xquery_eval(query, doc.address, 0, doc), SUM)

        def close_elements(doc, some):
            for _ in range(20):
                made = doc.root()[0]
                M.invalidate(doc._accel_registry)
                with self.assertRaisesRegex(L.MorvaneError, "closed document"):
                    made.tag

        cases = [("read tags and text", read), ("set text", set_text),
                 ("a second evaluation", evaluate_too), ("the same query", same_query),
                 ("invalidate", close_elements)]
        for name, other in cases:
            with self.subTest(name):
                for _ in range(10):
                    with L.Doc(D) as doc:
                        some = doc.root()[:100]
                        self.assertEqual(run_together(lambda: evaluate(doc, some),
                                                      lambda: other(doc, some)), [])
                        del some

if __name__ == "__main__":
    unittest.main()
