"""XML into a pandas DataFrame: ``morvaxel.read_xml``.

The columns are extracted natively (``Document.table``) and then typed by
pandas' own reader of row data, the one ``pandas.read_xml`` uses, so numbers,
booleans, missing values, ``dtype``, ``parse_dates`` and ``dtype_backend``
come out exactly as pandas makes them. pandas is an optional dependency
(``pip install morvaxel[pandas]``): this module imports it only when called.
"""

from __future__ import annotations

import os
from collections.abc import Mapping, Sequence
from typing import IO, TYPE_CHECKING, Any, Literal

from _morvaxel import Document, parse, parse_file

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
    if isinstance(source, str):
        if source.lstrip().startswith("<"):
            return parse(source, decode_references=decode_references)
        if "://" in source and not source.startswith("file://"):
            try:
                import fsspec  # type: ignore[import-untyped]
            except ImportError as err:
                raise ImportError(
                    f"reading {source!r} needs fsspec: pip install fsspec"
                ) from err
            with fsspec.open(source, "rb") as f:
                return parse(f.read(), decode_references=decode_references)
        return parse_file(source.removeprefix("file://"), decode_references=decode_references)
    if isinstance(source, os.PathLike):
        return parse_file(os.fspath(source), decode_references=decode_references)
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

    columns = list(table)
    if names is not None:
        names = list(names)
        if len(names) != len(columns):
            raise ValueError(
                f"names has {len(names)} entries but the rows have "
                f"{len(columns)} columns: {columns}"
            )
        columns = names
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
    # The document goes as soon as its columns are out: its node table is
    # larger than the text, and pandas' typing is the peak of the call.
    table = document_from(path_or_buffer, decode_references=decode_references).table(
        xpath, columns, attrs_only=attrs_only, elems_only=elems_only
    )
    return frame_from_table(
        table,
        names=names,
        dtype=dtype,
        converters=converters,
        parse_dates=parse_dates,
        dtype_backend=dtype_backend,
    )
