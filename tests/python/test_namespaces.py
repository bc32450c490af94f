"""Namespaces on request: prefixed names in a query matched by namespace URI
and local name through a prefix mapping, namespace-uri(), and
Element.namespace / Element.local_name, with lxml as the oracle."""

import pytest

import _morvaxel

SVG_URI = "http://www.w3.org/2000/svg"
XLINK_URI = "http://www.w3.org/1999/xlink"
ATOM_URI = "http://www.w3.org/2005/Atom"

SVG = f"""<svg xmlns="{SVG_URI}" xmlns:xlink="{XLINK_URI}" id="s0">
  <g id="g1"><path id="p1" d="M0"/><a id="a1" xlink:href="#p1" href="plain"><path id="p2"/></a></g>
  <s:path xmlns:s="{SVG_URI}" id="p3" s:d="M1"/>
  <g xmlns="urn:other" id="g2"><path id="p4"/><x:path xmlns:x="{SVG_URI}" id="p5"/></g>
  <use id="u1" xlink:href="#g1"/>
</svg>"""

ATOM = f"""<feed xmlns="{ATOM_URI}" id="f0">
  <title id="t0">Feed</title>
  <entry id="e1"><title id="t1">One</title><link id="l1" href="/1" rel="alternate"/></entry>
  <atom:entry xmlns:atom="{ATOM_URI}" id="e2"><atom:title id="t2">Two</atom:title></atom:entry>
</feed>"""

# One URI under several prefixes, and one prefix re-bound in a subtree.
MIXED = """<r xmlns:a="urn:1" xmlns:b="urn:1" id="r0">
  <a:x id="x1"/><b:x id="x2"/><x id="x3"/>
  <s xmlns:a="urn:2" id="s1"><a:x id="x4" a:k="v" b:k="w"/><b:x id="x5"/></s>
  <a:x id="x6" k="plain"/>
</r>"""

MAPPING = {"svg": SVG_URI, "xl": XLINK_URI, "o": "urn:other", "atom": ATOM_URI,
           "one": "urn:1", "two": "urn:2", "none": "urn:unused"}


def ids(nodes):
    return [n.attr("id") if n.attrs else n.text for n in nodes]


@pytest.mark.parametrize(
    "xml, query",
    [
        (SVG, "//svg:path"),
        (SVG, "//svg:*"),
        (SVG, "//o:*"),
        (SVG, "//svg:g/svg:path"),
        (SVG, "//svg:a/svg:path"),
        (SVG, "//*[@xl:href]"),
        (SVG, "//svg:*[@xl:href = '#g1']"),
        (SVG, "//svg:path[@svg:d]"),
        (SVG, "//svg:g[svg:path]"),
        (SVG, "//svg:*[namespace-uri() = 'urn:other']"),
        (SVG, "//*[namespace-uri() = 'urn:other']"),
        (SVG, "//*[local-name() = 'path'][namespace-uri() = '" + SVG_URI + "']"),
        (SVG, "//svg:path[count(ancestor::o:*) = 1]"),
        (SVG, "//*[namespace-uri(o:path) = 'urn:other']"),
        (SVG, "//*[namespace-uri(svg:path) = '" + SVG_URI + "']"),
        (SVG, "//none:path"),
        (ATOM, "//atom:entry"),
        (ATOM, "//atom:entry/atom:title"),
        (ATOM, "/atom:feed/atom:title"),
        (ATOM, "//atom:link[@rel = 'alternate']"),
        (ATOM, "//atom:entry[atom:link]"),
        (MIXED, "//one:x"),
        (MIXED, "//two:x"),
        (MIXED, "//one:*"),
        (MIXED, "//*[@two:k]"),
        (MIXED, "//*[@one:k = 'w']"),
        (MIXED, "//one:x[not(@k)]"),
    ],
)
def test_same_elements_as_lxml(xml, query):
    etree = pytest.importorskip("lxml.etree")
    expected = [e.get("id") for e in etree.fromstring(xml.encode()).xpath(query, namespaces=MAPPING)]
    doc = _morvaxel.parse(xml)
    # As a union with itself the result is in document order, as lxml's.
    assert ids(doc.xpath(f"{query}|{query}", namespaces=MAPPING)) == expected


@pytest.mark.parametrize(
    "xml, query",
    [
        (SVG, "//@xl:href"),
        (SVG, "//@svg:*"),
        (SVG, "//svg:a/@*"),
        (SVG, "//@xl:*"),
        (MIXED, "//@one:k"),
        (MIXED, "//@two:*"),
    ],
)
def test_same_attributes_as_lxml(xml, query):
    etree = pytest.importorskip("lxml.etree")
    expected = [str(v) for v in etree.fromstring(xml.encode()).xpath(query, namespaces=MAPPING)]
    got = _morvaxel.parse(xml).xpath(query, namespaces=MAPPING)
    # The declarations are attributes here; lxml keeps them apart.
    assert [a.text for a in got if not a.name.startswith("xmlns")] == expected


