"""XML into tables: Document.table's columns, and morvaxel.read_xml checked
against pandas.read_xml with the lxml parser wherever the two agree."""

import io
import subprocess
import sys
import textwrap

import pytest

from package_under_test import _morvaxel, morvaxel, subprocess_env

pd = pytest.importorskip("pandas")
pytest.importorskip("lxml")


class TestTable:
    XML = '<r><i id="1"><a>x</a><n>2</n></i><i id="2" k=""><b>y</b></i></r>'

    @pytest.mark.parametrize(
        "args, kwargs, expected",
        [
            ((), {}, {"id": ["1", "2"], "a": ["x", None], "n": ["2", None],
                      "k": [None, ""], "b": [None, "y"]}),
            (("i",), {"attrs_only": True}, {"id": ["1", "2"], "k": [None, None]}),
            (("i",), {"elems_only": True}, {"a": ["x", None], "n": ["2", None],
                                            "b": [None, "y"]}),
            (("i", {"n": "n", "id": "@id", "all": "."}), {},
             {"n": ["2", None], "id": ["1", "2"], "all": ["x2", "y"]}),
            (("zzz", {"a": "a"}), {}, {"a": []}),
            (("zzz",), {}, {}),
        ],
        ids=["default", "attrs_only", "elems_only", "queries", "no_rows", "no_rows_default"],
    )
    def test_columns(self, args, kwargs, expected):
        assert _morvaxel.parse(self.XML).table(*args, **kwargs) == expected

    def test_every_input_kind_gives_the_same_table(self, tmp_path):
        xml = '<r><i k="é">ü&amp;</i><i k="z"/></r>'
        path = tmp_path / "doc.xml"
        path.write_bytes(xml.encode())
        docs = [
            _morvaxel.parse(xml),
            _morvaxel.parse(xml.encode()),
            _morvaxel.parse(bytearray(xml.encode())),
            _morvaxel.parse_file(str(path)),
        ]
        expected = {"k": ["é", "z"], "i": ["ü&amp;", None]}
        for doc in docs:
            assert doc.table() == expected

    def test_cells_outlive_the_document(self):
        table = _morvaxel.parse("<r><i><a>x<b>y</b></a></i></r>").table("i", {"a": "a"})
        assert table == {"a": ["xy"]}

    @pytest.mark.parametrize(
        "kwargs, error",
        [
            ({"attrs_only": True, "elems_only": True}, ValueError),
            ({"columns": {"a": "a"}, "attrs_only": True}, ValueError),
            ({"columns": ["a"]}, TypeError),
            ({"columns": "a"}, TypeError),
            ({"columns": {"a": 1}}, TypeError),
        ],
        ids=["both_switches", "switch_with_columns", "list", "str", "non_str_query"],
    )
    def test_bad_arguments(self, kwargs, error):
        with pytest.raises(error):
            _morvaxel.parse(self.XML).table("i", **kwargs)

    def test_invalid_utf8_cell_raises(self):
        with pytest.raises(UnicodeDecodeError):
            _morvaxel.parse(b"<r><i a='\xff'/></r>").table()


# Documents on which both libraries follow the same rules.
SAME_AS_PANDAS = {
    "attributes_only": '<r><i id="1" x="a"/><i id="2" x="b"/></r>',
    "elements_only": "<r><i><a>1.5</a><b>x</b></i><i><a>2</a><b>y</b></i></r>",
    "mixed": '<r><i id="1"><name>a</name><qty>3</qty></i><i id="2"><name>b</name>'
    "<qty>4</qty></i></r>",
    "missing_values": '<r><i id="1"><a>x</a></i><i k="v"><b>7</b></i><i/></r>',
    "repeated_child_names": "<r><i><a>1</a><b>2</b><a>3</a></i><i><a>4</a></i></r>",
    "namespaced": '<r xmlns:p="urn:p"><p:i p:id="1"><p:a>x</p:a></p:i>'
    '<p:i p:id="2"><p:a>y</p:a></p:i></r>',
    "own_text_and_blank_text": "<r><i>t<a>1</a></i><i>\n  <a>2</a></i></r>",
    "na_strings_and_booleans": "<r><i><a>NA</a><b>True</b><c>null</c></i>"
    "<i><a>1</a><b>false</b><c>x</c></i></r>",
    "empty_children": "<r><i><a/><b></b><c>1</c></i><i><a>2</a><b/><c/></i></r>",
    "pretty_printed": "<r>\n  <i id='1'>\n    <a>x</a>\n    <n><m>1</m></n>\n  </i>\n</r>\n",
}


