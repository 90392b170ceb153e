"""The W3C XML suite's well-formed documents read through the accelerator and through lxml.

Each XML 1.0 (fifth edition) case of type valid or invalid is parsed with parse() and walked
(tags, attributes, text and tails of every element) in step with lxml's tree of the same bytes;
neither side loads anything from outside the bytes. A document that walks the same is then read
again: subtree_iter's tags in document order, count(//*) and string(/*) through nodeset() against
lxml's xpath(), and serialize_doc()'s text parsed back by lxml must walk the same once more. Outcomes are compared with
xmlconf_walk_expected.txt: any change fails. A case that does not walk the same needs a reason
after its outcome ("\t# <category>: <why>", or a group line "#: <outcome prefix> | <reason>"),
whose category is one of not-built, part-limit, runner, peer or fault.
MORVANE_XMLCONF_UPDATE=1 rewrites the list and prints what changed; a case that walked the same
and no longer does is written with "# regressed: ?", which fails until a person gives the reason.
"""
import os
import posixpath
import re
import unittest
import zipfile

from lxml import etree

import morvane_loader as L
from morvane_loader import M

HERE = os.path.dirname(os.path.abspath(__file__))
ZIP = os.path.join(HERE, "..", "conformance", "xmlconf", "xmlts20130923.zip")
EXPECTED = os.path.join(HERE, "xmlconf_walk_expected.txt")


def attribute(tag, name):
    m = re.search(r"\s" + name + r"""\s*=\s*(["'])(.*?)\1""", tag, re.S)
    return m.group(2) if m else ""


def cases(archive):
    """(id, member name) of the XML 1.0 fifth-edition well-formed cases, in catalog order."""
    master = archive.read("xmlconf/xmlconf.xml").decode("utf-8")
    entity_files = dict(re.findall(r'<!ENTITY\s+([\w.-]+)\s+SYSTEM\s+"([^"]+)"', master))
    found = []
    base = ""
    for m in re.finditer(r"<TESTCASES[^>]*>|&([\w.-]+);", master):
        if m.group(0).startswith("<TESTCASES"):
            base = attribute(m.group(0), "xml:base")
            continue
        catalog_path = posixpath.join("xmlconf", entity_files[m.group(1)])
        catalog = archive.read(catalog_path).decode("utf-8", "replace")
        catalog_dir = posixpath.dirname(catalog_path)
        inner_base = ""
        for t in re.finditer(r"<TESTCASES[^>]*>|<TEST\s[^>]*>", catalog, re.S):
            tag = t.group(0)
            if tag.startswith("<TESTCASES"):
                inner_base = attribute(tag, "xml:base")
                continue
            edition = attribute(tag, "EDITION")
            recommendation = attribute(tag, "RECOMMENDATION")
            if (attribute(tag, "VERSION") == "1.1" or recommendation in ("XML1.1", "NS1.1")
                    or (edition and "5" not in edition)
                    or attribute(tag, "TYPE") not in ("valid", "invalid")):
                continue
            uri = attribute(tag, "URI")
            member = posixpath.normpath(posixpath.join(catalog_dir, inner_base, uri))
            if member not in archive.NameToInfo:  # some catalogs give paths from the base above
                member = posixpath.normpath(posixpath.join("xmlconf", base, inner_base, uri))
            found.append((attribute(tag, "ID"), member))
    return found


class NoFetch(etree.Resolver):
    """Every external entity and DTD reads as empty: the peer sees only the bytes, as we do."""

    def resolve(self, url, pubid, context):
        return self.resolve_string("", context)


def peer_parser():
    # like for like: parse() adds no attribute defaults from the DTD either
    parser = etree.XMLParser(resolve_entities=True, load_dtd=True, no_network=True,
                             attribute_defaults=False, huge_tree=True)
    parser.resolvers.add(NoFetch())
    return parser


def lxml_children(element):
    return [c for c in element if isinstance(c.tag, str)]


def difference(ours, theirs):
    """The first difference between the two trees, or None."""
    stack = [(ours, theirs, "/" + str(theirs.tag))]
    while stack:
        a, b, path = stack.pop()
        if a.tag != b.tag:
            return f"{path}: tag {a.tag!r} != {b.tag!r}"
        if len(a.keys()) != len(b.attrib):
            return f"{path}: {len(a.keys())} attributes != {len(b.attrib)}"
        for name, value in b.attrib.items():
            if a.get(name) != value:
                return f"{path}: @{name} {a.get(name)!r} != {value!r}"
        if (a.text or "") != (b.text or ""):
            return f"{path}: text {a.text!r} != {b.text!r}"
        theirs_children = lxml_children(b)
        if len(a) != len(theirs_children):
            return f"{path}: {len(a)} children != {len(theirs_children)}"
        for i, (x, y) in enumerate(zip(a[:], theirs_children)):
            if (x.tail or "") != (y.tail or ""):
                return f"{path}/*[{i + 1}]: tail {x.tail!r} != {y.tail!r}"
            stack.append((x, y, f"{path}/*[{i + 1}]"))
    return None


