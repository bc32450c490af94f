"""Elements as Python objects: children as a sequence, parent, get, iter,
itertext and sourceline, with ElementTree and lxml as the oracles."""

import xml.etree.ElementTree as ET

import pytest
from lxml import etree

import _morvaxel

DOCS = [
    "<r/>",
    "<r>text only</r>",
    "<r><a/>t<b x='1'/><!--c--><c>y</c><a/></r>",
    "<r><s><t><u/></t></s><s/><?pi x?><s><t/></s></r>",
    "<r>" + "".join(f"<e{i % 3}/>" for i in range(20)) + "</r>",
]


def pairs(xml):
    """Every element of the document with its ElementTree counterpart."""
    doc = _morvaxel.parse(xml, decode_references=True)
    return list(zip(doc.root.iter(), ET.fromstring(xml).iter(), strict=True))


def names(elements):
    return [e.name if isinstance(e, _morvaxel.Element) else e.tag for e in elements]


class TestChildren:
    @pytest.mark.parametrize("xml", DOCS)
    def test_len_iteration_and_indexes_match_a_list(self, xml):
        for ours, theirs in pairs(xml):
            expected = names(list(theirs))
            assert len(ours) == len(expected)
            assert names(ours) == expected
            for i in range(-len(expected) - 2, len(expected) + 2):
                if -len(expected) <= i < len(expected):
                    assert ours[i].name == expected[i], i
                else:
                    with pytest.raises(IndexError, match="^Element index out of range$"):
                        ours[i]

    @pytest.mark.parametrize(
        "cut",
        [slice(None), slice(1, 3), slice(-2, None), slice(None, None, -1),
         slice(None, None, 3), slice(5, 1, -2), slice(50, 60), slice(-99, 99)],
        ids=str,
    )
    def test_slices_match_a_list(self, cut):
        xml = DOCS[-1]
        ours = _morvaxel.parse(xml).root
        assert names(ours[cut]) == names(list(ET.fromstring(xml))[cut])

    @pytest.mark.parametrize(
        "index, error",
        [("0", TypeError), (1.0, TypeError), (None, TypeError), ((0,), TypeError),
         (2**70, IndexError), (-(2**70), IndexError)],
        ids=repr,
    )
    def test_bad_indexes_raise_as_a_list_does(self, index, error):
        root = _morvaxel.parse("<r><a/></r>").root
        with pytest.raises(error) as ours:
            root[index]
        with pytest.raises(error):
            [root][index]
        if error is TypeError:
            assert str(ours.value) == (
                f"Element indices must be integers or slices, not {type(index).__name__}"
            )

    def test_index_objects_and_slice_step_zero(self):
        class Two:
            def __index__(self):
                return 1

        root = _morvaxel.parse("<r><a/><b/></r>").root
        assert root[Two()].name == "b"
        assert root[True].name == "b"
        with pytest.raises(ValueError, match="slice step cannot be zero"):
            root[::0]

    def test_a_leaf_is_true_and_handles_stay_distinct(self):
        doc = _morvaxel.parse("<r><a/></r>")
        leaf = doc.root[0]
        assert len(leaf) == 0 and bool(leaf) is True
        assert doc.root[0] is not doc.root[0] and doc.root != doc.root
        assert len(_morvaxel.parse("no element").root) == 0


class TestParent:
    @pytest.mark.parametrize("xml", DOCS)
    def test_parents_match_lxml(self, xml):
        doc = _morvaxel.parse(xml)
        root = etree.fromstring(xml)
        for ours, theirs in zip(doc.root.iter(), root.iter(tag=etree.Element), strict=True):
            parent = theirs.getparent()
            assert ours.parent.name == ("" if parent is None else parent.tag)

    def test_up_to_the_document_node_then_none(self):
        doc = _morvaxel.parse("<?xml version='1.0'?><!--c--><r><a/></r>")
        top = doc.root[0].parent.parent
        assert (top.name, top.children[0].name) == ("", "r")
        assert top.parent is None
        assert _morvaxel.parse("no element").root.parent is None

    @pytest.mark.parametrize(
        "query, parent",
        [("//@x", "b"), ("//b/text()", "b"), ("//c//text()", "d"), ("/r", "")],
        ids=["attribute", "text", "deep-text", "root"],
    )
    def test_every_kind_of_handle(self, query, parent):
        doc = _morvaxel.parse("<r><a><b w='0' x='1'>t</b></a><c><d>u</d></c></r>")
        (node,) = doc.xpath(query)
        assert node.parent.name == parent


