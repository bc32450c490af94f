"""evaluate: expression values as Python objects, with lxml's xpath() as the
oracle where the two languages mean the same thing."""

import math

import pytest
from lxml import etree

import _morvaxel

XML = (
    "<shop>"
    "<item id='7' kind='tool'><name>Hammer</name><price>12.5</price><qty>3</qty></item>"
    "<item id='8'><name>Rake</name><price>20</price><qty>0</qty></item>"
    "<item id='9' kind='tool'><name>Saw</name><price>7.25</price></item>"
    "<note>see <b>also</b></note>"
    "</shop>"
)


@pytest.fixture(scope="module")
def docs():
    return _morvaxel.parse(XML), etree.fromstring(XML)


def plain(value):
    """A value of either library as plain Python: node lists as their names
    or, for attributes and text, their text."""
    if isinstance(value, list):
        out = []
        for v in value:
            if isinstance(v, _morvaxel.Element):
                out.append(v.name if v.name and v.to_xml() else v.text)
            else:
                out.append(v.tag if hasattr(v, "tag") else str(v))
        return out
    if isinstance(value, str):
        return str(value)
    return value


# Expressions that mean the same in both, from the root element and from the
# second item.
AGREED = [
    # numbers
    "count(//item)", "count(item[@kind = 'tool'])", "sum(//price)", "sum(//qty)",
    "1 + 2 * 3", "7 mod 3", "-(2 - 5)", "10 div 4", "1 div 0", "-1 div 0",
    "number('12')", "floor(7.5)", "ceiling(-0.5)", "round(2.5)", "string-length(//name)",
    "count(//item[price > 10])", "count(.)", "count(/)",
    # strings
    "string(//name)", "string(item[3]/name)", "concat(//name, '-', //item[2]/name)",
    "name(/*)", "local-name(*[last()])", "substring('Hammer', 2, 3)", "translate('abc', 'b', 'B')",
    "normalize-space('  a  b ')", "string(note)", "substring-before('a-b', '-')", "string(@missing)",
    # booleans
    "//item[1]/@id = '7'", "//item[1]/@id = 7", "//item/@id = '9'", "//item/@id != '7'",
    "count(//item) = 3", "//price > 15", "//price < 7", "//qty = 0", "not(//missing)",
    "boolean(//note/b)", "true() and false()", "true() or false()", "contains(//note, 'see')",
    "starts-with(name, 'R')", "1 = 1.0", "2 > 1", "'' = //missing",
    # node-sets
    "//item", "item[2]/name", "//name/text()", "//item/@id", "//b/..", "/", "*[position() > 2]",
    ".",
]


class TestAgreesWithLxml:
    @pytest.mark.parametrize("expr", AGREED)
    @pytest.mark.parametrize("context", ["root", "item"])
    def test_value(self, docs, expr, context):
        ours, theirs = docs
        if context == "root":
            got, expected = ours.evaluate(expr), theirs.xpath(expr)
            assert plain(got) == plain(ours.root.evaluate(expr))
        else:
            got, expected = ours.root[1].evaluate(expr), theirs[1].xpath(expr)
        assert type(got) is {etree._ElementUnicodeResult: str}.get(type(expected), type(expected))
        if isinstance(got, float) and math.isnan(expected):
            assert math.isnan(got)
        elif expr == "/":
            assert [n.name for n in got] == [""]  # the document node
        else:
            assert plain(got) == plain(expected)


class TestOwnRules:
    """Where the expression language deliberately reads differently (see the
    README's list of differences), and what no lxml call gives."""

    @pytest.mark.parametrize(
        "expr, expected",
        [
            ("0 div 0", math.nan),
            ("position() + last()", 2.0),  # the context alone: position 1 of 1
            ("string(1.5)", "1.500000"),  # numbers as text have six decimals
            ("string(2)", "2"),
            ("string(0 div 0)", "NaN"),
            ("'12 apples' = 12", True),  # numeric-looking text compares as a number
            ("'abc' < 'abd'", True),  # other text byte by byte
            ("true() = 1", False),
            ("@id", ""),  # an attribute reference is a string
            ("count(@*)", 0.0),
            ("item[2]/@id", ["8"]),  # an attribute step selects attribute nodes
            ("//item/@kind | //item[1]/name", ["tool", "name", "tool"]),  # a union, document order
            ("//qty|//b", ["qty", "qty", "b"]),
            ("count(//qty | //b)", 2.0),  # inside a call "|" ends the path
            ("concat('|', \"|\")", "||"),  # quoted, it is text
            ("unknown-function(1)", ""),
            ("", 0.0),
            ("1 +", 1.0),  # a forgiving reading: the rest is ignored
        ],
        ids=repr,
    )
    def test_value(self, docs, expr, expected):
        got = docs[0].evaluate(expr)
        if isinstance(expected, float) and math.isnan(expected):
            assert math.isnan(got)
        else:
            assert type(got) is type(expected) and plain(got) == expected

    def test_node_results_are_live_handles(self, docs):
        (name,) = docs[0].root[2].evaluate("name")
        assert (name.text, name.parent.attr("id")) == ("Saw", "9")
        first, second = docs[0].evaluate("//item[2] | //item[1]")
        assert first.attr("id") == "7" and second.attr("id") == "8"

    def test_too_deep_raises_value_error_and_non_utf8_text_unicode_error(self, docs):
        with pytest.raises(ValueError):
            docs[0].evaluate("(" * 1500 + "1" + ")" * 1500)
        bad = _morvaxel.parse(b"<r>\xff</r>")
        with pytest.raises(UnicodeDecodeError):
            bad.evaluate("string(.)")
        assert bad.evaluate("count(.)") == 1.0
