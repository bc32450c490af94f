"""Documents and Elements travel between processes: pickle, copy and the
process pools give back equal documents and handles on the same nodes."""

import copy
import multiprocessing
import pickle
import subprocess
import sys
from concurrent.futures import ProcessPoolExecutor

import pytest

import _morvaxel
from package_under_test import subprocess_env

XML = '<r><a id="1">x &amp; y</a><a id="2">é<b/></a><!-- c --></r>'


def looks(doc):
    """What a Document shows, as plain values."""
    return (doc.to_xml(False), doc.element_count, doc.xpath_string("//a[2]"),
            [(e.name, e.text, e.attrs) for e in doc.xpath("//*|//@id|//text()")])


SOURCES = {
    "str": lambda tmp: _morvaxel.parse(XML),
    "ascii str": lambda tmp: _morvaxel.parse("<r><a>1</a></r>"),
    "bytes": lambda tmp: _morvaxel.parse(XML.encode()),
    "bytearray": lambda tmp: _morvaxel.parse(bytearray(XML.encode())),
    "Document()": lambda tmp: _morvaxel.Document(XML),
    "file": lambda tmp: _morvaxel.parse_file(_write(tmp, XML.encode())),
    # Converted text is stored as UTF-8 and must not be converted again.
    "declared latin-1 str": lambda tmp: _morvaxel.parse(
        '<?xml version="1.0" encoding="ISO-8859-1"?><r a="é">ü</r>'),
    "not UTF-8": lambda tmp: _morvaxel.parse(b"<r>\xff\xfe</r>"),
    "empty": lambda tmp: _morvaxel.parse(""),
}


def _write(tmp, data):
    path = tmp / "doc.xml"
    path.write_bytes(data)
    return str(path)


def _safe_looks(doc):
    try:
        return looks(doc)
    except UnicodeDecodeError:
        return (doc.element_count, [e.name for e in doc.xpath("//*")])


class TestPickle:
    @pytest.mark.parametrize("protocol", range(2, pickle.HIGHEST_PROTOCOL + 1))
    @pytest.mark.parametrize("make", SOURCES.values(), ids=SOURCES.keys())
    def test_round_trip_gives_an_equal_document(self, make, protocol, tmp_path):
        doc = make(tmp_path)
        again = pickle.loads(pickle.dumps(doc, protocol))
        assert again is not doc
        assert _safe_looks(again) == _safe_looks(doc)

    def test_out_of_band_buffer_is_the_source_itself(self):
        doc = _morvaxel.parse(bytearray(XML.encode()))
        buffers = []
        data = pickle.dumps(doc, 5, buffer_callback=buffers.append)
        assert len(buffers) == 1 and len(data) < 200
        assert buffers[0].raw().readonly and bytes(buffers[0].raw()) == XML.encode()
        del doc  # the buffer keeps the source alive
        again = pickle.loads(data, buffers=buffers)
        assert looks(again) == looks(_morvaxel.parse(XML))

    def test_mutable_buffer_is_copied_when_unpickled(self):
        doc = _morvaxel.parse(XML)
        buffers = []
        data = pickle.dumps(doc, 5, buffer_callback=buffers.append)
        mutable = bytearray(buffers[0].raw())
        again = pickle.loads(data, buffers=[mutable])
        mutable[:] = b"x" * len(mutable)
        assert looks(again) == looks(doc)

    def test_elements_of_one_graph_share_one_document(self):
        doc = _morvaxel.parse(XML)
        graph = {"doc": doc, "found": doc.xpath("//a|//@id|//a/text()"), "root": doc.root}
        again = pickle.loads(pickle.dumps(graph))
        assert [(e.name, e.text) for e in again["found"]] == [
            (e.name, e.text) for e in graph["found"]]
        assert again["root"].to_xml() == doc.root.to_xml()
        # One re-parse: each handle holds the one restored Document.
        restored, found = again["doc"], again["found"]
        while found:
            before = sys.getrefcount(restored)
            found.pop()
            assert sys.getrefcount(restored) == before - 1
        del again["doc"], graph
        assert again["root"].xpath("a")[0].attr("id") == "1"

    def test_element_alone_brings_its_document(self):
        b = _morvaxel.parse(XML).xpath("//b")[0]
        again = pickle.loads(pickle.dumps(b))
        assert repr(again) == "<Element 'b'>"
        assert again.xpath("..")[0].attr("id") == "2"

    @pytest.mark.parametrize("args", [
        (b"<r/>", {"no_such_option": True}),
        (b"<r/>", 1),
        (12, {}),
    ], ids=["unknown option", "options not a dict", "source not a buffer"])
    def test_bad_document_pickle_raises(self, args):
        with pytest.raises((TypeError, ValueError)):
            _morvaxel._restore_document(*args)

    @pytest.mark.parametrize("node", [10_000, -1, 2**40])
    def test_bad_element_pickle_raises(self, node):
        with pytest.raises((TypeError, ValueError, OverflowError)):
            _morvaxel._restore_element(_morvaxel.parse("<r/>"), node)


