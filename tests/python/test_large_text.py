"""Texts of 64 KiB and more take the module's own UTF-8 paths (a str argument
encoded once, a result scanned and then decoded at its final kind): they
must give exactly what CPython's strict codec gives."""

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import _morvaxel

BIG = 70_000  # past the 64 KiB threshold, and past a 16-bit value length


def wrap(body):
    return "<r>" + body + "</r>"


def big(chunk):
    return chunk * (BIG // len(chunk.encode()) + 1)


KINDS = [
    pytest.param("a", id="ascii"),
    pytest.param("é", id="latin1"),
    pytest.param("x€", id="bmp"),
    pytest.param("😀y", id="astral"),
    pytest.param("ab" * 40 + "ÿ", id="latin1-after-ascii-run"),
]


class TestStrArguments:
    @pytest.mark.parametrize("chunk", KINDS)
    @pytest.mark.parametrize("size", ["small", "big"])
    def test_round_trip(self, chunk, size):
        body = big(chunk) if size == "big" else chunk
        doc = _morvaxel.parse(wrap(body))
        assert doc.root.text == body
        assert doc.root.to_xml(False) == wrap(body)
        assert _morvaxel.parse(bytearray(wrap(body).encode())).root.text == body

    @pytest.mark.parametrize("text", ["\ud800", "é\udfff", "€\udc00", "😀\ud83d"],
                             ids=["lone-high", "latin1-then-low", "bmp", "astral"])
    @pytest.mark.parametrize("size", ["small", "big"])
    def test_surrogates_are_refused(self, text, size):
        body = big("é") + text if size == "big" else text
        with pytest.raises(TypeError, match="lone surrogate"):
            _morvaxel.parse(wrap(body))

    @settings(max_examples=40, deadline=None)
    @given(st.text(st.characters(blacklist_categories=["Cs"],
                                 blacklist_characters="<&>"), min_size=1, max_size=20))
    def test_any_text_round_trips(self, chunk):
        body = big(chunk)
        doc = _morvaxel.parse(wrap(body))
        assert doc.root.text == body
        assert doc.to_xml(False).endswith(wrap(body))


class TestResults:
    @pytest.mark.parametrize("bad", [
        b"\xff", b"\x80", b"\xc0\x80", b"\xc3", b"\xe0\x80\x80", b"\xed\xa0\x80",
        b"\xe2\x82", b"\xf0\x8f\xbf\xbf", b"\xf4\x90\x80\x80", b"\xf5\x80\x80\x80",
    ], ids=["ff", "lone-continuation", "overlong-2", "cut-2", "overlong-3",
            "surrogate", "cut-3", "overlong-4", "past-10ffff", "f5"])
    def test_invalid_utf8_raises_what_the_codec_raises(self, bad):
        body = b"a" * BIG + bad + "é".encode() * 10
        doc = _morvaxel.parse(b"<r>" + body + b"</r>")
        with pytest.raises(UnicodeDecodeError) as ours:
            doc.root.text
        with pytest.raises(UnicodeDecodeError) as codec:
            body.decode("utf-8")
        assert str(ours.value) == str(codec.value)

    def test_parse_file_reads_every_byte(self, tmp_path):
        body = big("é€😀")
        path = tmp_path / "big.xml"
        path.write_bytes(wrap(body).encode())
        assert _morvaxel.parse_file(str(path)).root.text == body


class TestLargeInputs:
    # Inputs of tens of MB go into blocks with huge pages (encoded, copied or
    # read); every form of the same text must give the same tree.
    @pytest.mark.parametrize("chunk", ["<a k='é'>x€</a>", "<a>😀ÿ</a>\n", "<a>é</a>"],
                             ids=["bmp", "astral", "latin1"])
    def test_every_input_form_gives_the_same_tree(self, chunk, tmp_path):
        xml = "<r>" + chunk * (20_000_000 // len(chunk.encode())) + "<z>end</z></r>"
        data = xml.encode()
        path = tmp_path / "large.xml"
        path.write_bytes(data)
        expected = _morvaxel.parse(data)
        for doc in (_morvaxel.parse(xml), _morvaxel.parse(bytearray(data)),
                    _morvaxel.parse_file(str(path))):
            assert doc.element_count == expected.element_count
            assert doc.xpath_string("/r/z") == "end"
            assert doc.to_xml(False) == expected.to_xml(False)


class TestElementGetters:
    def test_getter_refuses_other_objects(self):
        for name in ("name", "text", "attrs", "children"):
            with pytest.raises(TypeError):
                getattr(_morvaxel.Element, name).fget(1)


class TestDocumentOutput:
    # An ASCII or Latin-1 document is written straight into the result str,
    # which grows when the output outruns its first size (deep indentation
    # does).
    @pytest.mark.parametrize("xml", [
        pytest.param("<r>" + '<a k="v">x</a>' * 20000 + "</r>", id="wide"),
        pytest.param("<d>" * 250 + "t" + "</d>" * 250, id="deep"),
        pytest.param("<r>" + "<d>" * 200 + "</d>" * 200 + "<e/>" * 5000 + "</r>", id="deep-then-wide"),
        pytest.param("<r>" + "é" * 20000 + "<a/>" * 5000 + "</r>", id="latin1"),
        pytest.param("<d>" * 250 + "ÿ" + "</d>" * 250, id="latin1-deep"),
        pytest.param("<!-- é -->" + "<d>" * 250 + "</d>" * 250, id="latin1-outside-root"),
        pytest.param("<r>€" + "<a/>" * 5000 + "</r>", id="bmp"),
        pytest.param("abc", id="no-element"),
        # Outputs of tens of MB, which outgrow their first size several times.
        pytest.param("<r>" + ("<d>" * 200 + "t" + "</d>" * 200) * 600 + "</r>", id="large-deep"),
        pytest.param("<r>" + ("<d>" * 200 + "é" + "</d>" * 200) * 600 + "</r>", id="large-latin1-deep"),
    ])
    @pytest.mark.parametrize("pretty", [False, True])
    def test_document_matches_its_root(self, xml, pretty):
        doc = _morvaxel.parse(xml)
        head = '<?xml version="1.0" encoding="UTF-8"?>' + ("\n" if pretty else "")
        body = doc.root.to_xml(pretty) if doc.element_count else ""
        assert doc.to_xml(pretty) == head + body

    @pytest.mark.parametrize("xml, root", [
        (b"<!-- \xff -->\xc3\xa9<r>x</r>", "<r>x</r>"),
        (b"<!-- \xe9 --><r>\xc3\xa9</r>", "<r>é</r>"),
    ], ids=["ascii-output", "latin1-output"])
    def test_invalid_bytes_outside_the_output_are_harmless(self, xml, root):
        out = _morvaxel.parse(xml).to_xml(False)
        assert out == '<?xml version="1.0" encoding="UTF-8"?>' + root

    def test_ascii_output_is_a_plain_ascii_str(self):
        out = _morvaxel.parse("<!-- é --><r>x</r>").to_xml(False)
        assert out.isascii()
        assert {out: 1}['<?xml version="1.0" encoding="UTF-8"?><r>x</r>'] == 1

    def test_invalid_bytes_in_the_output_raise(self):
        with pytest.raises(UnicodeDecodeError):
            _morvaxel.parse(b"<r>\xc3\xa9\xff</r>").to_xml()
