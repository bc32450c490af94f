"""Morvaxel: High-performance XML parser for Python"""

import os
from collections.abc import Iterable, Iterator, Mapping
from typing import Any, SupportsIndex, TypeAlias, TypeVar, overload

# XML text: a str is read as its UTF-8 encoding; bytes in the encoding their byte-order
# mark or XML declaration names (UTF-8 otherwise, and when it does not decode).
_XmlText: TypeAlias = str | bytes | bytearray
_T = TypeVar("_T")

class Document:
    """A parsed XML document: read-only, held in native memory.

    Parsing never fails: malformed XML is recovered by fixed rules. Use
    validate() to learn about problems in the text.
    """

    def __init__(self, xml: _XmlText, *, decode_references: bool = False) -> None: ...
    @property
    def element_count(self) -> int:
        """The number of elements anywhere in the document."""

    @property
    def root(self) -> Element:
        """The first top-level element (an empty handle when there is none)."""

    def xpath(
        self, query: str, /, *, namespaces: Mapping[str, str] | None = None, strict: bool = False
    ) -> list[Element]:
        """The nodes the query selects; relative queries start at the root element.

        `namespaces` maps prefixes to URIs for prefixed names in the query;
        `strict` raises ValueError for a query that cannot be read whole.
        """

    def xpath_string(
        self, query: str, /, *, namespaces: Mapping[str, str] | None = None, strict: bool = False
    ) -> str:
        """The text of the first node the query selects, or ''."""

    def evaluate(
        self, expr: str, /, *, namespaces: Mapping[str, str] | None = None, strict: bool = False
    ) -> float | str | bool | list[Element]:
        """The value of an expression from the root element: float, str, bool, or a list of Elements for a node-set."""

    def to_xml(self, pretty: bool = True) -> str:
        """The XML declaration and the root element as XML text."""

    def __copy__(self) -> Document:
        """The Document itself: it never changes, so a copy would be equal."""

    def __deepcopy__(self, memo: dict[int, object]) -> Document:
        """The Document itself: it never changes, so a copy would be equal."""

    def table(
        self,
        rows: str = "./*",
        columns: Mapping[str, str] | None = None,
        *,
        attrs_only: bool = False,
        elems_only: bool = False,
    ) -> dict[str, list[str | None]]:
        """Columns of strings (None where missing) for the rows `rows` selects.

        `columns` maps each name to a query relative to the row, read as the
        string of its first node. Without it, the columns are the rows'
        attributes and child elements' text, in the order first seen.
        """

    def table_buffers(
        self,
        rows: str = "./*",
        columns: Mapping[str, str] | None = None,
        *,
        attrs_only: bool = False,
        elems_only: bool = False,
        as_lists: Iterable[str] = (),
    ) -> dict[str, tuple[Any, ...] | list[str | None]]:
        """The columns of `table`, typed natively and given as flat buffers.

        Each is ('int64', values), ('float64', values, missing, integral),
        ('text', offsets, data, validity, nulls) for an Arrow large_string, or
        a list of str for columns named in `as_lists` and columns left to the
        caller to type.
        """
    def _free_to_system(self) -> None:
        """When this document is freed, its large blocks go back to the system
        rather than onto the free list kept for the next parse: for a caller
        that keeps nothing of it."""

class Element:
    """A handle on one node of a Document; it keeps the Document alive.

    Handles come from Document.root, Element.children and the xpath methods;
    they cannot be created directly, and two handles on one node are
    different objects.
    """

    @property
    def name(self) -> str:
        """The tag name as written, prefix included ('' for a text node)."""

    @property
    def text(self) -> str:
        """All text below the node in document order; an attribute's value."""

    @property
    def attrs(self) -> dict[str, str]:
        """The attributes in source order ('' for one written without a value)."""

    @property
    def children(self) -> list[Element]:
        """The element children in document order (text is skipped)."""

    @property
    def parent(self) -> Element | None:
        """The parent element; the document node's handle for a top-level element, None for the document node."""

    @property
    def sourceline(self) -> int | None:
        """The 1-based line of the node's start in the text given to the parser, or None."""

    def __len__(self) -> int:
        """The number of element children."""

    def __bool__(self) -> bool:
        """Always True, whatever the number of children."""

    def __iter__(self) -> Iterator[Element]:
        """The element children in document order."""

    @overload
    def __getitem__(self, index: SupportsIndex) -> Element: ...
    @overload
    def __getitem__(self, index: slice) -> list[Element]: ...
    @overload
    def get(self, name: str) -> str | None: ...
    @overload
    def get(self, name: str, default: _T) -> str | _T: ...
    def iter(self, name: str | None = None) -> Iterator[Element]:
        """This element and its descendant elements in document order, those called `name` only unless it is None or '*'."""

    def itertext(self) -> Iterator[str]:
        """The text runs (text and CDATA) in and below the node, in document order."""

    def attr(self, name: str, /) -> str:
        """The value of the first attribute called `name`, or '' if none."""

    def xpath(
        self, query: str, /, *, namespaces: Mapping[str, str] | None = None, strict: bool = False
    ) -> list[Element]:
        """The nodes one location path selects, starting at this node."""

    def evaluate(
        self, expr: str, /, *, namespaces: Mapping[str, str] | None = None, strict: bool = False
    ) -> float | str | bool | list[Element]:
        """The value of an expression from this node: float, str, bool, or a list of Elements for a node-set."""

    @property
    def namespace(self) -> str | None:
        """The namespace URI of the name, from the xmlns declarations in scope, or None."""

    @property
    def local_name(self) -> str:
        """The name without its prefix."""

    def to_xml(self, pretty: bool = True) -> str:
        """The node and its subtree as XML text, without a declaration."""

class XPath:
    """A query compiled once, to apply to any number of documents and elements.

    Raises ValueError when the query nests too deeply, names a prefix that
    `namespaces` lacks, or (with `strict`) cannot be read whole.
    """

    def __init__(
        self, path: str, *, namespaces: Mapping[str, str] | None = None, strict: bool = False
    ) -> None:
        """Compile `path` once; `namespaces` and `strict` mean what they mean for Document.xpath."""

    @property
    def path(self) -> str:
        """The query text as given."""

    def __call__(self, target: Document | Element, /) -> list[Element]:
        """What target.xpath(path) gives: the nodes the query selects."""

    def string(self, target: Document | Element, /) -> str:
        """The text of the first node the query selects from target, or ''."""

def parse(xml: _XmlText, *, decode_references: bool = False) -> Document:
    """Parse an XML string into a Document."""

def parse_file(
    path: str | bytes | os.PathLike[str] | os.PathLike[bytes], *, decode_references: bool = False
) -> Document:
    """Parse an XML file into a Document."""

def _cached_block_bytes() -> int:
    """Bytes of blocks held on the free list for parses to come."""

def _table_buffers_from_file(
    path: str | bytes | os.PathLike[str] | os.PathLike[bytes],
    *,
    decode_references: bool = False,
    attrs_only: bool = False,
    elems_only: bool = False,
    as_lists: Iterable[str] = (),
    run_bytes: int = 1048576,
) -> dict[str, tuple[Any, ...] | list[str | None]] | None:
    """Document.table_buffers of the file's default rows and columns, without the whole
    document's node table.

    The root's content is parsed a run of at least `run_bytes` bytes at a time. None when
    the file is not well-formed or its root has no content: parse it whole instead."""

def validate(xml: _XmlText) -> list[str]:
    """Check well-formedness of an XML string."""
