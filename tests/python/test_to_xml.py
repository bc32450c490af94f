"""XML output of documents and elements, and round trips through lxml."""

import pytest

import _morvaxel

DECL = '<?xml version="1.0" encoding="UTF-8"?>'


class TestToXml:
    def test_document_pretty_and_compact(self):
        doc = _morvaxel.parse("<a><b/></a>")
        assert doc.to_xml() == DECL + "\n<a>\n  <b/>\n</a>\n"
        assert doc.to_xml(False) == DECL + "<a><b/></a>"
        assert doc.to_xml(pretty=False) == DECL + "<a><b/></a>"

    def test_element(self):
        doc = _morvaxel.parse("<a><b><c/></b></a>")
        assert doc.root.to_xml(False) == "<a><b><c/></b></a>"
        assert doc.root.children[0].to_xml() == "<b>\n  <c/>\n</b>\n"
        for pretty in (True, False):
            assert doc.to_xml(pretty) == DECL + ("\n" if pretty else "") + doc.root.to_xml(pretty)

    def test_no_element(self):
        doc = _morvaxel.parse("abc")
        assert doc.to_xml() == DECL + "\n"
        assert doc.to_xml(False) == DECL
        assert doc.root.to_xml() == ""

    def test_only_root_is_written(self):
        doc = _morvaxel.parse("lead<r>x<a/>y</r><second/>tail")
        assert doc.to_xml(False) == DECL + "<r>x<a/>y</r>"
        assert doc.root.children[0].to_xml() == "<a/>\n"

    @pytest.mark.parametrize("arg, pretty", [(None, False), (0, False), (1, True),
                                             (True, True), (0.0, False)],
                             ids=["none", "zero", "one", "true", "float"])
    def test_boolean_conversion(self, arg, pretty):
        doc = _morvaxel.parse("<a><b/></a>")
        assert doc.to_xml(arg) == doc.to_xml(pretty)
        assert doc.root.to_xml(arg) == doc.root.to_xml(pretty)

    @pytest.mark.parametrize("arg", ["yes", [], b"1"], ids=["str", "list", "bytes"])
    def test_non_boolean_raises(self, arg):
        doc = _morvaxel.parse("<a/>")
        with pytest.raises(TypeError):
            doc.to_xml(arg)
        with pytest.raises(TypeError):
            doc.root.to_xml(arg)

    def test_escaping_keeps_references(self):
        doc = _morvaxel.parse("<a t='say \"hi\" &amp; it&apos;s'>a &lt; b & c > d</a>")
        assert doc.root.to_xml(False) == (
            '<a t="say &quot;hi&quot; &amp; it&apos;s">a &lt; b &amp; c &gt; d</a>')


ROUND_TRIP_DOCS = {
    "catalog": """<?xml version="1.0"?>
<catalog xmlns:x="urn:x">
  <item id="1" x:kind='a "quoted" one'><name>Hammer &amp; nails</name><price>12.50</price></item>
  <item id="2"><name>R&#233;sum&#xE9;</name><desc>1 &lt; 2 &gt; 0 'single'</desc><empty/></item>
</catalog>""",
    "mixed": "<p>Hello <b>bold</b> and <i>it<u>al</u></i>!\n<br/>tail &quot;q&quot;</p>",
    "svg": '<svg width="10" height="10"><g fill="#fff"><rect x="0" y="0" w=\'1\'/></g></svg>',
    "unicode": "<r>日本語 <é a='ü'>ß</é></r>",
}


def _lxml_view(tree):
    """Elements, attributes and text as a conforming parser reads them."""
    return [(e.tag, dict(e.attrib), e.text, e.tail) for e in tree.iter()]


class TestRoundTrip:
    @pytest.mark.parametrize("name", sorted(ROUND_TRIP_DOCS))
    def test_lxml_reads_the_same_document(self, name):
        etree = pytest.importorskip("lxml.etree")
        source = ROUND_TRIP_DOCS[name]
        out = _morvaxel.parse(source).to_xml(False)
        original = etree.fromstring(source.encode())
        written = etree.fromstring(out.encode())
        assert _lxml_view(written) == _lxml_view(original)

    @pytest.mark.parametrize("name", sorted(ROUND_TRIP_DOCS))
    def test_compact_output_is_stable(self, name):
        once = _morvaxel.parse(ROUND_TRIP_DOCS[name]).to_xml(False)
        twice = _morvaxel.parse(once).to_xml(False)
        assert twice == once
