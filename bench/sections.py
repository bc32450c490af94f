"""The benchmark's sections: what is measured, on which documents.

A section is a function of a Context, registered with @section; sections run
in the order they are defined, and `--sections` picks some of them by name.
Adding one takes a function here (or in a module imported at the end of this
file):

    @section("threads")
    def section_threads(ctx):
        '''parse(bytes) of many documents on a thread pool.'''
        data = ctx.data(ctx.roles["small"][0])
        ctx.run.measure("threads", "parse x100", "records_20kb", len(data),
                        lambda c: None if c.parse_bytes is None else
                        (lambda: data, lambda d: [c.parse_bytes(d)
                                                  for _ in range(100)]))

The first line of the docstring is the section's help. Runner.measure times
every selected contender side by side and records one row; a contender that
cannot do the operation returns None from make_calls and shows as a blank.
Rows measured another way go in through ctx.run.add(row); a row is a dict
with "section", "op", "doc" and "bytes", and either "median" and "spread"
(seconds and relative half-range, per contender) or figures of its own.
A row taken under a different setting (environment, allocator) carries
"config": the label that tells it apart, so that reports and comparisons keep
it separate from the row as normally measured. `default=False` keeps a slow
section out of the run unless it is named.
"""

from __future__ import annotations

import gc
import json
import math
import os
import subprocess
import sys
import time
from dataclasses import dataclass, field

from contenders import ET_QUERIES, QUERIES, SLOW_QUERIES, ElementTree, _morvaxel, parsed
from measure import MB, Runner, load, timing_row

HERE = os.path.dirname(os.path.abspath(__file__))
RUN_PY = os.path.join(HERE, "run.py")


@dataclass
class Section:
    name: str
    fn: object
    default: bool

    @property
    def help(self):
        doc = (self.fn.__doc__ or "").strip()
        return doc.split("\n")[0]


SECTIONS: dict[str, Section] = {}


def section(name, default=True):
    def register(fn):
        SECTIONS[name] = Section(name, fn, default)
        return fn
    return register


@dataclass
class Context:
    args: object  # the parsed command line
    run: Runner
    roles: dict  # generate.roles(): document names by purpose
    paths: dict  # document name -> path, for every generated document
    docs: list  # the documents of the per-document sections (--docs)
    _data: dict = field(default_factory=dict)

    def data(self, name):
        """The document's bytes, read once per run."""
        if name not in self._data:
            self._data[name] = load(self.paths[name])
        return self._data[name]

    def trees(self, name, wanted):
        """Each selected contender's tree of the document, for the
        contenders whose `wanted` member (an operation) is not None."""
        data = self.data(name)
        return {c.name: parsed(c, data) for c in self.run.contenders
                if getattr(c, wanted) is not None}


@section("parse")
def section_parse(ctx):
    """parse(bytes), parse(str) and parse_file of every document."""
    for name in ctx.docs:
        path, data = ctx.paths[name], ctx.data(name)
        size = len(data)
        ctx.run.measure("parse", "parse(bytes)", name, size,
                        lambda c: None if c.parse_bytes is None else
                        (lambda: data, c.parse_bytes))
        if ctx.args.parse_only:
            continue
        text = data.decode()
        # A fresh str per repetition: str caches its UTF-8 form.
        ctx.run.measure("parse", "parse(str)", name, size,
                        lambda c: None if c.parse_str is None else
                        (lambda: (text + " ")[:-1], c.parse_str))
        ctx.run.measure("parse", "parse_file", name, size,
                        lambda c: None if c.parse_file is None else
                        (lambda: path, c.parse_file))
        del text


@section("memory")
def section_memory(ctx):
    """Peak and retained memory of parsing, a fresh process per parse."""
    for name in ctx.docs:
        path = ctx.paths[name]
        row = {"section": "memory", "op": "peak memory", "doc": name,
               "bytes": os.path.getsize(path), "peak_mib": {},
               "retained_mib": {}}
        for c in ctx.run.contenders:
            out = subprocess.run(
                [sys.executable, RUN_PY, "--memory-child", c.name, path],
                capture_output=True, text=True)
            if out.returncode != 0:
                print(f"  memory: {c.name} on {name} failed: "
                      f"{out.stderr.strip()[-200:]}")
                continue
            m = json.loads(out.stdout.strip().splitlines()[-1])
            per_tree = 1024 * m["copies"]
            row["peak_mib"][c.name] = (m["peak"] - m["before"]) / per_tree
            row["retained_mib"][c.name] = (m["after"] - m["before"]) / per_tree
        ctx.run.add(row)


