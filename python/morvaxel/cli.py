"""The ``morvaxel`` command line: query, count, check or re-write XML files.

Every FILE is read whole ('-' reads standard input) and the one action the
options ask for runs on each file in turn. Output is UTF-8, the encoding the
writer declares on whole documents, written as bytes so that no platform
newline or locale encoding gets in between. With several files, each line of
--xpath, --count and --validate output starts with the file name and ": ",
so the output stays line-oriented for grep, cut and the like.

User errors (unreadable files, wrong options, a query that cannot be read
whole or nests too deeply) are one line on stderr and an exit status, never a
traceback. Queries are read strictly: a mistyped query is refused with the
offset and the text it could not read, rather than selecting something else.

Several files are processed by a pool of threads (-j): parsing, queries and
writing run without the interpreter lock, so the threads share the cores.
Each file's output is gathered apart and written in the order of the
arguments, so the output is byte for byte that of a serial run.

Long runs show a progress bar on standard error (files done of many, or
bytes read of one large file) when tqdm is installed (the `cli` extra) and
standard error is a terminal; pipes, logs and scripts never see one.
"""

from __future__ import annotations

import argparse
import io
import math
import os
import sys
from collections import deque
from collections.abc import Iterator, Sequence
from concurrent.futures import Future, ThreadPoolExecutor
from dataclasses import dataclass, field
from typing import Any, BinaryIO

from morvaxel import Document, Element, __version__, parse, validate

PROG = "morvaxel"
STDIN = "-"

EXIT_OK = 0
EXIT_PROBLEMS = 1  # --validate found problems
EXIT_NOTHING = 1  # --xpath or --evaluate selected no node, as grep finds no line
EXIT_ERROR = 2  # a file could not be read or processed, or bad arguments
EXIT_BROKEN_PIPE = 128 + 13  # what a shell reports for a SIGPIPE death
EXIT_INTERRUPTED = 128 + 2

_ACTIONS = "--xpath, --evaluate, --count, --validate, --pretty or --compact"

# What each query option may be combined with: how to print what it selects.
_COMPANIONS = {
    "--xpath": ("--text", "--count", "--pretty", "--compact"),
    "--evaluate": ("--text", "--pretty", "--compact"),
}


# A bar appears only once a run has lasted this long (seconds), so that quick
# runs never flash one.
_PROGRESS_DELAY = 0.5
# A single file at least this large is read in chunks behind a bar of bytes.
_PROGRESS_MIN_BYTES = 64 << 20
_READ_CHUNK = 4 << 20


def _progress_bar(**options: Any) -> Any:
    """A tqdm bar on standard error, or None when there is no terminal to
    draw it on or tqdm is not installed."""
    try:
        if not sys.stderr.isatty():
            return None
    except (AttributeError, ValueError):  # stderr replaced or closed
        return None
    try:
        from tqdm import tqdm  # type: ignore[import-untyped]
    except ImportError:
        return None
    return tqdm(file=sys.stderr, delay=_PROGRESS_DELAY, leave=False, **options)


class _BadQuery(Exception):
    """The query was refused; it would be refused for every file."""


class _NothingSelected(Exception):
    """The query selected no node in this file (after any output it gave)."""


def _write(stream: BinaryIO, text: str) -> None:
    # A buffered write may return short when the reader has gone away; only
    # the next write reports the broken pipe.
    data = memoryview(text.encode())
    while data:
        data = data[stream.write(data) :]


class _Lines:
    """Writes records line by line, each line behind the same prefix."""

    def __init__(self, stream: BinaryIO, prefix: str) -> None:
        self._stream = stream
        self._prefix = prefix

    def record(self, text: str) -> None:
        _write(self._stream, "".join(f"{self._prefix}{line}\n" for line in text.split("\n")))


