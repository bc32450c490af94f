"""XML into a pandas DataFrame: ``morvaxel.read_xml``.

The columns are extracted and typed natively (``Document.table_buffers``):
integers, plain decimals and text arrive as buffers that numpy and pyarrow
wrap, with no Python object per cell. Columns in any other form (booleans,
missing-value words, exponents, padded numbers) and columns named in
``dtype``, ``converters`` or ``parse_dates`` are typed by pandas' own reader
of row data, the one ``pandas.read_xml`` uses, so every column comes out as
pandas makes it. pandas is an optional dependency (``pip install
morvaxel[pandas]``): this module imports it only when called.
"""

from __future__ import annotations

import os
from collections.abc import Mapping, Sequence
from typing import IO, TYPE_CHECKING, Any, Literal

from _morvaxel import Document, parse, parse_file, _table_buffers_from_file

if TYPE_CHECKING:
    import pandas

XmlSource = str | bytes | bytearray | os.PathLike[str] | os.PathLike[bytes] | IO[str] | IO[bytes]

__all__ = ["read_xml", "document_from"]


def _require_pandas() -> None:
    try:
        import pandas  # noqa: F401
    except ImportError as err:
        raise ImportError(
            "morvaxel.read_xml needs pandas: pip install 'morvaxel[pandas]'"
        ) from err


def document_from(source: XmlSource, *, decode_references: bool = False) -> Document:
    """Parses what ``read_xml`` accepts: a path (str or PathLike), XML text
    (a str that starts with '<', bytes, bytearray), a file object opened in
    text or binary mode, or a URL that fsspec opens (``s3://...``);
    ``decode_references`` as for ``parse``."""
    if isinstance(source, (bytes, bytearray)):
        return parse(source, decode_references=decode_references)
    path = _local_path(source)
    if path is not None:
        return parse_file(path, decode_references=decode_references)
    if isinstance(source, str):
        if source.lstrip().startswith("<"):
            return parse(source, decode_references=decode_references)
        if "://" in source:
            try:
                import fsspec  # type: ignore[import-untyped]
            except ImportError as err:
                raise ImportError(
                    f"reading {source!r} needs fsspec: pip install fsspec"
                ) from err
            with fsspec.open(source, "rb") as f:
                return parse(f.read(), decode_references=decode_references)
    read = getattr(source, "read", None)
    if callable(read):
        data = read()
        if not isinstance(data, (str, bytes, bytearray)):
            raise TypeError(
                f"the file object's read() returned {type(data).__name__}, "
                "not str or bytes"
            )
        return parse(data, decode_references=decode_references)
    raise TypeError(
        "path_or_buffer must be a path, XML text, bytes or a file object, "
        f"not {type(source).__name__}"
    )


def _local_path(source: XmlSource) -> str | bytes | None:
    """The file name when `source` names a local file, otherwise None."""
    if isinstance(source, str):
        if source.lstrip().startswith("<"):
            return None
        if "://" in source and not source.startswith("file://"):
            return None
        return source.removeprefix("file://")
    if isinstance(source, os.PathLike):
        return os.fspath(source)
    return None


# From this size on, a file's default columns are read a run of rows at a
# time: the whole document's node table (twice the text or more) would
# outweigh the columns. Below it the whole parse is quicker (no separate
# well-formedness check) and its node table small.
_RUNS_FROM_BYTES = 8 << 20


def _is_large_file(path: str | bytes) -> bool:
    try:
        return os.path.getsize(path) >= _RUNS_FROM_BYTES
    except OSError:  # reported by the whole parse, as for any file
        return False


def _column_names(columns: list[str], names: Sequence[str] | None) -> list[str]:
    """The column names: `names` when given (as many as there are columns),
    otherwise those found."""
    if names is None:
        return columns
    names = list(names)
    if len(names) != len(columns):
        raise ValueError(
            f"names has {len(names)} entries but the rows have "
            f"{len(columns)} columns: {columns}"
        )
    return names


def frame_from_table(
    table: dict[str, list[str | None]],
    *,
    names: Sequence[str] | None = None,
    dtype: Any = None,
    converters: Mapping[Any, Any] | None = None,
    parse_dates: Any = None,
    dtype_backend: Literal["numpy_nullable", "pyarrow"] | None = None,
) -> pandas.DataFrame:
    """A DataFrame from ``Document.table``'s columns, typed as pandas.read_xml
    types its values. Empties ``table`` once its rows are taken, so that its
    lists do not add to the peak while pandas types the values."""
    _require_pandas()
    import pandas as pd
    from pandas.io.parsers import TextParser  # type: ignore[attr-defined]

    columns = _column_names(list(table), names)
    if not columns:
        return pd.DataFrame()
    options: dict[str, Any] = {}
    if dtype is not None:
        options["dtype"] = dtype
    if converters is not None:
        options["converters"] = converters
    if parse_dates is not None:
        options["parse_dates"] = parse_dates
    if dtype_backend is not None:
        options["dtype_backend"] = dtype_backend
    rows = list(zip(*table.values(), strict=True))
    table.clear()
    with TextParser(rows, names=columns, **options) as parser:
        frame: pandas.DataFrame = parser.read()
    return frame


