"""strict=True: a query that cannot be read whole raises ValueError naming
the offset (in characters of the query) and the reason; every query that can
be is accepted and selects what the forgiving reading selects."""

import re

import pytest

import _morvaxel

DOC = """<r><a id="1" x="p">one<b/></a><a id="2"><c>two</c><!--n--></a><b id="3"/></r>"""


@pytest.fixture(scope="module")
def doc():
    return _morvaxel.parse(DOC)


def refusal(call):
    """(offset, message) of the ValueError that call() raises."""
    with pytest.raises(ValueError) as info:
        call()
    message = str(info.value)
    match = re.search(r" at offset (\d+) of the query", message)
    assert match, message
    return int(match[1]), message


BAD = [
    # Text the path grammar stops at.
    ("//a b", 4, "unexpected 'b'"),
    ("//a]", 3, "unexpected ']'"),
    ("//a)", 3, "unexpected ')'"),
    ("'a'", 0, "unexpected \"'\""),
    ("//a[1] [2]", 7, "unexpected '['"),
    ("child::comment()", 14, "unexpected '('"),
    ("//a\n/b", 3, "unexpected control character"),
    # Unknown axes, functions and missing tests.
    ("foo::a", 0, "unknown axis 'foo'"),
    ("//a/descendent::b", 4, "unknown axis 'descendent'"),
    ("child::bogus::i", 12, "unexpected ':'"),
    ("//a/@b::c", 6, "unexpected ':'"),
    ("//a[child::b::c]", 12, "unexpected ':'"),
    ("//a[cont(., 'x')]", 4, "unknown function 'cont'"),
    ("//a[node()]", 4, "unknown function 'node'"),
    ("//a[Count(b) = 1]", 4, "unknown function 'Count'"),
    ("child::", 7, "expected a node test"),
    ("//a/@", 5, "expected a name after '@'"),
    ("//a[@ = '1']", 5, "expected a name after '@'"),
    # Brackets, parentheses and quotes left open.
    ("//a[", 3, "'[' is not closed"),
    ("//a[@id = 1", 3, "'[' is not closed"),
    ("//a[b[c]", 3, "'[' is not closed"),
    ("//a[@x = 'p]", 9, "quote ' is not closed"),
    ('//a[@x = "p]', 9, 'quote " is not closed'),
    ("//a[(1 = 1]", 4, "'(' is not closed"),
    ("//a[count(b]", 9, "'(' is not closed"),
    ("//a[concat('a' 'b') = 'ab']", 15, "expected ')'"),
    # Operands missing, or text after a whole expression.
    ("//a[]", 4, "expected an operand"),
    ("//a[1 +]", 7, "expected an operand"),
    ("//a[@id = ]", 10, "expected an operand"),
    ("//a[--1]", 5, "unexpected '-'"),
    ("//a[b|c]", 5, "unexpected '|'"),
    ("//a[@id = 1 = 1]", 12, "unexpected '='"),
    ("//a[@id == 1]", 8, "unexpected '='"),
    # Inside a path inside a predicate: the offset is still the query's.
    ("//a[b/foo::c]", 6, "unknown axis 'foo'"),
    ("//a[ /r / a [ zz::q ] ]", 14, "unknown axis 'zz'"),
    ("//a[.//b[cont(.)]]", 9, "unknown function 'cont'"),
    ("//a[count(./b[1 +]) = 1]", 17, "expected an operand"),
    # Offsets count characters, not bytes.
    ("//a[@x='é']x", 11, "unexpected 'x'"),
    # Only the Document form splits a union.
    ("//a | //b junk", 10, "unexpected 'j'"),
]


