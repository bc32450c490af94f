"""validate: tag-nesting messages for an XML text."""

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st
from lxml import etree

import _morvaxel


def unclosed(name):
    return f"Unclosed tag: <{name}>"


def stray(name):
    return f"End tag </{name}> without matching start tag"


def mismatch(expected, got):
    return f"Mismatched tags: expected </{expected}>, got </{got}>"


class TestModule:
    def test_docstring_and_signature(self):
        doc = _morvaxel.validate.__doc__
        assert doc.startswith("validate(xml: str) -> list[str]")
        assert doc.endswith("Check well-formedness of an XML string.\n")

    @pytest.mark.parametrize("xml", ["<a><b></a>", b"<a><b></a>", bytearray(b"<a><b></a>")],
                             ids=["str", "bytes", "bytearray"])
    def test_accepts_text_types(self, xml):
        assert _morvaxel.validate(xml) == [mismatch("b", "a"), unclosed("a")]

    def test_keyword_argument(self):
        assert _morvaxel.validate(xml="<a/>") == []
        assert _morvaxel.validate(xml=b"</a>") == [stray("a")]

    def test_returns_a_new_list_each_call(self):
        first = _morvaxel.validate("<a>")
        first.append("changed")
        assert _morvaxel.validate("<a>") == [unclosed("a")]

    @pytest.mark.parametrize("bad", [1, None, ["<a/>"], memoryview(b"<a/>")],
                             ids=["int", "none", "list", "memoryview"])
    def test_wrong_types_raise_type_error(self, bad):
        with pytest.raises(TypeError, match="incompatible function arguments"):
            _morvaxel.validate(bad)

    def test_lone_surrogate_is_named(self):
        with pytest.raises(TypeError, match=r"lone surrogate \(U\+D800 at index 0\)"):
            _morvaxel.validate("\ud800")

    def test_missing_argument_raises_type_error(self):
        with pytest.raises(TypeError):
            _morvaxel.validate()


WELL_FORMED = {
    "empty": "",
    "self-closing": "<a/>",
    "pair": "<a></a>",
    "space-before-close": "<a ></a >",
    "declaration": '<?xml version="1.0"?><a/>',
    "comment-hides-tags": "<!-- <a> --><b/>",
    "cdata-hides-tags": "<a><![CDATA[</b>]]></a>",
    "doctype-subset": '<!DOCTYPE r [<!ENTITY e "v">]><r></r>',
    "doctype-subset-with-tags": '<!DOCTYPE r [<!ENTITY e "<b>x</b>">]><r/>',
    "doctype-subset-comment": "<!DOCTYPE r [<!-- > <x> -->]><r/>",
    "slash-in-value": '<a href="x/y"></a>',
    "gt-in-single-quotes": "<a t='/>'></a>",
    "empty-pi": "<?><a></a>",
    "three-dash-comment": "<!---><a></a>",
    "one-dash-comment": "<!- > <a> --><b></b>",
    "trailing-lt": "<a></a><",
    "non-ascii-names": "<é><ß x='ü'/></é>",
}

BROKEN = {
    "stray-end": ("</a>", [stray("a")]),
    "stray-empty-end": ("</>", [stray("")]),
    "unclosed": ("<a>", [unclosed("a")]),
    "unclosed-innermost-first": ("<a><b>", [unclosed("b"), unclosed("a")]),
    "mismatch-pops": ("<a><b></a>", [mismatch("b", "a"), unclosed("a")]),
    "case-sensitive": ("<A></a>", [mismatch("A", "a")]),
    "gt-in-double-quotes": ('<a t="1>2"><b></a>', [mismatch("b", "a"), unclosed("a")]),
    "quote-never-closed": ('<r><a t="x></a></r>', [unclosed("a"), unclosed("r")]),
    "stray-slash-drops-tag": ("<a/ ></a>", [stray("a")]),
    "empty-name-not-pushed": ("< a></a>", [stray("a")]),
    "unterminated-comment": ("<a><!-- </a>", [unclosed("a")]),
    "unterminated-cdata": ("<a><![CDATA[</a>", [unclosed("a")]),
    "other-declaration-ends-at-first-gt": ("<!ELEMENT r [<!E> <x> ]><r></r>", [unclosed("x")]),
    "non-ascii-mismatch": ("<é></è>", [mismatch("é", "è")]),
}


class TestMessages:
    @pytest.mark.parametrize("xml", WELL_FORMED.values(), ids=WELL_FORMED.keys())
    def test_well_formed_gives_no_message(self, xml):
        assert _morvaxel.validate(xml) == []

    @pytest.mark.parametrize("xml, messages", BROKEN.values(), ids=BROKEN.keys())
    def test_broken_gives_messages_in_order(self, xml, messages):
        assert _morvaxel.validate(xml) == messages
        assert _morvaxel.validate(xml.encode()) == messages

    def test_names_that_are_not_utf8_raise_unicode_decode_error(self):
        with pytest.raises(UnicodeDecodeError):
            _morvaxel.validate(b"<\xff>")
        # Bytes that never reach a message are never decoded.
        assert _morvaxel.validate(b"<a>\xff</a>") == []


# Well-formed documents built from random trees, confirmed by lxml: the
# checker must find nothing in any of them, and exactly the root once its end
# tag is cut off. Attribute values carry raw '/', '>' and the other quote,
# which a checker that ignores quoting trips over.
NAMES = st.builds(str.__add__, st.sampled_from("aBz_\u00e9"),
                  st.text(alphabet="aBz09_.-\u00e9", max_size=4))
TEXT = st.text(alphabet="ab />\"'\n\u00e9", max_size=8)


@st.composite
def attribute(draw):
    quote = draw(st.sampled_from(['"', "'"]))
    other = "'" if quote == '"' else '"'
    value = draw(st.text(alphabet="a/>= \u00e9" + other, max_size=6))
    return f"{draw(NAMES)}={quote}{value}{quote}"


def element(content):
    @st.composite
    def build(draw):
        name = draw(NAMES)
        attrs = draw(st.lists(attribute(), max_size=3, unique_by=lambda a: a.split("=")[0]))
        head = " ".join([name, *attrs])
        body = draw(st.lists(content, max_size=4))
        if not body and draw(st.booleans()):
            return f"<{head}/>"
        return f"<{head}>{''.join(body)}</{name}>"

    return build()


LEAVES = st.one_of(
    TEXT,
    TEXT.map(lambda t: f"<!--{t.replace('-', '')}-->"),
    TEXT.map(lambda t: f"<![CDATA[{t}<x>]]>"),
    TEXT.map(lambda t: f"<?pi {t.replace('?', '')}?>"),
)


@settings(deadline=None)
@given(st.lists(st.recursive(LEAVES, element, max_leaves=15), max_size=4), st.booleans())
def test_lxml_well_formed_documents_give_no_message(content, prolog):
    xml = ('<?xml version="1.0"?>\n<!-- c -->\n' if prolog else "") + "<root>" + "".join(content)
    etree.fromstring((xml + "</root>").encode())  # the oracle: raises if not well-formed
    assert _morvaxel.validate(xml + "</root>") == []
    assert _morvaxel.validate(xml) == [unclosed("root")]
