"""Building documents: parse, parse_file and Document(xml)."""

import gc

import pytest

import _morvaxel


class TestModule:
    def test_docstrings(self):
        assert _morvaxel.__doc__ == "Morvaxel: High-performance XML parser for Python"
        assert _morvaxel.parse.__doc__.endswith("Parse an XML string into a Document.\n")
        assert _morvaxel.parse_file.__doc__.endswith("Parse an XML file into a Document.\n")
        assert _morvaxel.parse.__doc__.startswith(
            "parse(xml: str, *, decode_references: bool = False) -> _morvaxel.Document"
        )


class TestParse:
    @pytest.mark.parametrize(
        "xml, count",
        [
            ("", 0),
            ("abc", 0),
            ("<a/>", 1),
            ("<a><b/><c><b/></c></a>", 4),
            ("<a/><b/>", 2),
            ("<a>unclosed<b>", 2),
            ("<é attr='ü'>ß</é>", 1),
        ],
        ids=["empty", "text", "one", "nested", "two-top-level", "unclosed", "non-ascii"],
    )
    def test_element_count(self, xml, count):
        for make in (_morvaxel.parse, _morvaxel.Document):
            assert make(xml).element_count == count
        encoded = xml.encode()
        assert _morvaxel.parse(encoded).element_count == count
        assert _morvaxel.parse(bytearray(encoded)).element_count == count

    def test_keyword_argument(self):
        assert _morvaxel.parse(xml="<a/>").element_count == 1
        assert _morvaxel.Document(xml="<a/>").element_count == 1

    @pytest.mark.parametrize("bad", [1, None, ["<a/>"], memoryview(b"<a/>")],
                             ids=["int", "none", "list", "memoryview"])
    def test_wrong_types_raise_type_error(self, bad):
        with pytest.raises(TypeError, match="incompatible function arguments"):
            _morvaxel.parse(bad)
        with pytest.raises(TypeError):
            _morvaxel.Document(bad)

    def test_lone_surrogate_is_named(self):
        # The right type with a character no XML text holds: the message
        # says which one and where, not that no overload takes a str.
        for make in (_morvaxel.parse, _morvaxel.Document):
            with pytest.raises(TypeError, match=r"lone surrogate \(U\+DC00 at index 4\)"):
                make("<a>é\udc00</a>")

    def test_source_outlives_caller_references(self):
        # bytes and str are referenced, a bytearray is copied: none of them
        # may be changed or freed under the document.
        buf = bytearray(b"<a>x</a>")
        doc = _morvaxel.parse(buf)
        buf[:] = b"<b>y</b>"
        assert doc.root.name == "a" and doc.root.text == "x"
        doc = _morvaxel.parse(("<r>" + "é" * 10 + "</r>").encode())
        gc.collect()
        assert doc.root.text == "é" * 10

    def test_long_text_is_not_truncated(self):
        doc = _morvaxel.parse("<a v='" + "v" * 70000 + "'>" + "x" * 70000 + "</a>")
        assert len(doc.root.text) == 70000
        assert len(doc.root.attr("v")) == 70000


class TestParseFile:
    def test_reads_file(self, tmp_path):
        path = tmp_path / "doc.xml"
        path.write_bytes(b"<a><b/>\r\n</a>")
        doc = _morvaxel.parse_file(str(path))
        assert doc.element_count == 2
        assert doc.root.text == "\r\n"  # bytes as stored, no newline translation
        assert _morvaxel.parse_file(path=str(path)).element_count == 2

    def test_empty_file_gives_empty_document(self, tmp_path):
        path = tmp_path / "empty.xml"
        path.write_bytes(b"")
        assert _morvaxel.parse_file(str(path)).element_count == 0

    @pytest.mark.parametrize("make_path, shown", [
        (lambda tmp: "/no/such.xml", None),
        (lambda tmp: str(tmp), None),
        (lambda tmp: str(tmp) + "/nul\0byte.xml", None),
        (lambda tmp: b"/no/such-\xff.xml", "/no/such-\\xff.xml"),
    ], ids=["missing", "directory", "embedded-nul", "bytes-not-utf8"])
    def test_unreadable_path_raises(self, tmp_path, make_path, shown):
        path = make_path(tmp_path)
        with pytest.raises(RuntimeError) as info:
            _morvaxel.parse_file(path)
        # The whole path as passed; bytes that are not UTF-8 as \x escapes.
        assert str(info.value) == "Cannot open file: " + (shown or path)

    def test_path_like_objects(self, tmp_path):
        class Custom:
            def __init__(self, path):
                self.path = path

            def __fspath__(self):
                return self.path

        path = tmp_path / "doc.xml"
        path.write_bytes(b"<a><b/></a>")
        for given in (path, Custom(str(path)), Custom(bytes(path)), bytes(path)):
            assert _morvaxel.parse_file(given).element_count == 2
        with pytest.raises(RuntimeError, match="Cannot open file: .*missing.xml$"):
            _morvaxel.parse_file(tmp_path / "missing.xml")
        for bad in (3, None, Custom(3), ["doc.xml"]):
            with pytest.raises(TypeError):
                _morvaxel.parse_file(bad)

    def test_file_of_4_gib_is_refused_before_reading(self, tmp_path):
        # A sparse file: its size is 4 GiB, its blocks on disk next to none.
        # Reading it would take seconds and gigabytes; the refusal is at once.
        path = tmp_path / "huge.xml"
        with open(path, "wb") as f:
            f.write(b"<a>")
            f.truncate(4 << 30)
        with pytest.raises(ValueError, match="smaller than 4 GiB"):
            _morvaxel.parse_file(path)
