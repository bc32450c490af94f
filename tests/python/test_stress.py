"""Many threads at once: parsing, querying and writing on shared and separate
documents give exactly what one thread gets, and handles may be dropped in
any order, with collections in between, without a crash."""

import gc
import itertools
import random
import sys
import threading

import pytest

import _morvaxel

DOCS = [
    '<r><a id="1">x</a><a id="2">y<b/></a><c n="5"><b>7</b><b>8</b></c></r>',
    "<catalog>" + "".join(
        f'<item id="{k}"><name>n{k}</name><price>{k}.5</price></item>' for k in range(60)
    ) + "</catalog>",
    "<p>Hi <b>there</b>!<i a='&amp;'>x &lt; y</i></p>",
    "<d>" * 300 + "deep" + "</d>" * 300,
    "no element at all",
    # Large enough that parsing, queries and writing run without the
    # interpreter lock, so the threads really overlap.
    "<big>" + "".join(
        f'<rec n="{k}" é="{k % 7}"><b>{k}</b>text {k} &amp; more<c/></rec>' for k in range(1500)
    ) + "</big>",
]
QUERIES = ["//b", "*[2]", "//@id | //b", "//*[count(*) > 1]", ".//text()", "/"]


def describe(element):
    return (element.name, element.text, element.attrs, repr(element),
            [c.name for c in element.children], element.to_xml(False))


def read(doc):
    """Everything the module can tell about a document, as plain values."""
    out = [doc.element_count, doc.to_xml(True), doc.to_xml(False), describe(doc.root)]
    stack = [doc.root]
    while stack:
        e = stack.pop()
        out.append((e.name, e.attr("id"), len(e.text)))
        out.append((len(e), getattr(e.parent, "name", None), e.sourceline, e.get("id"), list(e.itertext())))
        stack.extend(e.children)
    for q in QUERIES:
        out.append([describe(e) for e in doc.xpath(q)])
        out.append(doc.xpath_string(q))
        out.append([describe(e) for e in doc.root.xpath(q)])
    return out


def task(shared, index):
    """One unit of work: a shared document read, a private one parsed and
    read, and the private document dropped before its handles."""
    xml = DOCS[index % len(DOCS)]
    mine = _morvaxel.parse(xml if index % 2 else xml.encode())
    kept = mine.root.children
    result = (read(shared[index % len(shared)]), read(mine), _morvaxel.validate(xml))
    del mine
    result += ([describe(e) for e in kept],)
    return result


@pytest.fixture
def fast_switching():
    # Switch threads as often as the interpreter allows, so calls interleave
    # as much as they can.
    old = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    yield
    sys.setswitchinterval(old)


class TestThreads:
    THREADS = 8
    TASKS_PER_THREAD = 12

    def test_threads_match_a_single_thread(self, fast_switching):
        shared = [_morvaxel.parse(xml) for xml in DOCS]
        expected = [task(shared, i) for i in range(len(DOCS) * 2)]
        results = [None] * self.THREADS
        errors = []
        barrier = threading.Barrier(self.THREADS)

        def worker(n):
            try:
                barrier.wait()
                results[n] = [task(shared, n + k) for k in range(self.TASKS_PER_THREAD)]
            except BaseException as error:  # reported by the main thread
                errors.append(error)

        threads = [threading.Thread(target=worker, args=(n,)) for n in range(self.THREADS)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        assert errors == []
        for n, got in enumerate(results):
            for k, result in enumerate(got):
                assert result == expected[(n + k) % len(expected)], (n, k)

    def test_shared_document_dropped_while_threads_read_its_handles(self, fast_switching):
        doc = _morvaxel.parse(DOCS[1])
        handles = doc.root.children
        expected = [describe(h) for h in handles]
        del doc
        results = []

        def worker(offset):
            mine = handles[offset:] + handles[:offset]
            got = [describe(h) for h in mine]
            results.append(got[len(mine) - offset:] + got[:len(mine) - offset])
            mine.clear()
            gc.collect()

        threads = [threading.Thread(target=worker, args=(n,)) for n in range(6)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        assert results == [expected] * 6


@pytest.fixture
def frozen_heap():
    # Full collections scan only what the test makes, not the whole
    # interpreter, so a collection after every drop stays cheap.
    gc.collect()
    gc.freeze()
    yield
    gc.unfreeze()


class TestDropOrder:
    def test_handles_dropped_in_every_order(self, frozen_heap):
        names = ["doc", "root", "child", "grandchild", "found"]
        for order in itertools.permutations(names):
            doc = _morvaxel.parse(DOCS[0])
            objects = {
                "doc": doc,
                "root": doc.root,
                "child": doc.root.children[1],
                "grandchild": doc.root.children[1].children[0],
                "found": doc.xpath("//b|//@id"),
            }
            del doc
            expected = {k: v for k, v in objects.items() if k != "doc"}
            expected = {k: (describe(v) if k != "found" else [describe(e) for e in v])
                        for k, v in expected.items()}
            for name in order:
                del objects[name]
                gc.collect()
                for k, v in objects.items():
                    if k == "doc":
                        assert v.root.name == "r"
                    elif k == "found":
                        assert [describe(e) for e in v] == expected[k]
                    else:
                        assert describe(v) == expected[k]


class TestHandleMemoryReuse:
    def test_kept_handles_survive_the_reuse_of_freed_ones(self):
        # Batches far larger than one block of handle memory, of which some
        # handles are kept and the rest dropped in scattered order, so that
        # later batches are made in the memory of earlier ones around the
        # survivors; every survivor must still read as its own node.
        kept = []
        for round_ in range(4):
            n = 30000 + 7000 * round_
            doc = _morvaxel.parse(
                f"<r{round_}>" + "<e/>" * n + f"</r{round_}>")
            batch = doc.xpath("//e")
            assert len(batch) == n
            kept.append((round_, doc.root))
            kept.extend((round_, e) for e in batch[round_::997])
            random.Random(round_).shuffle(batch)
            del batch, doc
        gc.collect()
        for round_, e in kept:
            assert e.name in ("e", f"r{round_}")
            assert (e.name == "e") == (e.to_xml(False) == "<e/>")
            if e.name == "e":
                assert e.parent.name == f"r{round_}"