class TestReadXmlMatchesPandas:
    @pytest.mark.parametrize("xml", SAME_AS_PANDAS.values(), ids=SAME_AS_PANDAS.keys())
    @pytest.mark.parametrize(
        "kwargs",
        [{}, {"attrs_only": True}, {"elems_only": True}, {"dtype_backend": "pyarrow"},
         {"dtype_backend": "numpy_nullable"}, {"dtype": str}],
        ids=["default", "attrs_only", "elems_only", "pyarrow", "nullable", "dtype_str"],
    )
    def test_default_columns(self, xml, kwargs):
        try:
            expected = pd.read_xml(io.StringIO(xml), parser="lxml", **kwargs)
        except ValueError:
            pytest.skip("pandas finds nothing to read here")
        pd.testing.assert_frame_equal(morvaxel.read_xml(xml, **kwargs), expected)

    @pytest.mark.parametrize(
        "xpath",
        ["//item", "/catalog/shelf/item", "shelf/item[@id > 1]", "//shelf"],
    )
    def test_rows_by_query(self, xpath):
        xml = (
            "<catalog><shelf n='1'><item id='1'><p>2.50</p></item>"
            "<item id='2'><p>3</p></item></shelf>"
            "<shelf n='2'><item id='3'><p>4</p><d>2024-01-02</d></item></shelf></catalog>"
        )
        expected = pd.read_xml(io.StringIO(xml), xpath=xpath, parser="lxml")
        pd.testing.assert_frame_equal(morvaxel.read_xml(xml, xpath=xpath), expected)

    def test_names_parse_dates_and_converters(self):
        xml = "<r><i id='1'><d>2024-01-02</d><v>7</v></i><i id='2'><d>2024-03-04</d><v>8</v></i></r>"
        kwargs = {
            "names": ["key", "day", "value"],
            "parse_dates": ["day"],
            "converters": {"value": lambda v: int(v) * 2},
        }
        expected = pd.read_xml(io.StringIO(xml), parser="lxml", **kwargs)
        got = morvaxel.read_xml(xml, **kwargs)
        pd.testing.assert_frame_equal(got, expected)
        assert got["value"].tolist() == [14, 16]

    @pytest.mark.parametrize(
        "xml",
        [
            '<r><i a="x &lt; y" b="caf&#233;"><t>Fish &amp; chips &#x20AC;5</t></i>'
            '<i a="&quot;q&apos;" b="&#x41;"><t>&lt;b&gt;</t></i></r>',
            "<r><i><n>&#49;2</n><t><![CDATA[a &amp; b]]></t><u>&amp; c</u></i>"
            "<i><n>7</n><t>&#10;</t></i></r>",
        ],
        ids=["text_and_attributes", "numbers_and_cdata"],
    )
    def test_decoded_references(self, xml, tmp_path):
        expected = pd.read_xml(io.StringIO(xml), parser="lxml")
        path = tmp_path / "doc.xml"
        path.write_text(xml)
        for source in (xml, xml.encode(), path):
            got = morvaxel.read_xml(source, decode_references=True)
            pd.testing.assert_frame_equal(got, expected)

    def test_names_of_the_wrong_length(self):
        with pytest.raises(ValueError, match="names has 1 entries"):
            morvaxel.read_xml("<r><i a='1' b='2'/></r>", names=["x"])


