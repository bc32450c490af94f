"""Queries from Python: contexts, handles on every kind of node, order and
repeats, the nesting limit, and agreement with lxml where the two languages
mean the same thing."""

import gc
import random
import sys
import threading
import tracemalloc

import pytest

import _morvaxel

SAMPLE = '<r><a id="1">x</a><a id="2">y<b/></a></r>'


def names(handles):
    return [h.name for h in handles]


@pytest.fixture
def doc():
    return _morvaxel.parse(SAMPLE)


class TestContexts:
    @pytest.mark.parametrize(
        "query, expected",
        [
            ("a", ["a", "a"]),
            ("r", []),
            ("/r", ["r"]),
            (".", ["r"]),
            ("", ["r"]),
            ("//b|//a", ["a", "a", "b"]),
            ("//a|//a", ["a", "a"]),
            ("//a/..", ["r", "r"]),  # a single path keeps repeats
            ("//a/..|//a/..", ["r"]),
            ("a[2]/b", ["b"]),
            ("*[count(*) = 1]", ["a"]),
        ],
    )
    def test_document_query(self, doc, query, expected):
        assert names(doc.xpath(query)) == expected

    @pytest.mark.parametrize(
        "query, expected",
        [
            ("//b|//a", ["b"]),  # no union from an element
            ("/a", ["a", "a"]),  # no absolute flag from an element
            ("a", ["a", "a"]),
            ("//b", ["b"]),
            ("", ["r"]),
        ],
    )
    def test_element_query(self, doc, query, expected):
        assert names(doc.root.xpath(query)) == expected

    def test_element_query_starts_at_the_element(self, doc):
        second = doc.xpath("a")[1]
        assert names(second.xpath("b")) == ["b"]
        assert names(second.xpath("..")) == ["r"]

    @pytest.mark.parametrize(
        "query, expected",
        [("a", "x"), ("a[2]", "y"), ("//@id", "1"), ("zzz", ""), ("", "xy"),
         ("/", "xy"), ("a/text()", "x")],
    )
    def test_xpath_string(self, doc, query, expected):
        assert doc.xpath_string(query) == expected

    def test_document_without_element(self):
        doc = _morvaxel.parse("abc")
        assert doc.xpath("*") == []
        assert doc.xpath_string("/") == "abc"

    def test_query_is_positional_only(self, doc):
        for call in (lambda: doc.xpath(query="a"), lambda: doc.xpath_string(query="a"),
                     lambda: doc.root.xpath(query="a"), lambda: doc.xpath(1),
                     lambda: doc.xpath()):
            with pytest.raises(TypeError):
                call()

    def test_bytes_query(self, doc):
        assert names(doc.xpath(b"a")) == ["a", "a"]


class TestHandles:
    def test_text_nodes(self, doc):
        texts = doc.xpath("//a/text()")
        assert [(t.name, t.text, t.attrs, t.children) for t in texts] == [
            ("", "x", {}, []), ("", "y", {}, [])]

    def test_attribute_nodes_read_their_values(self, doc):
        ids = doc.xpath("//@id")
        assert [(h.name, h.text, h.attrs, h.children) for h in ids] == [
            ("id", "1", {}, []), ("id", "2", {}, [])]
        assert ids[0].to_xml() == ""

    def test_document_node(self, doc):
        (node,) = doc.xpath("/")
        assert node.text == "xy"
        assert names(node.children) == ["r"]
        assert repr(node) == "<Element ''>"
        assert node.to_xml() == ""

    def test_query_handles_keep_document_alive(self):
        handles = _morvaxel.parse(SAMPLE).xpath("//a")
        text = _morvaxel.parse(SAMPLE).root.xpath("a/text()")
        attrs = _morvaxel.parse(SAMPLE).xpath("//@id")
        gc.collect()
        assert [h.text for h in handles] == ["x", "y"]
        assert [h.text for h in text] == ["x", "y"]
        assert [h.text for h in attrs] == ["1", "2"]