TRAVERSE_PUGIXML_LIMIT = 5 * MB


@section("traverse")
def section_traverse(ctx):
    """A walk through every element's name, attributes and leaf text."""
    for name in ctx.docs:
        trees = ctx.trees(name, "traverse")
        if len(ctx.data(name)) > TRAVERSE_PUGIXML_LIMIT and trees.pop("pugixml", None):
            # Its binding crosses into C++ for every node and attribute: a
            # walk of a 50 MB document takes minutes a repetition.
            print(f"  note: pugixml traverses documents up to 5 MB only, not {name}")
        row = ctx.run.measure("traverse", "traverse", name,
                              len(ctx.data(name)),
                              lambda c: None if c.name not in trees else
                              (lambda: trees[c.name], c.traverse))
        counts = set(row["results"].values()) if row else set()
        if len(counts) > 1:
            print(f"  note: element counts differ on {name}: {row['results']}")
        if row:
            row["elements"] = row["results"].get("morvaxel")
        del trees


@section("xpath")
def section_xpath(ctx):
    """The query set on the large records document (result counts compared)."""
    slow_names = ctx.roles["slow_xpath"]
    for name in ctx.roles["main"][:1] + slow_names:
        trees = ctx.trees(name, "xpath")
        for q in QUERIES:
            if (q in SLOW_QUERIES) != (name in slow_names):
                continue

            def make(c, q=q):
                if c.name not in trees:
                    return None
                if c is ElementTree and q not in ET_QUERIES:
                    return None
                return (lambda: trees[c.name], lambda t: c.xpath(t, q))

            row = ctx.run.measure("xpath", q, name, len(ctx.data(name)), make)
            if row is None:
                continue
            counts = set(row["results"].values())
            row["count"] = row["results"].get("morvaxel")
            if len(counts) > 1:
                row["count_mismatch"] = True
                print(f"  note: result counts differ for {q} on {name}: "
                      f"{row['results']}")
        del trees


@section("to_xml")
def section_to_xml(ctx):
    """Compact and pretty output of every document as one object."""
    for name in ctx.docs:
        trees = ctx.trees(name, "to_xml")
        for pretty in (False, True):
            def make(c, pretty=pretty):
                if c.name not in trees:
                    return None
                if pretty not in c.to_xml_modes:
                    return None
                return (lambda: trees[c.name], lambda t: c.to_xml(t, pretty))

            ctx.run.measure("to_xml", "to_xml pretty" if pretty else
                            "to_xml compact", name, len(ctx.data(name)), make)
        del trees


@section("validate")
def section_validate(ctx):
    """A well-formedness check of every document (lxml and expat parse)."""
    for name in ctx.docs:
        data = ctx.data(name)
        ctx.run.measure("validate", "validate", name, len(data),
                        lambda c: None if c.validate is None else
                        (lambda: data, c.validate))


@section("scaling")
def section_scaling(ctx):
    """parse(bytes) time per MB as the records document grows (--huge: 500 MB)."""
    names = list(ctx.roles["scaling"])
    if ctx.args.huge:
        import generate
        ctx.paths["records_500mb"] = generate.ensure_repeated(
            "records_500mb", ctx.paths["records_50mb"], 10,
            os.path.dirname(ctx.paths["records_50mb"]))
        names.append("records_500mb")
    keep = [c for c in ctx.run.contenders if c.name in ("morvaxel", "pugixml")]
    if not keep:
        return
    # Held for this section only: 500 MB must not stay resident after it.
    data = {name: load(ctx.paths[name]) for name in names}
    # A loop's first parse maps its memory fresh (seconds at 500 MB); the
    # rows are the time per MB of the parses that follow it. Its time also
    # sets how many parses make one repetition's figure for a small document.
    parses = {}
    for name in names:
        for c in keep:
            t0 = time.perf_counter()
            c.parse_bytes(data[name])
            took = time.perf_counter() - t0
            parses[name, c.name] = max(1, min(50, int(0.05 / max(took, 1e-6))))
    # The sizes are compared with each other, so they are measured in turn
    # within every repetition: a change of the machine's pace then falls on
    # every size alike instead of on whichever was being measured. A
    # repetition's figure for a size is its best of enough parses to take
    # about 50 ms.
    samples = {name: {c.name: [] for c in keep} for name in names}
    for rep in range(max(ctx.run.reps, 7)):
        for name in names[rep % len(names):] + names[:rep % len(names)]:
            for c in keep[rep % len(keep):] + keep[:rep % len(keep)]:
                best = math.inf
                for _ in range(parses[name, c.name]):
                    gc.disable()
                    t0 = time.perf_counter()
                    tree = c.parse_bytes(data[name])
                    best = min(best, time.perf_counter() - t0)
                    gc.enable()
                    del tree
                samples[name][c.name].append(best)
    for name in names:
        size = len(data[name])
        row = timing_row("scaling", "parse(bytes) scaling", name, size,
                         samples[name])
        row["ms_per_mb"] = {n: t * 1e3 / (size / MB)
                            for n, t in row["median"].items()}
        ctx.run.add(row)
    del data