# Documents for reading a file a run of rows at a time: each must give the
# columns of the whole document however the runs fall.
RUNS = {
    **SAME_AS_PANDAS,
    "column_first_seen_late": '<r><i a="1"/><i a="2"/><i a="3" b="x"><c>4</c></i><i/></r>',
    "markup_that_looks_like_tags": "<?xml version='1.0'?><!DOCTYPE r [<!ENTITY e '>'>]>"
    "<r><!-- </r> --><i t='a>b'><a><![CDATA[</i></r>]]></a></i><?pi </r>?>"
    "<i><a>2</a></i></r>",
    "references": '<r><i a="&lt;1"><t>&amp;&#233;</t></i><i a="2"><t>x</t></i></r>',
    "text_between_rows": "<r>a<i><n>1</n></i>b<i><n>2.5</n></i>c</r>",
    "row_named_like_its_child": '<r><i i="a">t<i>x</i></i><i>u</i></r>',
    "latin1": b'<?xml version="1.0" encoding="ISO-8859-1"?><r><i a="\xe9"><t>\xe0</t></i>'
    b"<i a='b'/></r>",
}


class TestTableBuffersFromFile:
    @pytest.mark.parametrize("xml", RUNS.values(), ids=RUNS.keys())
    @pytest.mark.parametrize(
        "kwargs",
        [{}, {"attrs_only": True}, {"elems_only": True}, {"as_lists": ["a", "t"]},
         {"decode_references": True}],
        ids=["default", "attrs_only", "elems_only", "as_lists", "decoded"],
    )
    @pytest.mark.parametrize("run_bytes", [1, 40])
    def test_same_as_the_whole_document(self, tmp_path, xml, kwargs, run_bytes):
        path = tmp_path / "doc.xml"
        path.write_bytes(xml if isinstance(xml, bytes) else xml.encode())
        options = dict(kwargs)
        decode = options.pop("decode_references", False)
        whole = _morvaxel.parse_file(path, decode_references=decode).table_buffers(**options)
        got = _morvaxel._table_buffers_from_file(path, run_bytes=run_bytes, **kwargs)
        assert got == whole

    @pytest.mark.parametrize(
        "kwargs",
        [{}, {"names": ["k", "v", "w"]}, {"dtype_backend": "pyarrow"}, {"dtype": {"v": str}},
         {"elems_only": True}],
    )
    def test_read_xml_of_a_large_file(self, tmp_path, monkeypatch, kwargs):
        xml = "<r><i k='1'><v>2</v><w>x</w></i><i k='2'><v>3.5</v></i></r>"
        path = tmp_path / "doc.xml"
        path.write_text(xml)
        monkeypatch.setattr(morvaxel.frames, "_RUNS_FROM_BYTES", 0)
        pd.testing.assert_frame_equal(
            morvaxel.read_xml(path, **kwargs), morvaxel.read_xml(xml, **kwargs)
        )

    @pytest.mark.parametrize(
        "xml", ["<r><i><a>1</i></r>", "<r><i a='1'/>", "<r/>", "<r></r>"],
        ids=["mismatched", "unclosed", "empty_root", "no_content"],
    )
    def test_what_cannot_be_cut_is_read_whole(self, tmp_path, monkeypatch, xml):
        path = tmp_path / "doc.xml"
        path.write_text(xml)
        assert _morvaxel._table_buffers_from_file(path) is None
        monkeypatch.setattr(morvaxel.frames, "_RUNS_FROM_BYTES", 0)
        pd.testing.assert_frame_equal(morvaxel.read_xml(path), morvaxel.read_xml(xml))


def _decimals(count, seed=7):
    import random

    rng = random.Random(seed)
    out = []
    for _ in range(count):
        whole, frac = rng.randint(0, 8), rng.randint(1, 15)
        frac = min(frac, 15 - whole) or 1
        out.append(f"{rng.randint(0, 10**whole - 1) if whole else ''}."
                   f"{rng.randint(0, 10**frac - 1):0{frac}d}")
    return out