LONG = "<r>" + "".join(f'<item id="{k}"><b>{k}</b></item>' for k in range(3000)) + "</r>"
FIRST_ITEMS = _morvaxel.XPath("item")
# Every way a query returns a list of handles, each selecting the 3000 items.
SELECT_ITEMS = {
    "Document.xpath": lambda doc: doc.xpath("//item"),
    "Element.xpath": lambda doc: doc.root.xpath("item"),
    "XPath on a Document": lambda doc: FIRST_ITEMS(doc),
    "XPath on an Element": lambda doc: FIRST_ITEMS(doc.root),
    "Document.evaluate": lambda doc: doc.evaluate("//b/.."),
    "Element.evaluate": lambda doc: doc.root.evaluate("item[b]"),
}


class TestLongResults:
    """Thousands of handles are laid out before the lock is taken back, and
    counted all at once: they must be the handles that are made one at a
    time (children), each holding one reference to its document and type."""

    @pytest.mark.parametrize("select", SELECT_ITEMS.values(), ids=SELECT_ITEMS.keys())
    def test_same_handles_as_made_one_at_a_time(self, select):
        doc = _morvaxel.parse(LONG)
        result = select(doc)
        assert type(result) is list
        assert [h.to_xml() for h in result] == [c.to_xml() for c in doc.root.children]
        assert result[0].parent.name == "r" and result[-1].attr("id") == "2999"

    def test_each_handle_counts_one_reference_to_document_and_type(self):
        doc = _morvaxel.parse(LONG)
        base = (sys.getrefcount(doc), sys.getrefcount(_morvaxel.Element))
        held = [select(doc) for select in SELECT_ITEMS.values()]
        made = 3000 * len(held)
        assert (sys.getrefcount(doc), sys.getrefcount(_morvaxel.Element)) == (
            base[0] + made, base[1] + made)
        del held
        assert (sys.getrefcount(doc), sys.getrefcount(_morvaxel.Element)) == base

    def test_handles_outlive_the_document_name_and_later_batches(self):
        held = _morvaxel.parse(LONG).xpath("//item")
        gc.collect()
        # Later batches reuse the memory of dropped ones, never of live ones.
        for _ in range(5):
            _morvaxel.parse(LONG).xpath("//b")
        kept = _morvaxel.parse(LONG).xpath("//b")
        assert [h.attr("id") for h in held] == [str(k) for k in range(3000)]
        assert [h.text for h in kept] == [str(k) for k in range(3000)]

    def test_with_tracemalloc_tracing(self):
        doc = _morvaxel.parse(LONG)
        tracemalloc.start()
        try:
            result = doc.xpath("//b")
            assert len(result) == 3000 and result[-1].text == "2999"
            del result
        finally:
            tracemalloc.stop()


class TestSemantics:
    @pytest.mark.parametrize(
        "query, count",
        [
            # Division by zero follows IEEE 754.
            ("a[1 div 0 = -1 div 0]", 0),
            ("a[0 div 0 > 0]", 0),
            ("a[string(-1 div 0) = '-Infinity']", 2),
            ("a[string(1 div 0) = 'Infinity']", 2),
            # A text counts as a number only when it reads as a finite one:
            # the text "NaN" equals itself, the number NaN equals nothing.
            ("a[string(0 div 0) = 'NaN']", 2),
            ("a[string(0 div 0) != 'NaN']", 0),
            ("a[0 div 0 = 'NaN']", 2),
            ("a[0 div 0 = 0 div 0]", 0),
            ("a['inf' = 'Infinity']", 0),
            ("a[1 div 0 = 'Infinity']", 2),
            ("a[' 12 apples' = 12]", 2),
            # A number literal too large for a double is infinite.
            ("a[1" + "0" * 400 + " > 1]", 2),
            ("a[-1" + "0" * 400 + " < -1]", 2),
            ("a[." + "0" * 400 + "1 = 0]", 2),
            # Attribute references are strings; comparisons follow the text.
            ("a[@id = 1]", 1),
            ("a[@id > '1.5']", 1),
            ("a[@*]", 2),
            ("a[@missing = '']", 2),
            ("a[count(@*) = 0]", 2),
            ("a[true() = 1]", 0),
            ("a['10' > '9']", 2),
            # Reverse-axis positions count from the farthest node.
            ("a[2]/preceding-sibling::*[1]", 1),
            ("a[last()]", 1),
            ("a[position() = 2][@id = 2]", 1),
        ],
    )
    def test_predicates(self, doc, query, count):
        assert len(doc.xpath(query)) == count

    def test_locale_does_not_change_numbers(self, doc):
        import locale

        old = locale.setlocale(locale.LC_NUMERIC)
        for name in ("de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8"):
            try:
                locale.setlocale(locale.LC_NUMERIC, name)
                break
            except locale.Error:
                continue
        else:
            pytest.skip("no locale with a decimal comma")
        try:
            assert len(doc.xpath("a[0.5 + 0.25 = 0.75]")) == 2
            assert len(doc.xpath("a[string(0.5) = '0.500000']")) == 2
        finally:
            locale.setlocale(locale.LC_NUMERIC, old)


