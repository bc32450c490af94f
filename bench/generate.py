"""Deterministic benchmark documents.

Four shapes, each built from a seeded random generator so that every run, on
every machine, measures the same bytes:

- records: a catalogue of items, each with attributes and short child
  elements (name, price, qty, desc), one item per line;
- text: document-style mixed content with long paragraphs, inline markup and
  a sprinkling of non-ASCII words;
- attrs: SVG-like drawing, many attributes per element and almost no text;
- deep: subtrees nested 20 to 100 levels deep.

The documents carry no XML declaration, so every contender also accepts them
as a Python ``str`` (lxml refuses a ``str`` that declares an encoding).

    python bench/generate.py [--quick] [--out DIR]

writes the files the runner uses into DIR (default bench/out/data) and skips
files that are already there with the expected size and seed.
"""

from __future__ import annotations

import argparse
import os
import random
import sys

SEED = 20240601
MB = 1 << 20

WORDS = (
    "lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod "
    "tempor incididunt ut labore et dolore magna aliqua enim ad minim veniam "
    "quis nostrud exercitation ullamco laboris nisi aliquip ex ea commodo "
    "consequat duis aute irure in reprehenderit voluptate velit esse cillum "
    "fugiat nulla pariatur excepteur sint occaecat cupidatat non proident sunt "
    "culpa qui officia deserunt mollit anim id est laborum"
).split()
# Words without 'lorem', so that contains(desc, 'lorem') selects a known share.
PLAIN_WORDS = [w for w in WORDS if "lorem" not in w]
ACCENTED = ["café", "naïve", "déjà", "Zürich", "façade", "Ærøskøbing", "señor"]
CATEGORIES = ["tools", "garden", "books", "toys", "music", "food", "sport"]


def _sentence(rng: random.Random, words: list[str], n: int) -> str:
    return " ".join(rng.choice(words) for _ in range(n))


def records(size: int, seed: int = SEED) -> bytes:
    """A <catalog> of <item id=.. sku=.. category=..> records, about `size`
    bytes. About one desc in five contains 'lorem'; qty is 0 for about one
    item in ten; prices run from 0.50 to 99.99."""
    rng = random.Random(seed)
    out = ["<catalog>\n"]
    total = len(out[0])
    i = 0
    end = "</catalog>\n"
    while total + len(end) < size:
        i += 1
        words = WORDS if rng.random() < 0.2 else PLAIN_WORDS
        desc = _sentence(rng, words, rng.randint(8, 20))
        qty = 0 if rng.random() < 0.1 else rng.randint(1, 500)
        item = (
            f'  <item id="{i}" sku="SKU-{rng.randint(0, 999999):06d}" '
            f'category="{rng.choice(CATEGORIES)}">'
            f"<name>Item {i} {rng.choice(PLAIN_WORDS)}</name>"
            f"<price>{rng.randint(50, 9999) / 100:.2f}</price>"
            f"<qty>{qty}</qty>"
            f"<desc>{desc}</desc></item>\n"
        )
        out.append(item)
        total += len(item)
    out.append(end)
    return "".join(out).encode()


def text(size: int, seed: int = SEED) -> bytes:
    """An <article> of sections of long paragraphs with inline <b>, <i>,
    <a href> and <code>, and a few entity references kept as written."""
    rng = random.Random(seed)
    out = ['<article lang="en">\n']
    total = len(out[0])
    s = 0
    end = "</article>\n"
    while total + len(end) < size:
        s += 1
        parts = [f'<section id="s{s}">\n<title>{_sentence(rng, WORDS, 5)}</title>\n']
        for _ in range(rng.randint(3, 8)):
            runs = []
            for _ in range(rng.randint(3, 10)):
                words = [rng.choice(WORDS) for _ in range(rng.randint(20, 120))]
                if rng.random() < 0.3:
                    words[rng.randrange(len(words))] = rng.choice(ACCENTED)
                if rng.random() < 0.1:
                    words[rng.randrange(len(words))] = "&amp;"
                runs.append(" ".join(words))
                tag = rng.choice(["b", "i", "code", "a"])
                inner = _sentence(rng, WORDS, rng.randint(1, 4))
                if tag == "a":
                    runs.append(f' <a href="#s{rng.randint(1, s)}">{inner}</a> ')
                else:
                    runs.append(f" <{tag}>{inner}</{tag}> ")
            parts.append("<p>" + "".join(runs) + "</p>\n")
        parts.append("</section>\n")
        chunk = "".join(parts)
        out.append(chunk)
        total += len(chunk.encode())
    out.append(end)
    return "".join(out).encode()


