"""Properties that hold for every input: parsing, validation, writing and
querying never fail on any text, and their results agree with each other."""

import pytest
from hypothesis import HealthCheck, assume, given, settings
from hypothesis import strategies as st

import _morvaxel

# The machine may be busy: no per-example deadline, and no complaint about
# slow data generation.
PROPERTY = settings(deadline=None, suppress_health_check=[HealthCheck.too_slow])

# --- XML-ish text: markup fragments the parser and checker branch on, glued
# with arbitrary text, so that most examples hold tags rather than noise.
MARKUP = [
    "<a>", "</a>", "<b x='1'>", "</b>", "<c/>", "<a y=\"2\" z>", "<ns:q ns:v='7'>",
    "</ns:q>", "<!--", "-->", "<![CDATA[", "]]>", "<?pi ", "?>", "<?xml version=\"1.0\"?>",
    "<!DOCTYPE r [", "]>", "&amp;", "&#60;", "&", "<", ">", "/", "/>", "=", '"', "'",
    " ", "\n", "\t", "\r", "é", "ü", "text", "<é>", "</é>",
]
xml_str = st.one_of(
    st.text(max_size=60),
    st.lists(st.one_of(st.sampled_from(MARKUP), st.text(max_size=4)), max_size=30).map("".join),
)
# Bytes add what a str cannot hold: invalid UTF-8, including inside names.
xml_bytes = st.one_of(
    st.binary(max_size=60),
    st.lists(
        st.one_of(st.sampled_from(MARKUP).map(str.encode), st.binary(max_size=3)), max_size=30
    ).map(b"".join),
)


def reachable_elements(doc):
    """The Element handles reached through `children` from the top level."""
    found, stack = [], list(doc.xpath("/")[0].children)
    while stack:
        e = stack.pop()
        found.append(e)
        stack.extend(e.children)
    return found


def read_everything(element):
    return (element.name, element.text, element.attrs, repr(element),
            [c.name for c in element.children])


class TestParseProperties:
    @settings(PROPERTY, max_examples=300)
    @given(xml_str)
    def test_str_parses_and_every_element_is_reachable(self, xml):
        doc = _morvaxel.parse(xml)
        elements = reachable_elements(doc)
        assert len(elements) == doc.element_count
        # Text from a str is valid UTF-8, and no name, text run or value is
        # cut inside a character, so everything reads back.
        for e in elements:
            read_everything(e)

    @settings(PROPERTY, max_examples=300)
    @given(xml_bytes)
    def test_bytes_parse_and_every_element_is_reachable(self, xml):
        doc = _morvaxel.parse(xml)
        elements = reachable_elements(doc)
        assert len(elements) == doc.element_count
        for e in elements:
            try:
                read_everything(e)
            except UnicodeDecodeError:
                pass  # the bytes were not UTF-8 to begin with


class TestValidateProperties:
    @settings(PROPERTY, max_examples=300)
    @given(xml_str)
    def test_never_raises_on_str(self, xml):
        messages = _morvaxel.validate(xml)
        assert all(isinstance(m, str) for m in messages)
        if "<" not in xml:
            assert messages == []

    @settings(PROPERTY, max_examples=300)
    @given(xml_bytes)
    def test_bytes_raise_only_for_undecodable_names(self, xml):
        try:
            _morvaxel.validate(xml)
        except UnicodeDecodeError:
            # A message quotes a tag name byte for byte.
            assert any(b >= 0x80 for b in xml)


class TestWriterProperties:
    @settings(PROPERTY, max_examples=300)
    @given(st.one_of(xml_str, xml_bytes))
    def test_compact_output_is_stable_after_one_round(self, xml):
        doc = _morvaxel.parse(xml)
        try:
            once = doc.to_xml(False)
        except UnicodeDecodeError:
            assume(False)  # undecodable bytes cannot come back as str
        assert _morvaxel.parse(once).to_xml(False) == once
        doc.to_xml(True)
        if doc.element_count and doc.root.name:
            declaration = '<?xml version="1.0" encoding="UTF-8"?>'
            assert declaration + doc.root.to_xml(False) == once
            # What the writer produces is well-formed for the checker.
            assert _morvaxel.validate(once) == []


# --- Queries from a grammar: steps with axes, node tests and predicates,
# predicates built from literals, paths, calls and operators, and unions.
NAMES = ["a", "b", "c", "r", "item", "ns:q", "*", "zz"]
AXES = ["", "child::", "descendant::", "descendant-or-self::", "parent::", "self::",
        "attribute::", "ancestor::", "ancestor-or-self::", "following-sibling::",
        "preceding-sibling::", "bogus::"]