def _build_parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog=PROG,
        usage=(
            "%(prog)s FILE... --xpath QUERY [--text | --count | --pretty | --compact]\n"
            "       %(prog)s FILE... --evaluate EXPR [--text | --pretty | --compact]\n"
            "       %(prog)s FILE... {--count | --validate | --pretty | --compact}"
        ),
        description="Query, count, check or re-write XML files.",
        epilog=(
            "With several files, each output line of --xpath, --count and "
            "--validate starts with 'FILE: '. Exit status: 0 on success, 1 "
            "when --validate finds problems or --xpath or --evaluate selects no "
            "node in a file (said on standard error), 2 when a file cannot be "
            "read or the arguments are wrong."
        ),
    )
    parser.add_argument(
        "files", nargs="+", metavar="FILE", help="an XML file; '-' reads standard input"
    )
    parser.add_argument(
        "--xpath",
        metavar="QUERY",
        help="print each node that QUERY selects, as XML (a query that cannot "
        "be read whole is an error naming where)",
    )
    parser.add_argument(
        "--evaluate",
        metavar="EXPR",
        help="print the value of the expression EXPR (count(//item), "
        "sum(//price), //a/@id = '7'): a number as string() writes it, true or "
        "false, a string, or each node of a node-set as --xpath prints it",
    )
    parser.add_argument(
        "--text",
        action="store_true",
        help="with --xpath or --evaluate: print each selected node's text instead of its XML",
    )
    parser.add_argument(
        "--count",
        action="store_true",
        help="print the number of elements (with --xpath: the number of "
        "nodes selected)",
    )
    parser.add_argument(
        "--validate",
        action="store_true",
        help="print every tag-nesting problem; exit status 1 if there is any",
    )
    layout = parser.add_mutually_exclusive_group()
    layout.add_argument(
        "--pretty",
        dest="layout",
        action="store_const",
        const="pretty",
        help="re-write the file indented, one element per line (with --xpath: "
        "write each node that way)",
    )
    layout.add_argument(
        "--compact",
        dest="layout",
        action="store_const",
        const="compact",
        help="re-write the file without added whitespace",
    )
    parser.add_argument(
        "-j",
        "--jobs",
        type=_positive,
        metavar="N",
        help="process N files at once (default: one per core when several "
        "files are given)",
    )
    parser.add_argument(
        "-r",
        "--recursive",
        action="store_true",
        help="a directory FILE stands for the *.xml files below it, in sorted order",
    )
    parser.add_argument(
        "--decode",
        action="store_true",
        help="decode entity and character references (&amp; &#233;) in text and "
        "attribute values; without it values are kept as written",
    )
    parser.add_argument("--version", action="version", version=f"%(prog)s {__version__}")
    return parser


def _positive(text: str) -> int:
    try:
        value = int(text)
    except ValueError:
        value = 0
    if value < 1:
        raise argparse.ArgumentTypeError(f"not a positive whole number: {text!r}")
    return value


def _check_options(parser: argparse.ArgumentParser, args: argparse.Namespace) -> None:
    """Refuses option sets that name no action or two of them (exits 2)."""
    given = [
        flag
        for flag, on in (
            ("--xpath", args.xpath is not None),
            ("--evaluate", args.evaluate is not None),
            ("--text", args.text),
            ("--count", args.count),
            ("--validate", args.validate),
            ("--pretty", args.layout == "pretty"),
            ("--compact", args.layout == "compact"),
        )
        if on
    ]
    if not given:
        parser.error(f"nothing to do: give one of {_ACTIONS}")
    # A query option takes one companion (how to print its nodes); any other
    # pair names two different things to print.
    for i, first in enumerate(given):
        for second in given[i + 1 :]:
            if second in _COMPANIONS.get(first, ()):
                continue
            parser.error(f"argument {second}: not allowed with argument {first}")
    if args.text and args.xpath is None and args.evaluate is None:
        parser.error("argument --text: needs --xpath or --evaluate")


def _read(name: str, progress: bool = False) -> bytes:
    """The file's bytes; with `progress`, a large regular file is read in
    chunks behind a progress bar (joined at the end, so its size is briefly
    held twice)."""
    if name == STDIN:
        return sys.stdin.buffer.read()
    with open(name, "rb") as f:
        size = os.fstat(f.fileno()).st_size if progress else 0
        bar = _progress_bar(
            total=size, unit="B", unit_scale=True, unit_divisor=1024, desc=name
        ) if size >= _PROGRESS_MIN_BYTES else None
        if bar is None:
            return f.read()
        chunks = []
        with bar:
            while chunk := f.read(_READ_CHUNK):
                chunks.append(chunk)
                bar.update(len(chunk))
        return b"".join(chunks)


