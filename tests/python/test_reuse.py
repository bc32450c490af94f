"""Documents parsed one after another, or side by side in threads, get the
memory of documents freed before them (large node tables and text copies are
kept for reuse). Every document must read exactly as if it had been parsed
alone, whatever the one before it held; lxml is the oracle."""

import functools
import threading

import pytest
from lxml import etree

import _morvaxel

SIZE = 1_200_000  # large enough that the node table and text copies are reused


def build(head, part, tail):
    parts, size = [], 0
    while size < SIZE:
        parts.append(part(len(parts)))
        size += len(parts[-1])
    return head + "".join(parts) + tail


def wide(seed):
    def item(i):
        n = i + seed
        return (f'<item id="{n}" k="v{n * 7}" x="{n % 13}"><name>n{n}</name>'
                f"<e/>t{n}<!-- c --></item>\n")
    return build("<catalog>", item, "</catalog>")


def deep(seed):
    def chain(i):
        d = 20 + (i + seed) % 60
        return ("".join(f"<l{k}>" for k in range(d)) + f"x{i}"
                + "".join(f"</l{k}>" for k in reversed(range(d))))
    return build("<tree>", chain, "</tree>")


def prose(seed):
    para = "héllo wörld € ünïcode text " * 40
    return build("<article>", lambda i: f"<p n='{i + seed}'>{para}<b>{seed}</b>{para}</p>",
                 "</article>")


def summary_of(doc):
    out = []
    pending = [doc.root]
    while pending:
        e = pending.pop()
        out.append((e.name, e.attrs, e.text))
        pending.extend(reversed(e.children))
    return out


@functools.cache
def expected_summary(xml):
    # Pre-order (name, attributes, string-value), the string-values built
    # bottom-up so deep documents cost linear time.
    root = etree.fromstring(xml.encode())
    order = list(root.iter(tag=etree.Element))
    text = {}
    for e in reversed(order):
        text[e] = (e.text or "") + "".join(
            (text[c] if isinstance(c.tag, str) else "") + (c.tail or "") for c in e)
    return [(e.tag, dict(e.attrib), text[e]) for e in order]


# Shapes alternate, sizes differ by a few items, and inputs come as str (the
# non-ASCII one is copied as UTF-8), bytes and bytearray (copied), so that
# each parse lands in blocks written by a document unlike it.
SEQUENCE = [
    pytest.param(wide(0), str, id="wide-str"),
    pytest.param(deep(1), bytes, id="deep-bytes"),
    pytest.param(prose(2), str, id="prose-non-ascii-str"),
    pytest.param(wide(500), bytearray, id="wide-bytearray"),
    pytest.param(deep(3), str, id="deep-str"),
    pytest.param(prose(4), bytes, id="prose-bytes"),
]


def as_input(xml, kind):
    return xml if kind is str else kind(xml.encode())


class TestSuccessiveParses:
    def test_each_document_reads_as_if_parsed_alone(self):
        cases = [p.values for p in SEQUENCE]
        expected = [expected_summary(xml) for xml, _ in cases]
        # The first round frees each document before the next parse, so each
        # gets the blocks of the one before; the second keeps them all alive,
        # so none can. Both must read the same.
        output = {}
        kept = []
        for keep in (False, True):
            for i, ((xml, kind), want) in enumerate(zip(cases, expected)):
                doc = _morvaxel.parse(as_input(xml, kind))
                assert summary_of(doc) == want, (i, keep)
                assert output.setdefault(i, doc.to_xml(False)) == doc.to_xml(False)
                if keep:
                    kept.append(doc)


class TestConcurrentParses:
    def test_threads_parsing_different_documents(self):
        cases = [p.values for p in SEQUENCE]
        want = [expected_summary(xml) for xml, _ in cases]
        errors = []
        barrier = threading.Barrier(len(cases))

        def worker(n):
            try:
                barrier.wait()
                for k in range(3):
                    i = (n + k) % len(cases)
                    doc = _morvaxel.parse(as_input(*cases[i]))
                    if summary_of(doc) != want[i]:
                        errors.append((n, k))
            except BaseException as error:  # reported by the main thread
                errors.append(error)

        threads = [threading.Thread(target=worker, args=(n,)) for n in range(len(cases))]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        assert errors == []