def attrs(size: int, seed: int = SEED) -> bytes:
    """An SVG-like <svg> of groups of paths, rects and circles: five to ten
    attributes per element, no text besides line breaks."""
    rng = random.Random(seed)
    head = '<svg xmlns="http://www.w3.org/2000/svg" width="1000" height="1000" viewBox="0 0 1000 1000">\n'
    out = [head]
    total = len(head)
    g = 0
    end = "</svg>\n"

    def color() -> str:
        return f"#{rng.randrange(1 << 24):06x}"

    while total + len(end) < size:
        g += 1
        parts = [
            f'<g id="g{g}" transform="translate({rng.randint(0, 999)},{rng.randint(0, 999)})" '
            f'fill="{color()}" stroke="{color()}" stroke-width="{rng.randint(1, 9) / 2}">\n'
        ]
        for _ in range(rng.randint(5, 20)):
            kind = rng.random()
            if kind < 0.5:
                pts = " ".join(
                    f"L{rng.randint(0, 999)} {rng.randint(0, 999)}"
                    for _ in range(rng.randint(2, 6))
                )
                parts.append(
                    f'<path d="M{rng.randint(0, 999)} {rng.randint(0, 999)} {pts} Z" '
                    f'fill="{color()}" stroke="{color()}" stroke-width="{rng.randint(1, 9) / 2}" '
                    f'opacity="{rng.randint(1, 10) / 10}" stroke-linecap="round" '
                    f'class="c{rng.randint(0, 20)}"/>\n'
                )
            elif kind < 0.8:
                parts.append(
                    f'<rect x="{rng.randint(0, 999)}" y="{rng.randint(0, 999)}" '
                    f'width="{rng.randint(1, 200)}" height="{rng.randint(1, 200)}" '
                    f'rx="{rng.randint(0, 9)}" fill="{color()}" stroke="{color()}" '
                    f'opacity="{rng.randint(1, 10) / 10}"/>\n'
                )
            else:
                parts.append(
                    f'<circle cx="{rng.randint(0, 999)}" cy="{rng.randint(0, 999)}" '
                    f'r="{rng.randint(1, 99)}" fill="{color()}" stroke="{color()}" '
                    f'stroke-dasharray="{rng.randint(1, 9)},{rng.randint(1, 9)}"/>\n'
                )
        parts.append("</g>\n")
        chunk = "".join(parts)
        out.append(chunk)
        total += len(chunk)
    out.append(end)
    return "".join(out).encode()


def deep(size: int, seed: int = SEED) -> bytes:
    """A <tree> of chains nested 20 to 100 levels deep; each level has an
    attribute, may carry a short text and a leaf sibling, then closes."""
    rng = random.Random(seed)
    out = ["<tree>\n"]
    total = len(out[0])
    end = "</tree>\n"
    while total + len(end) < size:
        depth = rng.randint(20, 100)
        parts = []
        for d in range(depth):
            parts.append(f'<node level="{d}" k="{rng.randint(0, 9999)}">')
            if rng.random() < 0.5:
                parts.append(_sentence(rng, WORDS, rng.randint(1, 4)))
            if rng.random() < 0.3:
                parts.append(f'<leaf v="{rng.randint(0, 99)}"/>')
        for d in range(depth):
            parts.append("</node>")
            if rng.random() < 0.2:
                parts.append(f"<leaf>{rng.choice(WORDS)}</leaf>")
        parts.append("\n")
        chunk = "".join(parts)
        out.append(chunk)
        total += len(chunk)
    out.append(end)
    return "".join(out).encode()


SHAPES = {"records": records, "text": text, "attrs": attrs, "deep": deep}


def plan(quick: bool) -> dict[str, tuple[str, int]]:
    """File name -> (shape, size in bytes) for a full or a quick run."""
    main = 256 * 1024 if quick else 50 * MB
    label = "256kb" if quick else "50mb"
    files = {f"{s}_{label}": (s, main) for s in SHAPES}
    files["records_20kb"] = ("records", 20_000)
    files["records_1mb"] = ("records", MB)
    if not quick:
        files["records_5mb"] = ("records", 5 * MB)
    return files


def roles(quick: bool) -> dict[str, list[str]]:
    """Which documents each part of the runner uses: `main`, one per shape
    (records first); `small`, where per-call overhead shows; `slow_xpath`,
    the sizes on which lxml can run the queries that are worse than
    quadratic for it; `scaling`, growing records documents."""
    label = "256kb" if quick else "50mb"
    return {
        "main": [f"{s}_{label}" for s in SHAPES],
        "small": ["records_20kb"] if quick else ["records_20kb", "records_1mb"],
        "slow_xpath": ["records_1mb"] if quick else ["records_1mb", "records_5mb"],
        "scaling": (["records_20kb", "records_256kb", "records_1mb"] if quick
                    else ["records_1mb", "records_5mb", "records_50mb"]),
    }


def ensure(name: str, shape: str, size: int, out_dir: str) -> str:
    """Writes the document unless a file of the same name, seed and size
    already exists; returns its path."""
    os.makedirs(out_dir, exist_ok=True)
    path = os.path.join(out_dir, f"{name}.xml")
    stamp = path + ".stamp"
    want = f"{shape} {size} {SEED}"
    if os.path.exists(path) and os.path.exists(stamp):
        with open(stamp) as f:
            if f.read() == want:
                return path
    data = SHAPES[shape](size)
    with open(path, "wb") as f:
        f.write(data)
    with open(stamp, "w") as f:
        f.write(want)
    return path


def ensure_repeated(name: str, source: str, times: int, out_dir: str) -> str:
    """A records document whose items are those of `source` repeated
    `times` times (ids repeat too): the large end of the scaling run, made
    in seconds rather than generated item by item."""
    path = os.path.join(out_dir, f"{name}.xml")
    stamp = path + ".stamp"
    want = f"repeat {os.path.basename(source)} {os.path.getsize(source)} {times}"
    if os.path.exists(path) and os.path.exists(stamp):
        with open(stamp) as f:
            if f.read() == want:
                return path
    with open(source, "rb") as f:
        data = f.read()
    head, tail = b"<catalog>\n", b"</catalog>\n"
    assert data.startswith(head) and data.endswith(tail)
    body = data[len(head):-len(tail)]
    with open(path, "wb") as f:
        f.write(head)
        for _ in range(times):
            f.write(body)
        f.write(tail)
    with open(stamp, "w") as f:
        f.write(want)
    return path


def main(argv: list[str] | None = None) -> int:
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--quick", action="store_true", help="small documents only")
    ap.add_argument("--out", default=os.path.join(here, "out", "data"))
    args = ap.parse_args(argv)
    for name, (shape, size) in plan(args.quick).items():
        path = ensure(name, shape, size, args.out)
        print(f"{path}: {os.path.getsize(path) / MB:.2f} MB")
    return 0


if __name__ == "__main__":
    sys.exit(main())