# Cells of one column (None: the row lacks the element). Plain numbers and
# plain text are typed natively; every other form is left to pandas, and both
# must give what pandas.read_xml gives.
COLUMN_CELLS = {
    "ints": ["1", "22", "-3", "+4", "007", "-0"],
    "ints_missing": ["1", None, "-0"],
    "int_18_digits": ["123456789012345678", "-1"],
    "int64_max": ["9223372036854775807", "1"],
    "int_too_big": ["99999999999999999999", "1"],
    "int_16_digits_missing": ["1234567890123456", None],
    "decimals": ["1.5", "2", "-0.0", ".5", "5.", "+.25"],
    "decimals_missing": ["2.50", None, "3"],
    "decimals_rounding": _decimals(200),
    "decimal_16_digits": ["0.1234567890123456", "1"],
    "exponents": ["1e3", "2", "1.5E+2"],
    "padded_numbers": [" 1", "2 ", "3"],
    "blank_cell": [" ", "1"],
    "nan_and_inf": ["nan", "inf", "-Infinity", "1"],
    "booleans": ["True", "false", "TRUE"],
    "boolean_and_text": ["True", "x"],
    "na_markers": ["NA", "x", "null", "None", "#N/A", "n/a"],
    "na_marker_and_number": ["NULL", "1"],
    "text": ["x", "y z", None, " padded "],
    "number_and_text": ["1", "x", "1.5"],
    "not_numbers": ["1,5", "0x10", "1_000", "1d3", "-", "."],
    "unicode": ["é", "１２", "日本"],
    "all_missing": [None, None],
}


class TestColumnTypes:
    @staticmethod
    def document(cells):
        rows = "".join(
            f'<i id="{k}">' + ("" if c is None else f"<a>{c}</a>") + "</i>"
            for k, c in enumerate(cells)
        )
        return f"<r>{rows}</r>"

    @pytest.mark.parametrize("cells", COLUMN_CELLS.values(), ids=COLUMN_CELLS.keys())
    @pytest.mark.parametrize("backend", [None, "numpy_nullable", "pyarrow"])
    def test_same_as_pandas(self, cells, backend):
        xml = self.document(cells)
        kwargs = {} if backend is None else {"dtype_backend": backend}
        try:
            expected = pd.read_xml(io.StringIO(xml), parser="lxml", **kwargs)
        except OverflowError:  # pandas' Arrow backend and integers beyond int64
            with pytest.raises(OverflowError):
                morvaxel.read_xml(xml, **kwargs)
            return
        pd.testing.assert_frame_equal(morvaxel.read_xml(xml, **kwargs), expected)

    @pytest.mark.parametrize(
        "kwargs",
        [
            {"dtype": {"a": str}},
            {"dtype": {"a": "float64", "id": "Int64"}},
            {"converters": {"a": lambda v: v + "!"}},
            {"parse_dates": ["d"]},
            {"dtype": str},
            {"names": ["x", "y", "z"]},
            {"names": ["x", "y", "z"], "dtype": {"y": "float64"}},
        ],
        ids=["dtype_str", "dtype_numbers", "converters", "parse_dates", "dtype_all",
             "names", "names_and_dtype"],
    )
    def test_options_naming_columns(self, kwargs):
        xml = ("<r><i id='1'><a>5</a><d>2024-01-02</d></i>"
               "<i id='2'><a>6</a><d>2024-03-04</d></i></r>")
        expected = pd.read_xml(io.StringIO(xml), parser="lxml", **kwargs)
        pd.testing.assert_frame_equal(morvaxel.read_xml(xml, **kwargs), expected)

    def test_buffers(self):
        doc = _morvaxel.parse("<r><i n='1' t='x' f='2.5'/><i n='2' f='7'/></r>")
        got = doc.table_buffers(as_lists=["n"])
        assert got["n"] == ["1", "2"]
        kind, offsets, data, validity, nulls = got["t"]
        assert (kind, bytes(data), bytes(validity), nulls) == ("text", b"x", b"\x01", 1)
        assert bytes(offsets) == (0).to_bytes(8, sys.byteorder) + (1).to_bytes(
            8, sys.byteorder) * 2
        kind, values, missing, integral = got["f"]
        assert (kind, missing, integral) == ("float64", None, False)
        assert memoryview(values).cast("d").tolist() == [2.5, 7.0]

    def test_text_that_is_not_utf8_raises(self):
        with pytest.raises(UnicodeDecodeError):
            _morvaxel.parse(b"<r><i a='x\xff'/><i a='y'/></r>").table_buffers()


