"""Native work runs without the interpreter lock: while one thread parses,
queries, checks or writes a large document, other Python threads run.

Each case sets a switch interval far longer than the test, so the calling
thread never hands over the lock on its own; a second thread, waiting for
the lock, can then only run while the call has released it.
"""

import sys
import threading

import pytest

import _morvaxel

BIG = "<r>" + "".join(
    f'<item id="{k}" kind="{k % 3}"><name>n{k}</name>text {k}</item>' for k in range(40_000)
) + "</r>"
BIG_BYTES = BIG.encode()
# Inputs that are converted to UTF-8 before parsing.
BIG_UTF16 = BIG.encode("utf-16")
BIG_WIDE = BIG.replace("text", "t\u00ebxt \u20ac")
FIND_LAST = _morvaxel.XPath("//item[name = 'n39999']")


@pytest.fixture(scope="module")
def big_doc():
    return _morvaxel.parse(BIG)


@pytest.fixture(scope="module")
def big_file(tmp_path_factory):
    path = tmp_path_factory.mktemp("threads") / "big.xml"
    path.write_bytes(BIG_BYTES)
    return str(path)


CALLS = {
    "parse str": lambda doc, path: _morvaxel.parse(BIG),
    "parse bytes": lambda doc, path: _morvaxel.parse(BIG_BYTES),
    "parse bytearray": lambda doc, path: _morvaxel.parse(bytearray(BIG_BYTES)),
    "parse UTF-16 bytes": lambda doc, path: _morvaxel.parse(BIG_UTF16),
    "parse non-ASCII str": lambda doc, path: _morvaxel.parse(BIG_WIDE),
    "Document()": lambda doc, path: _morvaxel.Document(BIG_BYTES),
    "parse_file": lambda doc, path: _morvaxel.parse_file(path),
    "validate": lambda doc, path: _morvaxel.validate(BIG_BYTES),
    "Document.xpath": lambda doc, path: doc.xpath("//item[name = 'n39999']"),
    "Document.xpath_string": lambda doc, path: doc.xpath_string("//item[@id = '39999']"),
    "Element.xpath": lambda doc, path: doc.root.xpath("item[@kind = '7']"),
    # Long results: their handles are laid out before the lock is taken back.
    "Document.xpath, many nodes": lambda doc, path: doc.xpath("//name"),
    "Element.xpath, many nodes": lambda doc, path: doc.root.xpath("item[@kind = '1']"),
    "XPath on a Document": lambda doc, path: FIND_LAST(doc),
    "XPath on an Element": lambda doc, path: FIND_LAST(doc.root),
    "Document.evaluate": lambda doc, path: doc.evaluate("count(//item[name = 'n39999'])"),
    "Element.evaluate": lambda doc, path: doc.root.evaluate("count(item[@kind = '7'])"),
    "Element.iter": lambda doc, path: list(doc.root.iter("missing")),
    "Element.itertext": lambda doc, path: list(doc.root.parent.itertext()),
    "Document.to_xml": lambda doc, path: doc.to_xml(),
    "Element.to_xml": lambda doc, path: doc.root.to_xml(False),
}


class TestOtherThreadsRun:
    @pytest.mark.parametrize("call", CALLS.values(), ids=CALLS.keys())
    def test_a_waiting_thread_runs_during_the_call(self, call, big_doc, big_file):
        ran = threading.Event()
        go = threading.Event()
        helper = threading.Thread(target=lambda: (go.wait(), ran.set()))
        helper.start()
        old = sys.getswitchinterval()
        sys.setswitchinterval(1000.0)
        try:
            go.set()
            # The helper is now waiting for the lock, which this thread
            # keeps except inside the call. One call normally suffices; a
            # few more allow for a helper that the system schedules late.
            # Results are kept, so no document is freed (which also
            # releases the lock) between the calls.
            results = []
            for _ in range(20):
                results.append(call(big_doc, big_file))
                if ran.is_set():
                    break
            finished = ran.is_set()
        finally:
            sys.setswitchinterval(old)
            helper.join()
        assert finished
        assert results[0] is not None

    def test_results_do_not_change_when_made_without_the_lock(self, big_doc, big_file):
        # The same calls, serial and from a thread pool at once.
        from concurrent.futures import ThreadPoolExecutor

        def outcome(call):
            result = call(big_doc, big_file)
            if isinstance(result, _morvaxel.Document):
                return (result.element_count, result.xpath_string("//item[last()]"))
            if isinstance(result, list):
                return [e.to_xml() if isinstance(e, _morvaxel.Element) else e for e in result]
            return result

        serial = [outcome(call) for call in CALLS.values()]
        with ThreadPoolExecutor(4) as pool:
            threaded = list(pool.map(outcome, list(CALLS.values()) * 3))
        assert threaded == serial * 3