class TestRefused:
    @pytest.mark.parametrize("query, offset, reason", BAD,
                             ids=lambda v: v if isinstance(v, str) else None)
    def test_offset_and_reason(self, doc, query, offset, reason):
        got_offset, message = refusal(lambda: doc.xpath(query, strict=True))
        assert (got_offset, reason in message) == (offset, True), message
        # The message shows the query from the offset on.
        assert message.endswith(query[offset:].replace("\n", " ")) or "(its end)" in message
        # The forgiving reading of the same text raises nothing.
        doc.xpath(query)

    def test_every_entry_point(self, doc):
        for call in (
            lambda: doc.xpath("//a[cont(.)]", strict=True),
            lambda: doc.xpath_string("//a[cont(.)]", strict=True),
            lambda: doc.root.xpath("a[cont(.)]", strict=True),
            lambda: _morvaxel.XPath("//a[cont(.)]", strict=True),
            lambda: doc.evaluate("count(//a[cont(.)])", strict=True),
            lambda: doc.root.evaluate("cont(.)", strict=True),
            lambda: doc.evaluate("//a | //b[cont(.)]", strict=True),
        ):
            offset, message = refusal(call)
            assert "unknown function 'cont'" in message

    def test_an_element_reads_no_union(self, doc):
        assert refusal(lambda: doc.root.xpath("a|b", strict=True))[0] == 1
        compiled = _morvaxel.XPath("a|b", strict=True)
        assert len(compiled(doc)) == 3
        with pytest.raises(ValueError, match="unexpected '|' at offset 1"):
            compiled(doc.root)

    @pytest.mark.parametrize(
        "expr, offset, reason",
        [
            ("count(//a", 5, "'(' is not closed"),
            ("count(//a) +", 12, "expected an operand"),
            ("count(//a) ]", 11, "unexpected ']'"),
            ("1 +* 2", 5, "unexpected '2'"),
        ],
    )
    def test_evaluate_reads_the_whole_expression(self, doc, expr, offset, reason):
        got_offset, message = refusal(lambda: doc.evaluate(expr, strict=True))
        assert (got_offset, reason in message) == (offset, True), message
        doc.evaluate(expr)

    def test_prefixed_wildcard_needs_a_mapping(self, doc):
        assert refusal(lambda: doc.xpath("//p:*", strict=True))[0] == 4
        assert doc.xpath("//p:*", strict=True, namespaces={"p": "urn:p"}) == []


GOOD = [
    "", "/", "//a/", ".", "..", "*", "a", "//a", "/r/a", "//a//b", "a[1]", "a[last()]",
    "//a[@id]", "//a[@*]", "@id", "//@*", "//a/@id", "//text()", "//comment()",
    "//node()", "child::a", "descendant::b", "descendant-or-self::*",
    "//b/parent::*", "//b/ancestor::r", "//b/ancestor-or-self::*", "//a/self::a",
    "a[1]/following-sibling::*", "b/preceding-sibling::a[1]", "//a/attribute::id",
    "child::text()", "a/child::node()", "//a|//b", " //a | //b ", "//a[@id='1'] | //c",
    "//a[@id = '1' or @id = 2]", "//a[@id != 1 and not(@x)]", "//a[position() < 2]",
    "//a[(1 + 2) * 3 div 3 mod 4 - -1 = 4]", "//a[count(b) = 1]", "//a[.//c]",
    "//a[./b]", "//a[../b]", "//a[/r/b]", "//a[*]", "//a[b or c]", "//a[ b ]",
    "//a[contains(., 'o')]", "//a[starts-with(@x, 'p')][ends-with(., 'e')]",
    "//a[string-length(.) > 2]", "//a[substring(., 1, 2) = 'on']",
    "//a[substring-before('a-b', '-') = 'a'][substring-after('a-b', '-') = 'b']",
    "//a[concat('a', 'b', 'c') = 'abc']", "//a[normalize-space(' o ') = 'o']",
    "//a[translate(., 'o', 'O') = 'One']", "//a[number(@id) = 1]", "//a[sum(b) = 0]",
    "//a[floor(1.5) = 1][ceiling(1.5) = 2][round(1.5) = 2][abs(-1) = 1]",
    "//a[boolean(b)][true()][not(false())]", "//a[name() = 'a'][local-name() = 'a']",
    "//a[namespace-uri() = '']", "//a[string() = 'one']", "//a[text() = 'one']",
    "//a[.5 < 1][1.5 > 1][10 >= 10][1 <= 1]", '//a[@x = "p"]', "//a[@x='[|]']",
    "//*[self::a or self::b]", "//a[b][1]", "//a[@id][@x]", "//java.version",
]


class TestAccepted:
    @pytest.mark.parametrize("query", GOOD)
    def test_same_nodes_as_the_forgiving_reading(self, doc, query):
        def key(nodes):
            return [(n.name, n.text) for n in nodes]

        assert key(doc.xpath(query, strict=True)) == key(doc.xpath(query))
        assert doc.xpath_string(query, strict=True) == doc.xpath_string(query)
        if "|" not in query:
            assert key(doc.root.xpath(query, strict=True)) == key(doc.root.xpath(query))
            assert key(_morvaxel.XPath(query, strict=True)(doc)) == key(doc.xpath(query))