def _run_on_small_stack(fn):
    """Runs fn on a thread with a 256 KiB stack and returns or raises its outcome."""
    outcome = {}

    def target():
        try:
            outcome["value"] = fn()
        except BaseException as e:  # noqa: BLE001 - handed back to the caller
            outcome["error"] = e

    old = threading.stack_size(256 * 1024)
    try:
        t = threading.Thread(target=target)
        t.start()
        t.join()
    finally:
        threading.stack_size(old)
    if "error" in outcome:
        raise outcome["error"]
    return outcome["value"]


class TestNestingLimit:
    @pytest.mark.parametrize(
        "query",
        ["a[" + "(" * 10000 + "1" + ")" * 10000 + "]",
         "a[" + "not(" * 5000 + "1" + ")" * 5000 + "]",
         "a" + "[self::a" * 3000 + "]" * 3000,
         "a[" + "1 + " * 100000 + "1]"],
        ids=["parentheses", "calls", "nested-predicates", "operator-chain"],
    )
    def test_too_deep_raises_value_error(self, doc, query):
        for run in (lambda: doc.xpath(query), lambda: doc.root.xpath(query),
                    lambda: doc.xpath_string(query)):
            with pytest.raises(ValueError, match="nested too deeply"):
                _run_on_small_stack(run)

    def test_99_levels_are_fine(self, doc):
        parens = "a[" + "(" * 99 + "@id = 2" + ")" * 99 + "]"
        preds = "a" + "[self::a" * 99 + "]" * 99
        assert len(_run_on_small_stack(lambda: doc.xpath(parens))) == 1
        assert len(_run_on_small_stack(lambda: doc.xpath(preds))) == 2


# Every element carries its own "i", so results compare by it across
# libraries; "v" holds texts that strtod would read as NaN or infinity.
PREDICATE_DOC = """<r i="0">
  <a i="1"><b i="2"/></a><a i="3"><c i="4"><b i="5"/></c></a><a i="6"/>
  <item i="7" type="x"><n i="8">one</n></item><item i="9" type="y"><n i="10"/></item>
  <properties i="11"><java.version i="12">11</java.version></properties>
  <p i="13" v="Nancy"/><p i="14" v="information"/><p i="15" v="Infinity"/>
  <p i="16" v="nan"/><p i="17" v="12"/>
</r>"""


class TestPathsAndComparisonsInPredicates:
    """A path inside a predicate reads as the same path at the top level, and
    a text equals itself; the results must be lxml's."""

    @pytest.mark.parametrize(
        "query",
        [
            "//a[.//b]", "//a[./b]", "//a[not(.//b)]", "//a[not(./b)]",
            "//n[../@type='x']", "//*[../@type]", "//b[ancestor::*[3]]",
            "//*[count(ancestor::*) = 2]", "//*[child::*]", "//*[not(child::*)]",
            "//*[descendant::node()]", "//*[child::text()]", "//*[self::node()/c]",
            "//properties[java.version='11']", "//*[java.version]",
            "//b[../../a]", "//a[./c/b]", "//a[.//b[../self::c]]",
            "//*[following-sibling::*[1][self::item]]",
            "//*[preceding-sibling::a and following-sibling::a]",
            "//a[descendant::b or ./self::*[not(*)]]",
            "//p[@v='Nancy']", "//p[@v!='Nancy']", "//p[@v='inferno']",
            "//p[@v='Infinity']", "//p[@v='nan']", "//p[@v=12]",
            "//p[string(0 div 0) = 'NaN']", "//p[1" + "0" * 400 + " > 1]",
        ],
    )
    def test_same_elements_as_lxml(self, query):
        etree = pytest.importorskip("lxml.etree")
        expected = [e.get("i") for e in etree.fromstring(PREDICATE_DOC).xpath(query)]
        # As a union with itself the result is in document order.
        got = [e.attr("i") for e in _morvaxel.parse(PREDICATE_DOC).xpath(f"{query}|{query}")]
        assert got == expected

    def test_cut_paths_remain_where_the_languages_part(self):
        doc = _morvaxel.parse(PREDICATE_DOC)
        # Whitespace ends a relative path, and "*" after a whole operand
        # multiplies.
        assert names(doc.xpath("//a[. /b]")) == ["a", "a", "a"]
        assert len(doc.xpath("//a[2 * 3 = 6]")) == 3
        assert len(doc.xpath("//a[count(ancestor::* ) * 2 = 2]")) == 3