def read_xml(
    path_or_buffer: XmlSource,
    *,
    xpath: str = "./*",
    columns: Mapping[str, str] | None = None,
    names: Sequence[str] | None = None,
    dtype: Any = None,
    converters: Mapping[Any, Any] | None = None,
    attrs_only: bool = False,
    elems_only: bool = False,
    parse_dates: Any = None,
    dtype_backend: Literal["numpy_nullable", "pyarrow"] | None = None,
    decode_references: bool = False,
) -> pandas.DataFrame:
    """Reads XML into a pandas DataFrame, as ``pandas.read_xml`` does.

    Rows are the nodes ``xpath`` selects (relative queries start at the root
    element). Without ``columns``, each row's attributes and child elements'
    text become columns (only one of the two with ``attrs_only`` or
    ``elems_only``); ``columns`` instead maps each column name to a query
    relative to the row, whose first selected node gives the value (missing
    when it selects nothing). ``names``, ``dtype``, ``converters``,
    ``parse_dates`` and ``dtype_backend`` mean what they mean in pandas.
    ``decode_references=True`` decodes entity and character references in
    the values, as pandas' parsers do (by default they stay as written, as
    everywhere in Morvaxel). A query that selects no rows gives an empty
    DataFrame.
    """
    _require_pandas()
    path = _local_path(path_or_buffer)
    as_lists = _columns_for_pandas(names, dtype, converters, parse_dates)
    if (
        path is not None
        and xpath == "./*"
        and columns is None
        and as_lists is not None
        and _is_large_file(path)
    ):
        # Read a megabyte of rows at a time, without the node table of the
        # whole document (None: it must be parsed whole).
        buffers = _table_buffers_from_file(
            path,
            decode_references=decode_references,
            attrs_only=attrs_only,
            elems_only=elems_only,
            as_lists=as_lists,
        )
        if buffers is not None:
            return _frame_from_buffers(
                buffers,
                names=names,
                dtype=dtype,
                converters=converters,
                parse_dates=parse_dates,
                dtype_backend=dtype_backend,
            )
    # The document goes as soon as its columns are out (it is passed on
    # unnamed): its node table is larger than the text.
    return frame_from_document(
        _kept_by_no_one(document_from(path_or_buffer, decode_references=decode_references)),
        xpath,
        columns,
        attrs_only=attrs_only,
        elems_only=elems_only,
        names=names,
        dtype=dtype,
        converters=converters,
        parse_dates=parse_dates,
        dtype_backend=dtype_backend,
    )


def _kept_by_no_one(doc: Document) -> Document:
    """`doc`, marked so that its memory goes back to the system when it goes,
    rather than staying resident for a parse that may never come: the
    caller keeps nothing of it, and the frame is built after it goes."""
    doc._free_to_system()
    return doc


def frame_from_document(
    doc: Document,
    xpath: str,
    columns: Mapping[str, str] | None,
    *,
    attrs_only: bool,
    elems_only: bool,
    names: Sequence[str] | None = None,
    dtype: Any = None,
    converters: Mapping[Any, Any] | None = None,
    parse_dates: Any = None,
    dtype_backend: Literal["numpy_nullable", "pyarrow"] | None = None,
) -> pandas.DataFrame:
    """``read_xml`` on a parsed document (which it lets go as soon as the
    columns are out when the caller holds no other reference)."""
    _require_pandas()
    as_lists = _columns_for_pandas(names, dtype, converters, parse_dates)
    if as_lists is None:
        table = doc.table(xpath, columns, attrs_only=attrs_only, elems_only=elems_only)
        del doc
        return frame_from_table(
            table,
            names=names,
            dtype=dtype,
            converters=converters,
            parse_dates=parse_dates,
            dtype_backend=dtype_backend,
        )
    buffers = doc.table_buffers(
        xpath, columns, attrs_only=attrs_only, elems_only=elems_only, as_lists=as_lists
    )
    del doc
    return _frame_from_buffers(
        buffers,
        names=names,
        dtype=dtype,
        converters=converters,
        parse_dates=parse_dates,
        dtype_backend=dtype_backend,
    )


