"""Element handles: reading the tree, identity, lifetime."""

import gc
import sys
import weakref

import pytest

import _morvaxel


@pytest.fixture
def doc():
    return _morvaxel.parse('<a x="1" y="2"><b/>t<c/></a>')


class TestMembers:
    def test_element(self, doc):
        root = doc.root
        assert root.name == "a"
        assert [c.name for c in root.children] == ["b", "c"]
        assert list(root.attrs.items()) == [("x", "1"), ("y", "2")]
        assert root.attr("y") == "2"
        assert root.attr("z") == ""
        assert root.text == "t"
        assert repr(root) == "<Element 'a'>"

    @pytest.mark.parametrize("count", [0, 1, 16, 17, 40])
    def test_children_in_order_among_text(self, count):
        # Up to 16 ids are gathered on the stack, more on the heap.
        xml = "<r>" + "".join(f"t{i}<e{i}/>" for i in range(count)) + "x</r>"
        root = _morvaxel.parse(xml).root
        assert [c.name for c in root.children] == [f"e{i}" for i in range(count)]

    @pytest.mark.parametrize(
        "xml, attrs, lookups",
        [
            ('<a x=""/>', {"x": ""}, {"x": ""}),
            ("<a x/>", {"x": ""}, {"x": ""}),
            ('<a x="1" x="2"/>', {"x": "2"}, {"x": "1"}),
            ('<ns:item ns:id="7"/>', {"ns:id": "7"}, {"ns:id": "7", "id": "", "": ""}),
            ('<a b="1" c="2" b="3"/>', {"b": "3", "c": "2"}, {"b": "1"}),
            ("<a x='&amp;'/>", {"x": "&amp;"}, {"x": "&amp;"}),
        ],
        ids=["empty-value", "no-value", "duplicate", "prefixed", "dup-order", "reference"],
    )
    def test_attributes(self, xml, attrs, lookups):
        root = _morvaxel.parse(xml).root
        assert root.attrs == attrs
        assert list(root.attrs) == list(attrs)  # first occurrence keeps its place
        for name, value in lookups.items():
            assert root.attr(name) == value

    @pytest.mark.parametrize(
        "xml, text",
        [
            ("<p>Hello <b>world</b>!</p>", "Hello world!"),
            ("<a>x &amp; y</a>", "x &amp; y"),
            ("<a>\n  <b/>\n</a>", "\n  \n"),
            ("<a>x<!--c-->y<![CDATA[z]]></a>", "xyz"),
        ],
        ids=["mixed", "reference-kept", "whitespace", "comment-skipped-cdata-kept"],
    )
    def test_text(self, xml, text):
        assert _morvaxel.parse(xml).root.text == text

    def test_no_element(self):
        root = _morvaxel.parse("abc").root
        assert (root.name, root.text, root.attrs, root.children) == ("", "", {}, [])
        assert repr(root) == "<Element ''>"

    def test_non_utf8_bytes_raise_unicode_decode_error(self):
        root = _morvaxel.parse(b"<\xff a='\xfe'>\xfd</\xff>").root
        for read in (lambda: root.name, lambda: root.name, lambda: root.text, lambda: root.attrs,
                     lambda: root.attr("a"), lambda: repr(root), lambda: root.to_xml()):
            with pytest.raises(UnicodeDecodeError):
                read()

    def test_many_names_alike_read_back_exactly(self):
        # Hundreds of names that share their first and last byte and their
        # length, read over and over in turn: each read gives its own name.
        names = [f"n{i}x" for i in range(600)] + [f"a{c}b" for c in "abcdefgh"]
        xml = "<r>" + "".join(f"<{n} {n}='{i}' k='v'/>" for i, n in enumerate(names)) * 2 + "</r>"
        kids = _morvaxel.parse(xml).root.children
        assert [k.name for k in kids] == names * 2
        assert [k.attrs for k in kids] == [{n: str(i), "k": "v"} for i, n in enumerate(names)] * 2
        assert [k.name for k in reversed(kids)] == list(reversed(names * 2))

    def test_unicode_round_trips(self):
        root = _morvaxel.parse("<é ü='ß'>日本</é>").root
        assert (root.name, root.attrs, root.text) == ("é", {"ü": "ß"}, "日本")


class TestHandle:
    def test_no_constructor(self):
        with pytest.raises(TypeError, match=r"^_morvaxel\.Element: No constructor defined!$"):
            _morvaxel.Element()

    def test_handles_use_the_fast_layout(self):
        # Handles are laid out by hand on pybind11's instance internals; on a
        # pybind11 whose layout differs they fall back to the slow dealloc
        # (or the module refuses to load), which this makes visible.
        assert _morvaxel._fast_handles is True

    def test_identity_equality(self, doc):
        assert doc.root is not doc.root
        assert doc.root != doc.root
        r = doc.root
        assert r == r

    def test_read_only(self, doc):
        root = doc.root
        for name in ("name", "text", "attrs", "children"):
            with pytest.raises(AttributeError):
                setattr(root, name, "x")
        with pytest.raises(AttributeError):
            root.extra = 1
        with pytest.raises(AttributeError):
            doc.root = root

    @pytest.mark.parametrize("call", [lambda e: e.attr(), lambda e: e.attr(1),
                                      lambda e: e.attr(name="x")],
                             ids=["missing", "int", "keyword"])
    def test_attr_argument_errors(self, doc, call):
        with pytest.raises(TypeError):
            call(doc.root)


class TestLifetime:
    def test_handles_keep_document_alive(self):
        root = _morvaxel.parse("<a>x<b>y</b></a>").root
        gc.collect()
        assert root.text == "xy"
        child = _morvaxel.parse("<a><b>y</b></a>").root.children[0]
        gc.collect()
        assert child.text == "y"
        assert child.to_xml(False) == "<b>y</b>"

    def test_handles_hold_exactly_one_reference_each(self):
        # No leak and no cycle: each handle adds one reference to its
        # Document and gives it back when it goes.
        doc = _morvaxel.parse("<a><b/><c/></a>")
        base = sys.getrefcount(doc)
        children = doc.root.children
        assert sys.getrefcount(doc) == base + 2
        del children
        assert sys.getrefcount(doc) == base

    def test_handles_freed_in_every_state_give_their_reference_back(self):
        # A handle may go while weakly referenced, while an exception is being
        # raised, or as part of a subclass-free list; each way returns the
        # Document's reference exactly once.
        doc = _morvaxel.parse("<a><b/><c/></a>")
        base = sys.getrefcount(doc)

        child = doc.root.children[0]
        ref = weakref.ref(child)
        del child
        assert ref() is None

        def fail_holding_handles():
            held = doc.xpath("//*")  # noqa: F841
            raise KeyError("boom")

        with pytest.raises(KeyError):
            fail_holding_handles()
        many = [doc.root for _ in range(1000)]
        del many
        assert sys.getrefcount(doc) == base