# What each input form of a document is measured as: its bytes from the UTF-8
# original (None when the form is the original itself) and, for Morvaxel,
# whether references are decoded. Every contender parses each form's bytes
# with parse(bytes); only Morvaxel has a raw mode, so lxml's "decoded" figure
# is its ordinary parse.
INPUT_FORMS = {
    "UTF-8": (None, False),
    "decoded": (None, True),
    "UTF-16": (lambda text: text.encode("utf-16"), False),
    "Latin-1": (lambda text: ('<?xml version="1.0" encoding="ISO-8859-1"?>\n'
                              + text).encode("latin-1", "xmlcharrefreplace"),
                False),
}


@section("input")
def section_input(ctx):
    """parse(bytes) of UTF-8, UTF-16 and Latin-1 twins and with references decoded."""
    for name in ctx.roles["main"]:
        if name.startswith("deep_"):
            continue  # the same characters as records, nested: nothing new
        data = ctx.data(name)
        text = data.decode()
        utf8 = None
        for form, (encode, decode) in INPUT_FORMS.items():
            form_data = data if encode is None else encode(text)

            def make(c, form_data=form_data, decode=decode):
                if c.parse_bytes is None:
                    return None
                if c.name == "morvaxel":
                    return (lambda: form_data,
                            lambda d: _morvaxel.parse(d, decode_references=decode))
                return (lambda: form_data, c.parse_bytes)

            row = ctx.run.measure("input", f"parse(bytes) {form}", name,
                                  len(form_data), make)
            if row is None:
                continue
            if utf8 is None:
                utf8 = row
            # Time over the same contender's UTF-8 parse of the same text.
            row["vs_utf8"] = {n: t / utf8["median"][n]
                              for n, t in row["median"].items()
                              if utf8["median"].get(n)}
            del form_data
        del text


# The parse figures again, in child processes whose glibc is tuned otherwise.
ALLOCATORS = {
    "glibc default": None,
    "hugetlb=1": "glibc.malloc.hugetlb=1",
    "mmap_max=0 (reuse)":
        "glibc.malloc.mmap_max=0:glibc.malloc.trim_threshold=4000000000",
}


@section("allocators")
def section_allocators(ctx):
    """parse(bytes) again under other glibc malloc settings, a process each."""
    args = ctx.args
    if args.parse_only:
        return
    names = [n for n in ctx.docs if n in ctx.roles["main"] + ctx.roles["small"]]
    for i, (label, tunables) in enumerate(ALLOCATORS.items()):
        env = dict(os.environ)
        env.pop("GLIBC_TUNABLES", None)
        if tunables:
            env["GLIBC_TUNABLES"] = tunables
        out = os.path.join(args.out, f"parse_{i}.json")
        cmd = [sys.executable, RUN_PY, "--parse-only", "--reps",
               str(args.reps), "--docs", ",".join(names), "--json", out,
               "--contenders", ",".join(c.name for c in ctx.run.contenders)]
        if args.quick:
            cmd.append("--quick")
        print(f"\n-- parse(bytes) with {label}"
              f"{' (GLIBC_TUNABLES=' + tunables + ')' if tunables else ''}",
              flush=True)
        subprocess.run(cmd, env=env, check=True)
        with open(out) as f:
            for row in json.load(f)["rows"]:
                # The child printed its rows already.
                ctx.run.rows.append(dict(row, section="allocators",
                                         config=label))


# Sections kept in modules of their own; importing them registers them.
import tables  # noqa: E402,F401  (read_xml, dask)
import threads  # noqa: E402,F401  (threads)
import pathological  # noqa: E402,F401  (pathological)