def _columns_for_pandas(
    names: Sequence[str] | None, dtype: Any, converters: Any, parse_dates: Any
) -> list[str] | None:
    """The columns that the options ask pandas to type (by name), or None
    when pandas must type every column: the options name columns in a way
    that is only known once they are extracted (positions, renamed columns),
    or the text columns cannot be built from Arrow buffers here."""
    named: list[str] = []
    for option in (dtype, converters):
        if option is None:
            continue
        if not isinstance(option, Mapping):
            return None
        named.extend(option)
    if parse_dates is not None:
        if isinstance(parse_dates, (str, bytes)) or not isinstance(
            parse_dates, (list, tuple)
        ):
            return None
        named.extend(parse_dates)
    if not all(isinstance(n, str) for n in named):
        return None
    if names is not None and (named or len(set(names)) != len(list(names))):
        return None
    if _text_dtype() is None:
        return None
    return named


def _text_dtype() -> Any:
    """The dtype pandas gives text columns by default, when it is the
    Arrow-backed string dtype (pandas 3 with pyarrow); otherwise None."""
    import pandas as pd

    try:
        import pyarrow  # type: ignore[import-untyped]  # noqa: F401
    except ImportError:
        return None
    try:
        # Cheaper than inferring a probe on every call, and without the
        # warning that reading the option itself gives.
        from pandas._config import using_string_dtype  # type: ignore[attr-defined]
    except ImportError:
        probe = pd.Series(["x"]).dtype
        if isinstance(probe, pd.StringDtype) and probe.storage == "pyarrow":
            return probe
        return None
    if not using_string_dtype():
        return None
    dtype = pd.StringDtype(na_value=float("nan"))
    return dtype if dtype.storage == "pyarrow" else None


def _frame_from_buffers(
    buffers: dict[str, Any],
    *,
    names: Sequence[str] | None,
    dtype: Any,
    converters: Mapping[Any, Any] | None,
    parse_dates: Any,
    dtype_backend: Literal["numpy_nullable", "pyarrow"] | None,
) -> pandas.DataFrame:
    import pandas as pd

    if names is not None:
        buffers = dict(zip(_column_names(list(buffers), names), buffers.values(), strict=True))
    if not buffers:
        return pd.DataFrame()
    lists = {n: c for n, c in buffers.items() if isinstance(c, list)}
    typed_by_pandas: dict[str, Any] = {}
    if lists:
        for n in lists:
            buffers[n] = None
        if len(lists) == 1 and len(buffers) > 1:
            # pandas' row reader drops a one-column row whose cell is blank;
            # a second column keeps the rows of a wider table.
            lists["\0rows"] = [None] * len(next(iter(lists.values())))
        frame = frame_from_table(
            lists,
            dtype=dtype,
            converters=converters,
            parse_dates=parse_dates,
            dtype_backend=dtype_backend,
        )
        typed_by_pandas = {n: frame[n] for n in frame.columns if n != "\0rows"}
        del frame
    arrays: dict[str, Any] = {}
    for n in list(buffers):
        column = buffers.pop(n)
        arrays[n] = (
            typed_by_pandas[n] if column is None else _array(column, dtype_backend)
        )
    return pd.DataFrame(arrays, copy=False)


def _array(column: tuple[Any, ...], dtype_backend: str | None) -> Any:
    """A pandas array over one typed column's buffers, as pandas' reader
    would type it with `dtype_backend`."""
    import numpy as np
    import pandas as pd
    import pyarrow as pa  # type: ignore[import-untyped]

    kind = column[0]
    if kind == "text":
        offsets, data, validity, nulls = column[1:]
        count = len(offsets) // 8 - 1
        text = pa.LargeStringArray.from_buffers(
            count,
            pa.py_buffer(offsets),
            pa.py_buffer(data),
            None if validity is None else pa.py_buffer(validity),
            nulls,
        )
        if dtype_backend == "pyarrow":
            return pd.arrays.ArrowExtensionArray(text.cast(pa.string()))
        na = pd.NA if dtype_backend == "numpy_nullable" else np.nan
        return pd.arrays.ArrowStringArray(  # type: ignore[call-arg]
            text, dtype=pd.StringDtype("pyarrow", na_value=na)
        )
    values: Any = np.frombuffer(column[1], dtype=np.int64 if kind == "int64" else np.float64)
    missing: Any = None
    integral = kind == "int64"
    if kind == "float64":
        missing = None if column[2] is None else np.frombuffer(column[2], dtype=np.bool_)
        integral = column[3]
    if dtype_backend is None:
        return values
    if integral and kind == "float64":
        values = (values if missing is None else np.where(missing, 0, values)).astype(np.int64)
    if dtype_backend == "pyarrow":
        return pd.arrays.ArrowExtensionArray(pa.array(values, mask=missing))
    if missing is None:
        missing = np.zeros(len(values), dtype=np.bool_)
    if integral:
        return pd.arrays.IntegerArray(values, missing)
    return pd.arrays.FloatingArray(values, missing)