class TestElementNamespace:
    @pytest.mark.parametrize("xml", [SVG, ATOM, MIXED], ids=["svg", "atom", "mixed"])
    def test_namespace_and_local_name_are_lxml_s(self, xml):
        etree = pytest.importorskip("lxml.etree")
        expected = [(etree.QName(e).namespace, etree.QName(e).localname, e.get("id"))
                    for e in etree.fromstring(xml.encode()).iter()]
        doc = _morvaxel.parse(xml)
        got = [(e.namespace, e.local_name, e.attr("id")) for e in doc.xpath("//*|//*")]
        assert got == expected

    def test_attributes_and_other_nodes(self):
        doc = _morvaxel.parse(MIXED)
        attrs = {a.name: (a.namespace, a.local_name) for a in doc.xpath("//*[@id='x4']/@*")}
        assert attrs == {"id": (None, "id"), "a:k": ("urn:2", "k"), "b:k": ("urn:1", "k")}
        text = _morvaxel.parse("<a xmlns='u'>t</a>").xpath("//text()")[0]
        assert (text.namespace, text.local_name) == (None, "")


class TestQueriesWithoutMapping:
    """Without a mapping names match as written, as before."""

    @pytest.mark.parametrize(
        "query, expected",
        [
            ("//path", ["p1", "p2", "p4"]),  # unprefixed: the literal name
            ("//s:path", ["p3"]),
            ("//svg:path", []),
            ("//*[@xlink:href]", ["a1", "u1"]),
            ("//g[namespace-uri() = '']", ["g1", "g2"]),
        ],
    )
    def test_literal_names(self, query, expected):
        doc = _morvaxel.parse(SVG)
        assert ids(doc.xpath(f"{query}|{query}")) == expected

    def test_unprefixed_names_stay_literal_with_a_mapping(self):
        doc = _morvaxel.parse(SVG)
        query = "//path|//path"
        assert ids(doc.xpath(query, namespaces=MAPPING)) == ids(doc.xpath(query)) == ["p1", "p2", "p4"]


class TestNamespaceUri:
    @pytest.mark.parametrize(
        "query, with_mapping, without",
        [
            ("//*[@id='p4']", "urn:other", ""),
            ("//*[@id='p3']", SVG_URI, ""),
            ("//*[@id='s0']", SVG_URI, ""),
        ],
    )
    def test_resolved_only_with_a_mapping(self, query, with_mapping, without):
        doc = _morvaxel.parse(SVG)
        where = f"{query}[namespace-uri() = '{with_mapping}']"
        assert len(doc.xpath(where, namespaces=MAPPING)) == 1
        assert len(doc.xpath(f"{query}[namespace-uri() = '{without}']")) == 1


class TestEveryEntryPoint:
    QUERY = "svg:g/svg:a/@xl:href"

    def test_document_element_and_compiled(self):
        doc = _morvaxel.parse(SVG)
        assert [a.text for a in doc.xpath(self.QUERY, namespaces=MAPPING)] == ["#p1"]
        assert doc.xpath_string(self.QUERY, namespaces=MAPPING) == "#p1"
        assert [a.text for a in doc.root.xpath(self.QUERY, namespaces=MAPPING)] == ["#p1"]
        compiled = _morvaxel.XPath(self.QUERY, namespaces=MAPPING)
        assert [a.text for a in compiled(doc)] == [a.text for a in compiled(doc.root)] == ["#p1"]
        assert compiled.string(doc) == "#p1"
        assert doc.evaluate(f"string({self.QUERY})", namespaces=MAPPING) == "#p1"
        assert doc.root.evaluate(f"{self.QUERY} = '#p1'", namespaces=MAPPING) is True
        # A union at top level is read as the query it is.
        assert len(doc.evaluate("//svg:path | //svg:g", namespaces=MAPPING)) == len(
            doc.xpath("//svg:path | //svg:g", namespaces=MAPPING)
        )

    def test_any_mapping_type(self):
        from types import MappingProxyType

        doc = _morvaxel.parse(SVG)
        assert len(doc.xpath("//svg:path", namespaces=MappingProxyType(MAPPING))) == 4

    @pytest.mark.parametrize(
        "namespaces, error, message",
        [
            ({"svg": SVG_URI}, ValueError, "undefined namespace prefix 'xl'"),
            ({}, ValueError, "undefined namespace prefix 'svg'"),
            ({"": SVG_URI}, ValueError, "cannot be used in a query"),
            ({"a:b": SVG_URI}, ValueError, "cannot be used in a query"),
            ({"svg": 1}, TypeError, "str prefixes to str URIs"),
            ([("svg", SVG_URI)], TypeError, "must be a mapping"),
        ],
    )
    def test_refused_mappings(self, namespaces, error, message):
        doc = _morvaxel.parse(SVG)
        for call in (lambda: doc.xpath(self.QUERY, namespaces=namespaces),
                     lambda: doc.root.xpath(self.QUERY, namespaces=namespaces),
                     lambda: _morvaxel.XPath(self.QUERY, namespaces=namespaces),
                     lambda: doc.evaluate(f"count({self.QUERY})", namespaces=namespaces),
                     lambda: doc.root.evaluate(self.QUERY, namespaces=namespaces)):
            with pytest.raises(error, match=message):
                call()

    def test_undefined_prefix_inside_a_predicate(self):
        doc = _morvaxel.parse(SVG)
        with pytest.raises(ValueError, match="undefined namespace prefix 'q'"):
            doc.xpath("//svg:g[count(.//q:x) = 0]", namespaces=MAPPING)

    def test_xml_prefix_is_bound(self):
        doc = _morvaxel.parse('<a xml:lang="en"><b xml:lang="de"/></a>')
        assert [a.text for a in doc.xpath("//@xml:lang", namespaces={})] == ["en", "de"]
