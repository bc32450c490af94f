"""XML files into a Dask DataFrame: ``morvaxel.dask.read_xml``.

One partition per file (or per group of ``files_per_partition`` files). The
task graph carries only paths: each worker opens, parses and extracts its own
files, so no document or column travels between processes until the result
is asked for. Dask and distributed are an optional dependency
(``pip install morvaxel[dask]``).
"""

from __future__ import annotations

import os
from collections.abc import Mapping, Sequence
from typing import TYPE_CHECKING, Any, Literal

from morvaxel.frames import _kept_by_no_one, frame_from_document

if TYPE_CHECKING:
    import dask.dataframe

    from _morvaxel import Document
    import pandas

__all__ = ["read_xml"]


def _require_dask() -> None:
    try:
        import dask.dataframe  # noqa: F401
        import fsspec.core  # type: ignore[import-untyped]  # noqa: F401
    except ImportError as err:
        raise ImportError(
            "morvaxel.dask.read_xml needs dask: pip install 'morvaxel[dask]'"
        ) from err


class _ReadFiles:
    """Reads one partition: the files of one group, concatenated in order.
    Holds the file system, the read options and the metadata's column names;
    called on the workers. It travels with every task, so it holds nothing
    costly to pickle: the names, not the metadata frame itself."""

    def __init__(self, fs: Any, options: dict[str, Any], columns: list[Any] | None):
        self.fs = fs
        self.options = options
        self.columns = columns

    def _parse(self, path: str, decode: bool, last: bool) -> Document:
        from fsspec.implementations.local import LocalFileSystem  # type: ignore[import-untyped]

        from _morvaxel import parse, parse_file

        if isinstance(self.fs, LocalFileSystem):
            # Read straight into the document's block.
            doc = parse_file(path, decode_references=decode)
        else:
            with self.fs.open(path, "rb") as f:
                doc = parse(f.read(), decode_references=decode)
        # Its blocks serve the next file of the group; the last file's go
        # back to the system.
        return _kept_by_no_one(doc) if last else doc

    def _one(self, path: str, last: bool) -> pandas.DataFrame:
        frame_options = dict(self.options)
        # The document is passed on unnamed, so that it goes as soon as its
        # columns are out.
        return frame_from_document(
            self._parse(path, frame_options.pop("decode_references"), last),
            frame_options.pop("xpath"),
            frame_options.pop("columns"),
            attrs_only=frame_options.pop("attrs_only"),
            elems_only=frame_options.pop("elems_only"),
            **frame_options,
        )

    def __call__(self, paths: Sequence[str]) -> pandas.DataFrame:
        import pandas as pd

        frames = [self._one(p, i == len(paths) - 1) for i, p in enumerate(paths)]
        frame: pandas.DataFrame = frames[0] if len(frames) == 1 else pd.concat(frames, ignore_index=True)
        if self.columns is None:
            return frame
        extra = [c for c in frame.columns if c not in self.columns]
        if extra:
            raise ValueError(
                f"{', '.join(paths)}: columns {extra} are not in the metadata, "
                "which came from the first file; pass columns= or meta= to "
                "name every column"
            )
        if list(frame.columns) == self.columns:
            return frame
        return frame.reindex(columns=self.columns)


def read_xml(
    urlpath: str | os.PathLike[str] | Sequence[str | os.PathLike[str]],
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
    files_per_partition: int = 1,
    meta: pandas.DataFrame | None = None,
    storage_options: Mapping[str, Any] | None = None,
) -> dask.dataframe.DataFrame:
    """Reads many XML files into a Dask DataFrame, one partition per file or
    per ``files_per_partition`` files, in the order of the sorted paths.

    ``urlpath`` is a glob, a path, a list of paths, or any URL that fsspec
    opens (``s3://bucket/feeds/*.xml`` with ``storage_options``). The other
    arguments are those of ``morvaxel.read_xml``. The metadata comes from the
    first file unless ``meta`` is given; a file that lacks one of its columns
    gets missing values, and a file with a column it lacks is an error.
    """
    _require_dask()
    import dask.dataframe as dd
    from fsspec.core import get_fs_token_paths

    if files_per_partition < 1:
        raise ValueError("files_per_partition must be at least 1")
    if isinstance(urlpath, os.PathLike):
        urlpath = os.fspath(urlpath)
    elif not isinstance(urlpath, str):
        urlpath = [os.fspath(p) for p in urlpath]
    fs, _, paths = get_fs_token_paths(
        urlpath, mode="rb", storage_options=dict(storage_options or {})
    )
    if not paths:
        raise FileNotFoundError(f"no files match {urlpath!r}")
    groups = [
        tuple(paths[i : i + files_per_partition])
        for i in range(0, len(paths), files_per_partition)
    ]
    options: dict[str, Any] = {
        "xpath": xpath,
        "columns": dict(columns) if columns is not None else None,
        "names": list(names) if names is not None else None,
        "dtype": dtype,
        "converters": converters,
        "attrs_only": attrs_only,
        "elems_only": elems_only,
        "parse_dates": parse_dates,
        "dtype_backend": dtype_backend,
        "decode_references": decode_references,
    }
    if meta is None:
        meta = _ReadFiles(fs, options, None)(paths[:1]).iloc[:0]
    frame: dask.dataframe.DataFrame = dd.from_map(  # type: ignore[no-untyped-call]
        _ReadFiles(fs, options, list(meta.columns)),
        groups,
        meta=meta,
        label="morvaxel-read-xml",
        enforce_metadata=False,
    )
    return frame