def _query(doc: Document, query: str) -> list[Element]:
    try:
        return doc.xpath(query, strict=True)
    except ValueError as e:
        raise _BadQuery(f"bad --xpath query: {e}") from None


def _evaluate(doc: Document, expr: str) -> float | str | bool | list[Element]:
    try:
        return doc.evaluate(expr, strict=True)
    except ValueError as e:
        raise _BadQuery(f"bad --evaluate expression: {e}") from None


def _number_text(x: float) -> str:
    """A number as the query language's string() writes it: whole numbers in
    the 64-bit range as integers, others with six decimals, never an exponent."""
    if math.isnan(x):
        return "NaN"
    if math.isinf(x):
        return "Infinity" if x > 0 else "-Infinity"
    if x == math.trunc(x) and -(2**63) <= x < 2**63:
        return str(int(x))
    return f"{x:f}"


def _print_nodes(args: argparse.Namespace, nodes: list[Element], lines: _Lines) -> None:
    for node in nodes:
        lines.record(
            node.text if args.text else _node_xml(node, args.layout == "pretty", args.decode)
        )


def _node_xml(node: Element, pretty: bool, decoded: bool) -> str:
    xml = node.to_xml(pretty)
    if not xml and node.name:
        # An attribute: the writer has no form for one on its own, so show it
        # as it stands in a start tag. A value kept as written still fits the
        # quote it was written with; a decoded one is escaped again.
        value = node.text
        if decoded:
            value = value.replace("&", "&amp;").replace("<", "&lt;").replace('"', "&quot;")
            return f'{node.name}="{value}"'
        quote = "'" if '"' in value else '"'
        return f"{node.name}={quote}{value}{quote}"
    if not xml:
        # The document node (from "/"): its top-level elements.
        xml = "".join(child.to_xml(pretty) for child in node.children)
    return xml.removesuffix("\n")


def _process(args: argparse.Namespace, data: bytes, lines: _Lines, out: BinaryIO) -> int:
    if args.validate:
        problems = validate(data)
        for message in problems:
            lines.record(message)
        return EXIT_PROBLEMS if problems else EXIT_OK
    doc = parse(data, decode_references=args.decode)
    if args.xpath is not None:
        nodes = _query(doc, args.xpath)
        if args.count:
            lines.record(str(len(nodes)))
        else:
            _print_nodes(args, nodes, lines)
        if not nodes:
            raise _NothingSelected
    elif args.evaluate is not None:
        value = _evaluate(doc, args.evaluate)
        if isinstance(value, list):
            _print_nodes(args, value, lines)
            if not value:
                raise _NothingSelected
        elif isinstance(value, bool):
            lines.record("true" if value else "false")
        elif isinstance(value, float):
            lines.record(_number_text(value))
        else:
            lines.record(value)
    elif args.count:
        lines.record(str(doc.element_count))
    else:
        xml = doc.to_xml(args.layout == "pretty")
        _write(out, xml if xml.endswith("\n") else xml + "\n")
    return EXIT_OK


def _error(message: str, bar: Any = None, label: str = "error: ") -> None:
    # Flushed first, so that a message lands after the output it follows.
    sys.stdout.buffer.flush()
    if bar is not None:
        bar.write(f"{PROG}: {label}{message}", file=sys.stderr)  # above the bar
    else:
        print(f"{PROG}: {label}{message}", file=sys.stderr)


def _expand(names: Sequence[str], recursive: bool) -> list[str]:
    """The files to process: with `recursive`, each directory becomes the
    *.xml files below it, sorted by path."""
    if not recursive:
        return list(names)
    files = []
    for name in names:
        if name == STDIN or not os.path.isdir(name):
            files.append(name)
            continue
        files.extend(
            sorted(
                os.path.join(root, entry)
                for root, _, entries in os.walk(name)
                for entry in entries
                if entry.endswith(".xml")
            )
        )
    return files


@dataclass
class _Outcome:
    """What processing one file printed and how it ended."""

    output: bytes = b""
    errors: list[str] = field(default_factory=list)
    notes: list[str] = field(default_factory=list)  # said without "error:"
    status: int = EXIT_OK
    bad_query: bool = False


