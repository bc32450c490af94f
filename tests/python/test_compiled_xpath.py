"""XPath: a query compiled once gives exactly what the xpath methods give, on
every document and element it is applied to, and fails the way they fail."""

import gc

import pytest

import _morvaxel

DOC = '<r><a id="1">x<c k="v"/></a><b>y</b><a id="2"><c/>z</a></r>'

QUERIES = [
    "a", "//c", "a|b", "//c|//b", " a | b ", "\na|b", "|", "a]|b", "/r/a", "//a/..",
    "/", "", ".", "..", "a[2]", "a[last()]/c", "*[@id = 2]", "//@k", "a/text()",
    "a[c/@k = 'v']", "//a[count(//c) = 2]", "a[.//c[//b]]", "count(a", "zz(",
]


def seen(handles):
    return [(h.name, h.text) for h in handles]


@pytest.fixture
def doc():
    return _morvaxel.parse(DOC)


class TestSameAsXpathMethods:
    @pytest.mark.parametrize("query", QUERIES)
    def test_on_documents_and_elements(self, doc, query):
        compiled = _morvaxel.XPath(query)
        assert seen(compiled(doc)) == seen(doc.xpath(query))
        assert compiled.string(doc) == doc.xpath_string(query)
        for element in [doc.root, doc.xpath("a")[0], doc.xpath("//@k")[0]]:
            assert seen(compiled(element)) == seen(element.xpath(query))

    def test_one_query_many_documents(self):
        # The absolute path inside the predicate is evaluated once per call
        # and document, never carried over from an earlier one.
        compiled = _morvaxel.XPath("//a[count(//a) = 2]/@id")
        two = _morvaxel.parse('<r><a id="1"/><a id="2"/></r>')
        three = _morvaxel.parse('<r><a id="3"/><a id="4"/><a id="5"/></r>')
        for _ in range(2):
            assert [h.text for h in compiled(two)] == ["1", "2"]
            assert compiled(three) == []
            assert compiled.string(two) == "1"


class TestObject:
    def test_path_and_repr(self):
        compiled = _morvaxel.XPath("a[@id='1']")
        assert compiled.path == "a[@id='1']"
        assert repr(compiled) == "XPath(\"a[@id='1']\")"

    def test_results_keep_their_document_alive(self):
        handles = _morvaxel.XPath("//c")(_morvaxel.parse(DOC))
        gc.collect()
        assert [h.name for h in handles] == ["c", "c"]

    @pytest.mark.parametrize(
        "call",
        [lambda x, d: x(), lambda x, d: x(3), lambda x, d: x("<r/>"),
         lambda x, d: x(target=d), lambda x, d: x.string(None)],
        ids=["no-target", "int", "str", "keyword", "string-of-none"],
    )
    def test_target_must_be_a_document_or_element(self, doc, call):
        with pytest.raises(TypeError):
            call(_morvaxel.XPath("a"), doc)

    def test_path_must_be_str(self):
        with pytest.raises(TypeError):
            _morvaxel.XPath(b"a")


class TestNesting:
    def test_too_deep_is_refused_when_compiled(self):
        with pytest.raises(ValueError, match="nested too deeply"):
            _morvaxel.XPath("a[" + "(" * 300 + "1" + ")" * 300 + "]")

    def test_too_deep_path_in_a_predicate_raises_only_when_reached(self, doc):
        # As with doc.xpath: the deep path is read only for a candidate.
        deep = "self::a" + "[self::a" * 400 + "]" * 400
        compiled = _morvaxel.XPath("zz[" + deep + "]|a[" + deep + "]")
        assert compiled(_morvaxel.parse("<r/>")) == []
        with pytest.raises(ValueError, match="nested too deeply"):
            compiled(doc)
        with pytest.raises(ValueError, match="nested too deeply"):
            doc.xpath(compiled.path)
        # From an element the text ends at the "|", so nothing deep is reached.
        assert compiled(doc.root) == doc.root.xpath(compiled.path) == []