class TestCopy:
    def test_document_is_immutable_so_copies_are_itself(self):
        doc = _morvaxel.parse(XML)
        assert copy.copy(doc) is doc
        assert copy.deepcopy(doc) is doc

    @pytest.mark.parametrize("copier", [copy.copy, copy.deepcopy])
    def test_element_copy_is_a_new_handle_on_the_same_node(self, copier):
        doc = _morvaxel.parse(XML)
        a = doc.xpath("//a[2]")[0]
        b = copier(a)
        assert b is not a and b.to_xml() == a.to_xml()
        assert b.xpath("..")[0].to_xml() == doc.root.to_xml()

    def test_deepcopy_of_a_graph_keeps_one_document(self):
        doc = _morvaxel.parse(XML)
        pair = copy.deepcopy([doc, doc.root])
        assert pair[0] is doc and pair[1].to_xml() == doc.root.to_xml()


def parse_in_child(text):
    doc = _morvaxel.parse(text)
    return doc, doc.xpath("//a")


def count_in_child(doc):
    return doc.element_count, [e.attr("id") for e in doc.xpath("//a")]


class TestProcesses:
    def test_process_pool_returns_and_takes_documents(self):
        with ProcessPoolExecutor(2, mp_context=multiprocessing.get_context("spawn")) as pool:
            results = list(pool.map(parse_in_child, [XML, "<r><a id='9'/></r>"]))
            counts = list(pool.map(count_in_child, [doc for doc, _ in results]))
        (doc, found), (other, _) = results
        assert looks(doc) == looks(_morvaxel.parse(XML))
        assert [e.attr("id") for e in found] == ["1", "2"]
        assert counts == [(4, ["1", "2"]), (2, ["9"])]

    def test_multiprocessing_pool(self):
        with multiprocessing.get_context("fork").Pool(2) as pool:
            docs = pool.map(_morvaxel.parse, [XML] * 3)
        assert [looks(d) for d in docs] == [looks(_morvaxel.parse(XML))] * 3

    def test_fork_while_other_threads_parse_and_query(self):
        # Threads parsing and querying without the interpreter lock take the
        # allocator's locks; a child forked at that moment must still be
        # able to parse and query. Each child that hangs is killed.
        child = subprocess.run([sys.executable, "-c", FORK_CHILD], env=subprocess_env(),
                               capture_output=True, text=True, timeout=300)
        assert child.returncode == 0, child.stdout + child.stderr


FORK_CHILD = """
import os, threading, time, warnings
import _morvaxel
warnings.simplefilter("ignore", DeprecationWarning)  # forking with threads
mid = b"<r>" + b"<i a='1'>x</i>" * 400 + b"</r>"  # parsed without the lock
listed = _morvaxel.parse(b"<r>" + b"<i/>" * 1100 + b"</r>")  # handles laid out too
stop = threading.Event()
def work():
    while not stop.is_set():
        _morvaxel.parse(mid)
        listed.xpath("//i")
threads = [threading.Thread(target=work) for _ in range(2)]
for t in threads:
    t.start()
try:
    for attempt in range(1000):
        pid = os.fork()
        if pid == 0:
            ok = len(_morvaxel.parse(b"<r>" + b"<i/>" * 3000 + b"</r>").xpath("//i")) == 3000
            os._exit(0 if ok and _morvaxel.parse(mid).element_count == 401 else 3)
        deadline = time.monotonic() + 20
        while True:
            done, status = os.waitpid(pid, os.WNOHANG)
            if done:
                break
            if time.monotonic() > deadline:
                os.kill(pid, 9)
                os.waitpid(pid, 0)
                raise SystemExit(f"child {attempt} hung")
            time.sleep(0.001)
        if status != 0:
            raise SystemExit(f"child {attempt} failed: status {status}")
finally:
    stop.set()
    for t in threads:
        t.join()
"""