class TestGet:
    @pytest.mark.parametrize(
        "xml, name",
        [("<a x='1'/>", "x"), ("<a x=''/>", "x"), ("<a/>", "x"),
         ("<a x='1' y='2'/>", "y"), ("<a p:x='1'/>", "p:x")],
    )
    def test_matches_elementtree(self, xml, name):
        ours = _morvaxel.parse(xml).root
        theirs = ET.fromstring(xml.replace("p:", "p_")) if "p:" in xml else ET.fromstring(xml)
        key = name.replace("p:", "p_")
        assert ours.get(name) == theirs.get(key)
        assert ours.get(name, "d") == theirs.get(key, "d")
        assert ours.get(name, default=0) == theirs.get(key, default=0)

    def test_first_of_a_repeated_name_and_other_kinds(self):
        doc = _morvaxel.parse("<a x='1' x='2'>t</a>")
        assert doc.root.get("x") == doc.root.attr("x") == "1"
        assert doc.xpath("//text()")[0].get("x", "none") == "none"


class TestIter:
    @pytest.mark.parametrize("xml", DOCS)
    @pytest.mark.parametrize("name", [None, "*", "a", "s", "t", "missing", ""])
    def test_matches_elementtree(self, xml, name):
        for ours, theirs in pairs(xml):
            expected = names(theirs.iter(name)) if name != "" else []
            assert names(ours.iter(name)) == expected
        # The root's own iter is what the rest was checked against: check it
        # against ElementTree's document order once more by name.
        assert names(_morvaxel.parse(xml).root.iter()) == names(ET.fromstring(xml).iter())

    def test_from_the_document_node_and_a_text_node(self):
        doc = _morvaxel.parse("<r><a>t</a></r>")
        assert names(doc.root.parent.iter()) == ["r", "a"]
        assert list(doc.xpath("//text()")[0].iter()) == []


class TestItertext:
    @pytest.mark.parametrize(
        "xml",
        DOCS + ["<r>a<b>b<c>c</c>d</b>e &amp; &#233;<![CDATA[<f>]]></r>", "<r>\n  <a/>\n</r>"],
    )
    def test_joined_matches_elementtree(self, xml):
        for ours, theirs in pairs(xml):
            assert "".join(ours.itertext()) == "".join(theirs.itertext())

    @pytest.mark.parametrize(
        "xml, query, runs",
        [
            ("<r>x<![CDATA[<y>]]>z</r>", "/r", ["x", "<y>", "z"]),
            ("<r>a<!--no-->b<?pi no?>c</r>", "/r", ["a", "b", "c"]),
            ("<r>x &amp; y</r>", "/r", ["x &amp; y"]),
            ("<r><a>t</a></r>", "//text()", ["t"]),
            ("<r a='v'/>", "//@a", []),
            ("<r/>", "/r", []),
        ],
        ids=["cdata", "comment-and-pi", "reference-kept", "text-node", "attribute", "empty"],
    )
    def test_runs(self, xml, query, runs):
        (node,) = _morvaxel.parse(xml).xpath(query)
        assert list(node.itertext()) == runs


class TestSourceline:
    XML = (
        "<?xml version='1.0' encoding='{enc}'?>\n"
        "<r>\n"
        "  <a x='1'>\n"
        "     <b/></a>\n"
        "\n"
        "  <c>\n"
        "    text \u00e9\n"
        "  </c><d/>\n"
        "</r>\n"
    )

    @pytest.mark.parametrize(
        "encoding, newline",
        [("utf-8", "\n"), ("utf-8", "\r\n"), ("utf-8", "\r"), ("utf-16", "\n"),
         ("utf-16", "\r\n"), ("iso-8859-1", "\n")],
    )
    def test_matches_lxml(self, encoding, newline):
        data = self.XML.format(enc=encoding).replace("\n", newline).encode(encoding)
        ours = [e.sourceline for e in _morvaxel.parse(data).root.iter()]
        assert ours == [2, 3, 4, 6, 8]
        if newline != "\r":  # lxml counts no lone CR as a line end; XML does
            assert ours == [e.sourceline for e in etree.fromstring(data).iter()]

    def test_a_start_tag_over_several_lines_counts_from_its_opening(self):
        # lxml gives the line where such a tag ends; the tag starts at "<".
        doc = _morvaxel.parse("<r\n  a='1'\n  b='2'>\n<s\n/></r>")
        assert [e.sourceline for e in doc.root.iter()] == [1, 4]

    def test_str_input_and_nodes_without_a_line(self):
        doc = _morvaxel.parse("\n<r>\n<a x='&amp;'>\nt</a></r>", decode_references=True)
        assert doc.xpath("//a")[0].sourceline == 3
        assert doc.xpath("//@x")[0].sourceline == 3
        assert doc.xpath("//a/text()")[0].sourceline == 3  # where the run starts
        assert doc.root.parent.sourceline is None
        assert _morvaxel.parse("").root.sourceline is None