def _random_document(rng, depth=0):
    tag = rng.choice("abc")
    attrs = "".join(f' {k}="{rng.randint(0, 3)}"' for k in rng.sample("pq", rng.randint(0, 2)))
    if depth > 3 or rng.random() < 0.3:
        return f"<{tag}{attrs}>{rng.choice(['', '1', '2', 'x', 'x y'])}</{tag}>"
    kids = "".join(_random_document(rng, depth + 1) for _ in range(rng.randint(0, 4)))
    return f"<{tag}{attrs}>{kids}</{tag}>"


# Queries whose meaning is the same in both languages: no attribute values in
# comparisons (they are strings here), no reverse-axis positions, absolute or
# element-rooted contexts made explicit.
DIFFERENTIAL_QUERIES = [
    "//a", "//b/c", "/*", "//*[2]", "//a[last()]", "//b[c]", "//*[count(a) = 2]",
    "//a/following-sibling::*", "//c/..", "//b/ancestor::*", "//*[@p]/@q",
    "//a[position() > 1]", "//a|//b", "//c[. = 'x']",
    "//b/descendant::a", "//a/self::a", "//*[not(*)]", "//*[starts-with(name(), 'b')]",
    "//*[string-length(.) = 1]", "//a[normalize-space(.) = 'x y']",
    "//*[contains(., 'x')]", "//b[1]/following-sibling::*[1]", "//text()",
    "//*[@p][1]", "/*/*/*", "//*[floor(count(*) div 2) = 1]",
    "//c[substring(., 1, 1) = 'x']", "//*[translate(name(), 'abc', 'ABC') = 'B']",
    # Nested paths on axes whose answers one walk shares with the nodes it
    # passes.
    "//*[descendant::a[descendant::b[@p]]]", "//*[not(descendant-or-self::c[@q])]",
    "//*[following-sibling::*[following-sibling::c[@q]]]",
    "//*[not(ancestor::b[ancestor-or-self::c])]",
    "//a[descendant-or-self::*[following-sibling::b[not(@p)]]]",
    "//*[ancestor-or-self::*[@p][following-sibling::a]]",
    # Counts compared with constants, and texts read across their pieces.
    "//*[count(descendant::*) >= 2]", "//*[3 > count(*)]", "//*[count(*) = '2']",
    "//*[count(following-sibling::*) != 1]", "//*[count(b) < 1.5]", "//*[count(a) > -1]",
    "//*[contains(., 'y1')]", "//*[contains(., 'x yx')]", "//*[starts-with(., '1x')]",
    "//*[starts-with(b, 'x y')]", "//*[normalize-space() = 'x yx y']",
    "//*[normalize-space(.) != 'x y']", "//*['x y' = normalize-space(c)]",
]


class TestAgainstLxml:
    def test_same_nodes_as_lxml(self):
        etree = pytest.importorskip("lxml.etree")
        rng = random.Random(7)
        for _ in range(40):
            xml = _random_document(rng)
            ours = _morvaxel.parse(xml)
            theirs = etree.fromstring(xml)
            root_tree = theirs.getroottree()
            for query in DIFFERENTIAL_QUERIES:
                expected = [root_tree.getpath(n) if hasattr(n, "tag") else str(n)
                            for n in theirs.xpath(query)]
                # A single path keeps evaluation order and repeats; as a union
                # with itself it is in document order without repeats, as in lxml.
                got = ours.xpath(query + "|" + query)
                if "text()" not in query:
                    # lxml leaves the document node out of element results.
                    got = [h for h in got if h.name != ""]
                assert len(got) == len(expected), (xml, query)
                if query not in ("//text()",) and "@" not in query.split("]")[-1]:
                    assert names(got) == [root_tree.xpath(p)[0].tag for p in expected], (xml, query)