FUNCTIONS = ["last", "position", "count", "name", "local-name", "namespace-uri", "string",
             "concat", "starts-with", "ends-with", "contains", "substring-before",
             "substring-after", "substring", "string-length", "normalize-space",
             "translate", "boolean", "not", "true", "false", "number", "sum", "floor",
             "ceiling", "round", "abs", "text", "nosuch"]
OPERATORS = [" or ", " and ", "=", "!=", "<", "<=", ">", ">=", "+", " - ", "*", " div ",
             " mod ", "|"]


def _step(predicate):
    node_test = st.one_of(
        st.sampled_from(NAMES),
        st.sampled_from(["text()", "node()", "comment()", "@*", "@id", "@x", ".", ".."]),
    )
    plain = st.tuples(st.sampled_from(AXES), node_test).map("".join)
    return st.tuples(plain, st.lists(predicate, max_size=2)).map(
        lambda t: t[0] + "".join("[" + p + "]" for p in t[1]))


def _path(predicate, max_steps=3, prefixes=("", "/", "//")):
    def join(parts):
        prefix, steps, separators = parts
        out = prefix + steps[0]
        for step, separator in zip(steps[1:], separators):
            out += separator + step
        return out

    return st.tuples(
        st.sampled_from(prefixes),
        st.lists(_step(predicate), min_size=1, max_size=max_steps),
        st.lists(st.sampled_from(["/", "//"]), min_size=max_steps, max_size=max_steps),
    ).map(join)


def _expressions(children):
    call = st.tuples(st.sampled_from(FUNCTIONS), st.lists(children, max_size=3)).map(
        lambda t: t[0] + "(" + ", ".join(t[1]) + ")")
    binary = st.tuples(children, st.sampled_from(OPERATORS), children).map("".join)
    return st.one_of(call, binary, children.map(lambda e: "(" + e + ")"),
                     children.map(lambda e: "-" + e))


predicate_expr = st.recursive(
    st.one_of(
        st.integers(-3, 12).map(str),
        st.sampled_from(["1.5", ".5", "'x'", '"y"', "''", "'12abc'", "@id", "@*", ".",
                         "text()", "b", "../a", "//c", "@x = 'q'", "last()"]),
    ),
    lambda children: st.one_of(_expressions(children),
                               _path(children, max_steps=2)),
    max_leaves=6,
)
grammar_query = st.lists(_path(predicate_expr), min_size=1, max_size=3).map("|".join)
any_query = st.one_of(grammar_query, grammar_query, st.text(max_size=30))

QUERY_DOCS = [
    '<r><a id="1">x</a><a id="2">y<b/></a><c n="5"><b>7</b><b>8</b></c></r>',
    '<r a="1"><item id="3" x="q">t1<b>in</b>t2</item><item id="4"/>tail'
    '<ns:q ns:v="7">12</ns:q></r>',
    "abc",
    "",
    "<a><a><a>deep</a></a></a>",
]
# Every b holds one b, far deeper than queries may nest.
DEEP_B = "<r><a>" + "<b>" * 260 + "</b>" * 260 + "</a></r>"


def run_query(doc, query):
    """Runs every query method; returns their results, or None when the
    query was refused for nesting too deeply."""
    try:
        nodes = doc.xpath(query)
        first = doc.xpath_string(query)
        from_root = doc.root.xpath(query)
    except ValueError as error:
        assert "nested too deeply" in str(error)
        return None
    for e in nodes + from_root:
        read_everything(e)
    if not nodes:
        assert first == ""
    return nodes, first, from_root


# Relative paths as a predicate would hold them: no first step that an
# expression reads otherwise (an attribute reference is a string there, and
# "text()" a call), no blanks outside predicates, no top-level "|".
_first_step = st.one_of(
    st.tuples(st.sampled_from(AXES), st.sampled_from(NAMES)).map("".join),
    st.tuples(st.sampled_from([a for a in AXES if a]),
              st.sampled_from(["text()", "node()", "*"])).map("".join),
    st.sampled_from([".", "..", "java.version"]),
)
_parity_predicate = st.one_of(
    st.sampled_from(["1", "2", "last()", "@x", "@x='q'", "not(*)", "b", "../a"]),
    predicate_expr,
)
relative_path = st.tuples(
    _first_step,
    st.lists(_parity_predicate, max_size=2),
    st.lists(st.tuples(st.sampled_from(["/", "//"]), _step(_parity_predicate)), max_size=2),
).map(lambda t: t[0] + "".join("[" + p + "]" for p in t[1])
      + "".join(sep + step for sep, step in t[2]))