def _problem(shown: str, e: BaseException) -> str:
    """The one line that says why a file could not be done."""
    if isinstance(e, OSError):
        return f"cannot read {shown}: {e.strerror or e}"
    if isinstance(e, MemoryError):
        # The native message ("std::bad_alloc") says nothing to a user.
        return f"{shown}: out of memory"
    if isinstance(e, UnicodeDecodeError):
        return f"{shown}: text is not valid UTF-8 ({e.reason})"
    return f"{shown}: {e}"


def _one_file(
    args: argparse.Namespace, name: str, several: bool, stream: BinaryIO | None = None
) -> _Outcome:
    """Reads and processes one file. Its output goes to `stream`, or when
    there is none is gathered in memory (outcome.output)."""
    outcome = _Outcome()
    shown = "<stdin>" if name == STDIN else name
    try:
        data = _read(name, progress=not several)
    except (OSError, MemoryError) as e:
        outcome.errors.append(_problem(shown, e))
        outcome.status = EXIT_ERROR
        return outcome
    out = stream or io.BytesIO()
    lines = _Lines(out, f"{shown}: " if several else "")
    try:
        outcome.status = _process(args, data, lines, out)
    except _BadQuery as e:
        outcome.errors.append(str(e))
        outcome.bad_query = True
    except _NothingSelected:
        outcome.notes.append(f"{shown}: nothing selected")
        outcome.status = EXIT_NOTHING
    except (MemoryError, ValueError) as e:  # UnicodeDecodeError is a ValueError
        outcome.errors.append(_problem(shown, e))
        outcome.status = EXIT_ERROR
    if stream is None:
        outcome.output = out.getvalue()  # type: ignore[attr-defined]
    return outcome


def _in_order(
    args: argparse.Namespace, files: list[str], jobs: int, out: BinaryIO
) -> Iterator[_Outcome]:
    """Each file's outcome in argument order, at most 2 * jobs files ahead of
    the one being written, so memory stays bounded however many files. One
    job writes straight to `out`, as the files are processed."""
    several = len(files) > 1
    if jobs == 1:
        for name in files:
            yield _one_file(args, name, several, out)
        return
    pool = ThreadPoolExecutor(jobs, thread_name_prefix=PROG)
    pending: deque[Future[_Outcome]] = deque()
    names = iter(files)
    try:
        for name in names:
            pending.append(pool.submit(_one_file, args, name, several))
            if len(pending) >= 2 * jobs:
                yield pending.popleft().result()
        while pending:
            yield pending.popleft().result()
    finally:
        pool.shutdown(wait=False, cancel_futures=True)


def _run(args: argparse.Namespace, out: BinaryIO) -> int:
    files = _expand(args.files, args.recursive)
    jobs = args.jobs or ((os.cpu_count() or 1) if len(files) > 1 else 1)
    status = EXIT_OK
    bar: Any = _progress_bar(total=len(files), unit="file") if len(files) > 1 else None
    # Output to the same terminal goes out whole, with the bar cleared first.
    shared = bar is not None and out.isatty()
    try:
        for outcome in _in_order(args, files, min(jobs, max(len(files), 1)), out):
            if shared and outcome.output:
                bar.clear()
                out.write(outcome.output)
                out.flush()
            else:
                out.write(outcome.output)
            for message in outcome.notes:
                _error(message, bar, label="")
            for message in outcome.errors:
                _error(message, bar)
            if outcome.bad_query:
                return EXIT_ERROR
            status = max(status, outcome.status)
            if bar is not None:
                bar.update()
    finally:
        if bar is not None:
            bar.close()
    out.flush()
    return status


def main(argv: Sequence[str] | None = None) -> int:
    """Runs the command line on `argv` (default: sys.argv[1:]).

    Returns the exit status: 0 on success, 1 when --validate found problems
    or --xpath or --evaluate selected no node in a file, 2 when a file could
    not be read or processed. Wrong arguments exit with
    status 2 through argparse.
    """
    parser = _build_parser()
    args = parser.parse_args(argv)
    _check_options(parser, args)
    try:
        return _run(args, sys.stdout.buffer)
    except BrokenPipeError:
        # The reader went away (`morvaxel big.xml --pretty | head`). Point
        # stdout at /dev/null so the interpreter's final flush stays quiet.
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())
        return EXIT_BROKEN_PIPE
    except KeyboardInterrupt:
        return EXIT_INTERRUPTED
