"""The ``morvaxel`` command line: query, count, check or re-write XML files.

Every FILE is read whole ('-' reads standard input) and the one action the
options ask for runs on each file in turn. Output is UTF-8, the encoding the
writer declares on whole documents, written as bytes so that no platform
newline or locale encoding gets in between. With several files, each line of
--xpath, --count and --validate output starts with the file name and ": ",
so the output stays line-oriented for grep, cut and the like.

User errors (unreadable files, wrong options, a query nested too deeply) are
one line on stderr and an exit status, never a traceback.
"""

from __future__ import annotations

import argparse
import os
import sys
from collections.abc import Sequence
from typing import BinaryIO

from morvaxel import Document, Element, __version__, parse, validate

PROG = "morvaxel"
STDIN = "-"

EXIT_OK = 0
EXIT_PROBLEMS = 1  # --validate found problems
EXIT_ERROR = 2  # a file could not be read or processed, or bad arguments
EXIT_BROKEN_PIPE = 128 + 13  # what a shell reports for a SIGPIPE death
EXIT_INTERRUPTED = 128 + 2

_ACTIONS = "--xpath, --count, --validate, --pretty or --compact"


class _BadQuery(Exception):
    """The --xpath query was refused; it would be refused for every file."""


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
            "       %(prog)s FILE... {--count | --validate | --pretty | --compact}"
        ),
        description="Query, count, check or re-write XML files.",
        epilog=(
            "With several files, each output line of --xpath, --count and "
            "--validate starts with 'FILE: '. Exit status: 0 on success, 1 "
            "when --validate finds problems, 2 when a file cannot be read or "
            "the arguments are wrong."
        ),
    )
    parser.add_argument(
        "files", nargs="+", metavar="FILE", help="an XML file; '-' reads standard input"
    )
    parser.add_argument(
        "--xpath",
        metavar="QUERY",
        help="print each node that QUERY selects, as XML",
    )
    parser.add_argument(
        "--text",
        action="store_true",
        help="with --xpath: print each selected node's text instead of its XML",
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
    parser.add_argument("--version", action="version", version=f"%(prog)s {__version__}")
    return parser


def _check_options(parser: argparse.ArgumentParser, args: argparse.Namespace) -> None:
    """Refuses option sets that name no action or two of them (exits 2)."""
    given = [
        flag
        for flag, on in (
            ("--xpath", args.xpath is not None),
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
    # --xpath takes one companion (--text, --count or a layout); any other
    # pair names two different things to print.
    for i, first in enumerate(given):
        for second in given[i + 1 :]:
            if first == "--xpath" and second != "--validate":
                continue
            parser.error(f"argument {second}: not allowed with argument {first}")
    if args.text and args.xpath is None:
        parser.error("argument --text: needs --xpath")


def _read(name: str) -> bytes:
    if name == STDIN:
        return sys.stdin.buffer.read()
    with open(name, "rb") as f:
        return f.read()


def _query(doc: Document, query: str) -> list[Element]:
    try:
        return doc.xpath(query)
    except ValueError as e:
        raise _BadQuery(str(e)) from None


def _node_xml(node: Element, pretty: bool) -> str:
    xml = node.to_xml(pretty)
    if not xml and node.name:
        # An attribute: the writer has no form for one on its own, so show it
        # as it stands in a start tag. The value is kept as written (no
        # references decoded), so the quote it was written with still fits.
        quote = "'" if '"' in node.text else '"'
        return f"{node.name}={quote}{node.text}{quote}"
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
    doc = parse(data)
    if args.xpath is not None:
        nodes = _query(doc, args.xpath)
        if args.count:
            lines.record(str(len(nodes)))
        else:
            for node in nodes:
                lines.record(node.text if args.text else _node_xml(node, args.layout == "pretty"))
    elif args.count:
        lines.record(str(doc.element_count))
    else:
        xml = doc.to_xml(args.layout == "pretty")
        _write(out, xml if xml.endswith("\n") else xml + "\n")
    return EXIT_OK


def _error(message: str) -> None:
    # Flushed first, so that a message lands after the output it follows.
    sys.stdout.buffer.flush()
    print(f"{PROG}: error: {message}", file=sys.stderr)


def _run(args: argparse.Namespace, out: BinaryIO) -> int:
    several = len(args.files) > 1
    status = EXIT_OK
    for name in args.files:
        shown = "<stdin>" if name == STDIN else name
        try:
            data = _read(name)
        except OSError as e:
            _error(f"cannot read {shown}: {e.strerror or e}")
            status = EXIT_ERROR
            continue
        lines = _Lines(out, f"{shown}: " if several else "")
        try:
            status = max(status, _process(args, data, lines, out))
        except _BadQuery as e:
            _error(f"bad --xpath query: {e}")
            return EXIT_ERROR
        except UnicodeDecodeError as e:
            _error(f"{shown}: text is not valid UTF-8 ({e.reason})")
            status = EXIT_ERROR
        except (ValueError, MemoryError) as e:
            _error(f"{shown}: {str(e) or 'out of memory'}")
            status = EXIT_ERROR
    out.flush()
    return status


def main(argv: Sequence[str] | None = None) -> int:
    """Runs the command line on `argv` (default: sys.argv[1:]).

    Returns the exit status: 0 on success, 1 when --validate found problems,
    2 when a file could not be read or processed. Wrong arguments exit with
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
