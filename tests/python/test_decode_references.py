"""decode_references=True: text and attribute values as ElementTree and lxml read them."""

import pickle

import pytest
from lxml import etree

import _morvaxel

DOCS = {
    "entities": "<a t='&lt;&gt;&amp;&quot;&apos;'>Fish &amp; chips &lt;b&gt;</a>",
    "char-refs": "<a t='&#233;&#xE9;'>&#65;&#x42;&#x1F600; &#10;x</a>",
    "mixed": "<r><p>1 &lt; 2 &amp;&amp; <b>3 &gt; 2</b>!</p><q v='&amp;amp;'/></r>",
    "cdata-literal": "<a>&amp;<![CDATA[&amp;<x>]]>&amp;</a>",
    "no-references": "<a t='plain'>nothing to decode</a>",
    "non-ascii": "<a t='€&#8364;'>€ &#x20AC; ÿ</a>",
}


def parse(xml):
    return _morvaxel.parse(xml, decode_references=True)


def elements(element):
    """The element and every element below it, in document order."""
    yield element
    for child in element.children:
        yield from elements(child)


class TestDecoded:
    @pytest.mark.parametrize("xml", DOCS.values(), ids=DOCS.keys())
    def test_values_match_lxml(self, xml):
        ours = parse(xml)
        theirs = etree.fromstring(xml)
        assert ours.root.text == "".join(theirs.itertext())
        for mine, other in zip(elements(ours.root), theirs.iter(), strict=True):
            assert mine.attrs == dict(other.attrib)
            assert mine.text == "".join(other.itertext())

    @pytest.mark.parametrize("xml", DOCS.values(), ids=DOCS.keys())
    def test_output_reparses_to_the_same_content(self, xml):
        doc = parse(xml)
        etree.fromstring(doc.to_xml(pretty=True).encode())  # well-formed too
        for out in (doc.to_xml(pretty=False), doc.root.to_xml(pretty=False)):
            again = parse(out)
            assert [(e.text, e.attrs) for e in elements(again.root)] == [
                (e.text, e.attrs) for e in elements(doc.root)
            ]
            # and a conforming parser reads the same values from it
            theirs = etree.fromstring(out.encode())
            assert "".join(theirs.itertext()) == doc.root.text
            assert [dict(e.attrib) for e in theirs.iter()] == [e.attrs for e in elements(doc.root)]

    def test_undeclared_entities_stay_as_written(self):
        doc = parse("<a t='&nbsp;'>&nbsp;&copy; &amp &#xZZ; &#0;</a>")
        assert doc.root.text == "&nbsp;&copy; &amp &#xZZ; &#0;"
        assert doc.root.attr("t") == "&nbsp;"
        assert "&amp;nbsp;" in doc.to_xml(pretty=False)

    def test_queries_compare_decoded_text(self):
        doc = parse("<r><i n='A&amp;B'>Fish &amp; chips</i><i n='x'>&#x41;</i></r>")
        assert len(doc.xpath("//i[@n='A&B']")) == 1
        assert len(doc.xpath("//i[.='Fish & chips']")) == 1
        assert doc.xpath_string("//i[2]") == "A"
        assert [e.text for e in doc.xpath("//i/@n")] == ["A&B", "x"]

    def test_default_stays_raw(self):
        xml = "<a t='&amp;'>&amp;</a>"
        for make in (_morvaxel.parse, _morvaxel.Document):
            doc = make(xml)
            assert (doc.root.text, doc.root.attr("t")) == ("&amp;", "&amp;")
            doc = make(xml, decode_references=True)
            assert (doc.root.text, doc.root.attr("t")) == ("&", "&")
            copy = pickle.loads(pickle.dumps(doc, protocol=5))
            assert (copy.root.text, copy.to_xml()) == (doc.root.text, doc.to_xml())
        with pytest.raises(TypeError):
            _morvaxel.parse(xml, True)  # keyword only

    def test_parse_file(self, tmp_path):
        path = tmp_path / "d.xml"
        path.write_text(DOCS["entities"])
        assert _morvaxel.parse_file(path, decode_references=True).root.text == "Fish & chips <b>"
        assert _morvaxel.parse_file(path).root.text == "Fish &amp; chips &lt;b&gt;"
