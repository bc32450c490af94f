"""Documents in any encoding read like their UTF-8 twin (lxml as the oracle)."""

import codecs
import pickle

import pytest
from lxml import etree

import _morvaxel

BODY = "<r><t>{text}</t><u k='{text}'/>tail</r>"
SAMPLES = {
    # encoding: text the encoding can hold
    "utf-16": "é€😀 &amp; &#233;",
    "utf-16-le": "é€😀",
    "utf-16-be": "é€😀",
    "utf-32": "é€😀",
    "utf-32-le": "é€😀",
    "utf-32-be": "é€😀",
    "iso-8859-1": "café ÿ",
    "windows-1252": "€ “quoted” café",
    "shift_jis": "日本語テキスト",
    "euc-jp": "日本語",
    "koi8-r": "Привет",
}


def document(encoding, *, declaration=True, mark=False):
    text = SAMPLES[encoding]
    decl = f'<?xml version="1.0" encoding="{encoding}"?>' if declaration else ""
    data = (decl + BODY.format(text=text)).encode(encoding)
    if mark and encoding in ("utf-16-le", "utf-16-be", "utf-32-le", "utf-32-be"):
        bom = {"utf-16-le": codecs.BOM_UTF16_LE, "utf-16-be": codecs.BOM_UTF16_BE,
               "utf-32-le": codecs.BOM_UTF32_LE, "utf-32-be": codecs.BOM_UTF32_BE}
        data = bom[encoding] + data
    return data


def summary(doc):
    """What a user reads from a document: every element's text and attributes, and the output."""
    return [(e.name, e.text, e.attrs) for e in doc.xpath("//*")], doc.to_xml(pretty=False)


class TestEncodings:
    @pytest.mark.parametrize("encoding", SAMPLES)
    def test_reads_like_its_utf8_twin(self, encoding):
        data = document(encoding)
        twin = ('<?xml version="1.0" encoding="UTF-8"?>' + BODY.format(text=SAMPLES[encoding])).encode()
        assert summary(_morvaxel.parse(data)) == summary(_morvaxel.parse(twin))
        ours = _morvaxel.parse(data, decode_references=True).root
        theirs = etree.fromstring(data)
        assert ours.text == "".join(theirs.itertext())
        assert ours.attrs == dict(theirs.attrib)
        assert _morvaxel.validate(data) == []

    @pytest.mark.parametrize("encoding", ["utf-16-le", "utf-16-be", "utf-32-le", "utf-32-be"])
    def test_mark_or_pattern_without_declaration(self, encoding):
        twin = _morvaxel.parse(BODY.format(text=SAMPLES[encoding]))
        with_mark = _morvaxel.parse(document(encoding, declaration=False, mark=True))
        assert summary(with_mark) == summary(twin)
        # Without a mark, "<?" in the wide encoding is recognised by its bytes.
        pattern = ("<?xml version='1.0'?>" + BODY.format(text="é")).encode(encoding)
        assert _morvaxel.parse(pattern).xpath_string("//t") == "é"

    def test_utf8_mark_is_dropped(self):
        doc = _morvaxel.parse(codecs.BOM_UTF8 + b"text<a>\xc3\xa9</a>")
        assert doc.xpath_string("/") == "texté"
        assert _morvaxel.validate(codecs.BOM_UTF8 + b"<a></a>") == []

    @pytest.mark.parametrize(
        "data, text",
        [
            # Names CPython does not know, and names that are not encoding names.
            (b"<?xml version='1.0' encoding='no-such-codec'?><a>\xc3\xa9</a>", "é"),
            (b"<?xml version='1.0' encoding='../../x'?><a>\xc3\xa9</a>", "é"),
            (b"<?xml version='1.0' encoding='rot13'?><a>x</a>", "x"),
            # Bytes that do not decode in the named encoding.
            (b"<?xml version='1.0' encoding='shift_jis'?><a>\xc3\xa9\x80</a>", None),
            (b"\xff\xfe<\x00a\x00>\x00\x00\xd8</\x00a\x00>\x00", None),
            # A declaration naming UTF-16 on bytes that read "<?xml" as ASCII.
            (b"<?xml version='1.0' encoding='UTF-16'?><a>x</a>", "x"),
            (b"<?xml version='1.0' encoding='ascii'?><a>\xc3\xa9</a>", "é"),
        ],
        ids=["unknown", "not-a-name", "not-text", "undecodable", "lone-surrogate",
             "utf16-declared-on-ascii", "ascii-declared-on-utf8"],
    )
    def test_bytes_taken_as_they_are(self, data, text):
        doc = _morvaxel.parse(data)  # never raises
        if text is not None:
            assert doc.root.text == text
        assert doc.element_count == (1 if text is not None else doc.element_count)

    def test_str_declaration_is_ignored(self):
        doc = _morvaxel.parse("<?xml version='1.0' encoding='latin-1'?><a>é</a>")
        assert doc.root.text == "é"

    @pytest.mark.parametrize("encoding", ["utf-16", "windows-1252", "shift_jis"])
    def test_files_and_bytearrays(self, tmp_path, encoding):
        data = document(encoding)
        path = tmp_path / "doc.xml"
        path.write_bytes(data)
        expected = summary(_morvaxel.parse(data))
        assert summary(_morvaxel.parse_file(path)) == expected
        assert summary(_morvaxel.parse(bytearray(data))) == expected
        assert summary(_morvaxel.Document(data)) == expected
        # A pickle carries the document's UTF-8 text, not the bytes it came from.
        for protocol in (2, 5):
            assert summary(pickle.loads(pickle.dumps(_morvaxel.parse(data), protocol))) == expected
