"""CDATA sections: kept as text nodes of their own, read like text, written back as sections."""

import pytest
from lxml import etree

import _morvaxel

CASES = {
    "mixed": "<a>x<![CDATA[y<z]]>w</a>",
    "markup-inside": "<a><![CDATA[<b>&amp;</b>]]></a>",
    "settings-default": "<default><![CDATA[['<Super>Home']]]></default>",
    "nested": "<r><s><![CDATA[if (a < b && c > d)]]></s>t<u><![CDATA[1]]>2</u></r>",
    "empty-section": "<a>x<![CDATA[]]>y</a>",
    "brackets": "<a><![CDATA[]]]]><![CDATA[>]]></a>",
}


class TestCData:
    @pytest.mark.parametrize("xml", CASES.values(), ids=CASES.keys())
    def test_text_matches_lxml(self, xml):
        ours = _morvaxel.parse(xml).root
        theirs = etree.fromstring(xml)
        assert ours.text == "".join(theirs.itertext())
        for element in ours.xpath("//*"):
            expected = theirs.xpath(f"string(//{element.name})")
            assert _morvaxel.parse(xml).xpath_string(f"//{element.name}") == expected

    @pytest.mark.parametrize("xml", CASES.values(), ids=CASES.keys())
    def test_to_xml_round_trips(self, xml):
        out = _morvaxel.parse(xml).root.to_xml(pretty=False)
        assert out == xml
        assert "".join(etree.fromstring(out).itertext()) == "".join(etree.fromstring(xml).itertext())

    def test_text_nodes_include_sections(self):
        doc = _morvaxel.parse("<a>x<![CDATA[y<z]]>w<b/></a>")
        nodes = doc.xpath("/a/text()")
        assert [(n.name, n.text) for n in nodes] == [("", "x"), ("", "y<z"), ("", "w")]
        assert doc.xpath("/a[text()='xy<zw']")[0].name == "a"
        assert doc.xpath_string("/a/text()[2]") == "y<z"
        assert doc.xpath("//a[contains(., 'y<zw')]")[0].name == "a"

    def test_structure_unchanged(self):
        doc = _morvaxel.parse("<a><![CDATA[<b/>]]><c/></a>")
        assert doc.element_count == 2
        assert [c.name for c in doc.root.children] == ["c"]

    def test_unterminated_section_ends_the_parse(self):
        doc = _morvaxel.parse("<a>x<![CDATA[y</a><b/>")
        assert (doc.root.text, doc.element_count) == ("x", 1)