# Every element has its own "i", by which results are told apart.
PARITY_DOCS = [
    '<r i="0"><a i="1" id="1">x<b i="2"/></a><a i="3" x="q"><c i="4"><b i="5">7</b>'
    '</c><b i="6"/></a><java.version i="7">11</java.version></r>',
    '<r i="0"><a i="1"><a i="2"><a i="3">deep</a></a><b i="4"/></a>t<c i="5" id="9"/></r>',
]


class TestPredicatePathParity:
    @settings(PROPERTY, max_examples=300)
    @given(st.sampled_from(PARITY_DOCS), relative_path)
    def test_predicate_and_method_forms_agree(self, xml, path):
        # "//*[P]" holds exactly the elements whose own query P is not
        # empty, and count(P) in a predicate is the length of that query.
        # After an axis, "comment()" and "@" are no node tests: the path
        # ends before them, and so would the count() around it.
        assume("::comment()" not in path and "::@" not in path)
        doc = _morvaxel.parse(xml)
        try:
            selected = {e.attr("i") for e in doc.xpath(f"//*[{path}]")}
            for e in doc.xpath("//*"):
                found = e.xpath(path)
                assert (e.attr("i") in selected) == bool(found), e.attr("i")
                assert e.xpath(f"self::*[count({path}) = {len(found)}]"), e.attr("i")
        except ValueError as error:
            assert "nested too deeply" in str(error)


class TestQueryProperties:
    @settings(PROPERTY, max_examples=400)
    @given(st.sampled_from(QUERY_DOCS), any_query)
    def test_every_query_answers_or_is_too_deep(self, xml, query):
        run_query(_morvaxel.parse(xml), query)

    @settings(PROPERTY, max_examples=150)
    @given(xml_str.filter(lambda x: len(x) < 40), grammar_query)
    def test_queries_on_arbitrary_documents(self, xml, query):
        run_query(_morvaxel.parse(xml), query)

    @settings(PROPERTY, max_examples=200)
    @given(st.sampled_from(QUERY_DOCS[:2] + QUERY_DOCS[4:]),
           _path(predicate_expr, prefixes=("",)))
    def test_document_and_root_agree_on_relative_paths(self, xml, query):
        # A relative path without a top-level "|" starts at the root element
        # both ways.
        doc = _morvaxel.parse(xml)
        result = run_query(doc, query)
        if result is not None:
            nodes, _, from_root = result
            assert [read_everything(e) for e in nodes] == [
                read_everything(e) for e in from_root]

    @pytest.mark.parametrize(
        "query, xml, deepest",
        [
            pytest.param(lambda d: "a[" + "(" * d + "1" + ")" * d + "]", QUERY_DOCS[0], 199,
                         id="parentheses"),
            pytest.param(lambda d: "a[" + "not(" * d + "1" + ")" * d + "]", QUERY_DOCS[0], 199,
                         id="calls"),
            # The path inside a predicate is a level of its own: two per [b.
            pytest.param(lambda d: "a" + "[b" * d + "]" * d, DEEP_B, 100, id="predicates"),
            # A run of signs is read in a loop, however long.
            pytest.param(lambda d: "a[" + "-" * d + "1]", QUERY_DOCS[0], None, id="signs"),
            # A predicate that is never evaluated cannot be too deep: these
            # b elements have no b children.
            pytest.param(lambda d: "a" + "[b" * d + "]" * d, QUERY_DOCS[0], None,
                         id="unevaluated-predicates"),
        ],
    )
    def test_nesting_answers_up_to_the_limit_and_raises_beyond(self, query, xml, deepest):
        doc = _morvaxel.parse(xml)
        for depth in (1, 50, deepest or 1500):
            assert run_query(doc, query(depth)) is not None, depth
        if deepest is None:
            return
        for depth in (deepest + 1, deepest + 50, 1500):
            for method in (doc.xpath, doc.xpath_string, doc.root.xpath):
                with pytest.raises(ValueError, match="nested too deeply"):
                    method(query(depth))


class TestHandleLifetime:
    @settings(PROPERTY, max_examples=100)
    @given(xml_str)
    def test_handles_outlive_their_document(self, xml):
        doc = _morvaxel.parse(xml)
        handles = reachable_elements(doc) + [doc.root] + doc.xpath("//node()|//@*")
        before = [(read_everything(h), h.to_xml(False)) for h in handles]
        del doc  # handles keep it alive by reference, no collection needed
        _morvaxel.parse("<other>" + xml + "</other>")  # reuse freed memory
        assert [(read_everything(h), h.to_xml(False)) for h in handles] == before