def second_readings(address, root, theirs):
    """The document read again through subtree_iter, nodeset and serialize_doc."""
    ours = [e.tag for e in M.subtree_iter(root, True, None, None)]
    if ours != [e.tag for e in theirs.iter() if isinstance(e.tag, str)]:
        return "subtree_iter differs"
    for expr in ("count(//*)", "string(/*)"):
        a, b = M.nodeset(address, None, expr, None), theirs.xpath(expr)
        if a != b:
            return f"{expr} {a!r} != {b!r}"
    text = M.serialize_doc(address)
    try:
        again = etree.fromstring(text, peer_parser())
    except etree.XMLSyntaxError as e:
        return f"serialized text refused by the peer: {e}"
    found = difference(root, again)
    return "same" if found is None else "serialized text differs: " + found


def outcome(data):
    address, registry, status = M.parse(data, False)
    if address is None:
        return "rejected"
    try:
        root = M.document_root(address, None)
        try:
            theirs = etree.fromstring(data, peer_parser())
        except etree.XMLSyntaxError:
            return "peer-rejects"
        if root is None:
            return "no-root"
        try:
            found = difference(root, theirs)
        except UnicodeDecodeError as e:
            return f"undecodable: {e.reason} at byte {e.start}"
        if found is not None:
            return "differs: " + found
        return second_readings(address, root, theirs)
    finally:
        M.invalidate(registry)
        M.close_document(address)


CATEGORIES = ("not-built:", "part-limit:", "runner:", "peer:", "fault:")
REGRESSED = "regressed: ?"


def read_list(path):
    """The recorded list: group reasons, then per case its outcome and its own reason."""
    groups, cases_seen = [], {}
    with open(path, encoding="utf-8") as f:
        for line in f.read().splitlines():
            if line.startswith("#: "):
                prefix, _, reason = line[3:].partition(" | ")
                groups.append((prefix, reason.strip()))
            elif line and not line.startswith("#"):
                text, _, reason = line.partition("\t# ")
                case_id, _, result = text.partition(" ")
                cases_seen[case_id] = (result, reason.strip())
    return {"groups": groups, "cases": cases_seen, "header": header_lines(path)}


def header_lines(path):
    with open(path, encoding="utf-8") as f:
        return [line for line in f.read().splitlines() if line.startswith("#")]


def reason_for(recorded, case_id, result):
    own = recorded["cases"].get(case_id, ("", ""))[1]
    if own:
        return own
    for prefix, reason in recorded["groups"]:
        if result.startswith(prefix):
            return reason
    return ""


def check_list(recorded, results):
    problems = []
    listed = recorded["cases"]
    for case_id, result in results:
        if case_id not in listed:
            problems.append(f"{case_id}: not in the list (now '{result}')")
            continue
        was = listed[case_id][0]
        if was != result:
            problems.append(f"{case_id}: was '{was}', now '{result}'")
        elif result != "same":
            reason = reason_for(recorded, case_id, result)
            if reason == REGRESSED:
                problems.append(f"{case_id}: walked the same before; write why it no longer does")
            elif not reason.startswith(CATEGORIES):
                problems.append(f"{case_id}: '{result}' has no reason with a category")
    run = {case_id for case_id, _ in results}
    problems += [f"{case_id}: listed but not run" for case_id in listed if case_id not in run]
    return problems


def rewrite_list(path, recorded, results):
    lines, gains, losses, others = list(recorded["header"]), 0, 0, 0
    for case_id, result in results:
        was, own = recorded["cases"].get(case_id, (None, ""))
        if was is not None and was != result:
            print(f"  {case_id}: '{was}' -> '{result}'")
            if result == "same":
                gains += 1
            elif was == "same":
                losses += 1
            else:
                others += 1
        if result == "same":
            lines.append(f"{case_id} {result}")
        elif was == "same":
            lines.append(f"{case_id} {result}\t# {REGRESSED}")
        elif own:
            lines.append(f"{case_id} {result}\t# {own}")
        else:
            lines.append(f"{case_id} {result}")
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")
    print(f"xmlconf walk list rewritten: {gains} gained, {losses} lost, {others} changed otherwise")


class XmlConfWalk(unittest.TestCase):
    def test_outcomes_match_the_list(self):
        L.bind()
        with zipfile.ZipFile(ZIP) as archive:
            results = [(case_id, outcome(archive.read(member)))
                       for case_id, member in cases(archive)]
        old = read_list(EXPECTED)
        if os.environ.get("MORVANE_XMLCONF_UPDATE") == "1":
            rewrite_list(EXPECTED, old, results)
            old = read_list(EXPECTED)
        problems = check_list(old, results)
        self.assertFalse(problems, "outcomes changed:\n" + "\n".join(problems[:40]))
        self.assertGreater(sum(r == "same" for _, r in results), 0)


if __name__ == "__main__":
    unittest.main()