class TestReadXml:
    XML = "<r><i id='1'><p>2.5</p></i><i id='2'><p>4</p></i></r>"

    def test_inputs(self, tmp_path):
        path = tmp_path / "doc.xml"
        path.write_text(self.XML)
        expected = pd.DataFrame({"id": [1, 2], "p": [2.5, 4.0]})
        sources = [
            str(path),
            path,
            f"file://{path}",
            self.XML,
            self.XML.encode(),
            bytearray(self.XML.encode()),
            io.StringIO(self.XML),
            io.BytesIO(self.XML.encode()),
        ]
        for source in sources:
            pd.testing.assert_frame_equal(morvaxel.read_xml(source), expected)
        with open(path, "rb") as f:
            pd.testing.assert_frame_equal(morvaxel.read_xml(f), expected)

    @pytest.mark.parametrize(
        "source, error",
        [(3, TypeError), ("/no/such/file.xml", RuntimeError)],
        ids=["int", "missing_file"],
    )
    def test_bad_sources(self, source, error):
        with pytest.raises(error):
            morvaxel.read_xml(source)

    def test_columns_by_query(self):
        xml = "<r><i id='1'><a><b>5</b></a></i><i id='2'/></r>"
        got = morvaxel.read_xml(xml, xpath="i", columns={"id": "@id", "b": "a/b", "c": "c"})
        nan = float("nan")
        expected = pd.DataFrame({"id": [1, 2], "b": [5.0, nan], "c": [nan, nan]})
        pd.testing.assert_frame_equal(got, expected)

    def test_no_rows_gives_an_empty_frame(self):
        # pandas raises here; an empty frame keeps a batch of files readable.
        assert morvaxel.read_xml(self.XML, xpath="zzz").empty
        got = morvaxel.read_xml(self.XML, xpath="zzz", columns={"id": "@id"})
        assert list(got.columns) == ["id"] and len(got) == 0

    def test_references_stay_as_written(self):
        # A difference from pandas, whose parser decodes them.
        got = morvaxel.read_xml("<r><i><a>x &amp; y</a></i></r>")
        assert got["a"].tolist() == ["x &amp; y"]

    def test_memory_goes_back_to_the_system(self, tmp_path):
        # Nothing of a read is kept, so its large blocks (node tables, the
        # file's text) must not stay resident on the free list afterwards. A
        # fresh interpreter starts with the list empty; the last check shows
        # that the documents are big enough to use it at all.
        row = "<i id='{0}' k='v'><a>{0}</a><b>text {0}</b></i>\n"
        paths = {}
        for name, size in (("small", 1 << 20), ("large", 9 << 19)):
            rows = "".join(row.format(i) for i in range(size // len(row.format(0)) + 1))
            paths[name] = tmp_path / f"{name}.xml"
            paths[name].write_text(f"<r>{rows}</r>")
        code = textwrap.dedent(
            """
            import sys
            import morvaxel
            from _morvaxel import _cached_block_bytes, _table_buffers_from_file, parse_file
            small, large = sys.argv[1:]
            assert _table_buffers_from_file(large, run_bytes=3 << 20) is not None
            print(_cached_block_bytes())
            morvaxel.read_xml(small)
            print(_cached_block_bytes())
            doc = parse_file(small)
            del doc
            print(_cached_block_bytes())
            """
        )
        result = subprocess.run(
            [sys.executable, "-c", code, str(paths["small"]), str(paths["large"])],
            env=subprocess_env(), capture_output=True, text=True, timeout=120,
        )
        assert result.returncode == 0, result.stderr
        after_runs, after_read, after_parse = map(int, result.stdout.split())
        assert (after_runs, after_read) == (0, 0)
        assert after_parse > 0

    def test_import_works_without_pandas(self):
        code = textwrap.dedent(
            """
            import sys
            sys.modules["pandas"] = None
            import morvaxel
            try:
                morvaxel.read_xml("<r><i a='1'/></r>")
            except ImportError as e:
                print(e)
            """
        )
        result = subprocess.run(
            [sys.executable, "-c", code], env=subprocess_env(), capture_output=True,
            text=True, timeout=120,
        )
        assert result.returncode == 0, result.stderr
        assert "pip install 'morvaxel[pandas]'" in result.stdout
