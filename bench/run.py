"""Side-by-side benchmark of _morvaxel against lxml, ElementTree and pugixml.

    python bench/run.py            # full run: 50 MB documents, chart, JSON
    python bench/run.py --quick    # small documents, under a minute, no chart

Every measurement is taken in this one process, the contenders interleaved
within each repetition (the order rotates from one repetition to the next),
so that a noisy machine slows all of them alike. Each figure is the median
of at least five repetitions, reported with its spread (the half-range of
the samples around the median). Ratios are lxml's time divided by the
contender's: above 1 is faster than lxml. Peak memory is the only figure
taken elsewhere: in a fresh process per contender and document.

The documents come from bench/generate.py (deterministic, cached in
bench/out/data). Results go to bench/out/results.json; a full run also draws
bench/results.png.

What each operation does, per contender:

- parse(bytes), parse(str), parse_file: build the contender's tree. A new
  str object is made for every repetition (outside the timing), since a str
  caches its UTF-8 form once asked for it. pugixml parses from bytes with
  load_buffer (its C++ parser on a copy, default options); pygixml takes
  only str.
- traverse: a depth-first walk through each API's list of element children,
  reading every element's name, every attribute's name and value, and the
  text of every element without element children. (Only leaves: `text`
  means the whole subtree's text in _morvaxel and the text before the first
  child in lxml and ElementTree, so for inner elements the work differs.)
- xpath: the query set below, from the root element; result counts are
  compared across contenders and a mismatch is reported. ElementTree runs
  the queries its path language can express.
- to_xml: compact and pretty output of the whole document as one object
  (lxml.etree.tostring, as bytes).
- validate: a well-formedness check; lxml and expat parse the text.
"""

from __future__ import annotations

import argparse
import gc
import json
import os
import platform
import resource
import statistics
import subprocess
import sys
import time
import xml.etree.ElementTree as ET
import xml.parsers.expat

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import generate  # noqa: E402

try:
    import _morvaxel
except ImportError:  # a developer build: MORVAXEL_BUILD_DIR or build-bench
    for cand in (os.environ.get("MORVAXEL_BUILD_DIR"),
                 os.path.join(HERE, "..", "build-bench"),
                 os.path.join(HERE, "..", "build", "release")):
        if cand and os.path.isdir(cand):
            sys.path.insert(0, os.path.abspath(cand))
    import _morvaxel

try:
    from lxml import etree as LE
except ImportError:
    LE = None
try:
    from pugixml import pugi
except ImportError:
    pugi = None
try:
    import pygixml
except ImportError:
    pygixml = None

MB = 1 << 20

QUERIES = [
    "//item",
    "//item[@id='12345']",
    "//item[price > 50]/name",
    "//item[last()]",
    "//name/..",
    "//item[qty=0]",
    "/catalog/item[position() < 100]",
    "//item[contains(desc,'lorem')]",
    "descendant::price[. > 90]",
    "//item/following-sibling::item[1]",
]
# lxml takes minutes on these over 50 MB (its node-set merging is worse than
# quadratic), so every contender runs them on the 1 MB and 5 MB documents
# instead, where the step from one size to the other shows how cost grows.
SLOW_QUERIES = {"//name/..", "//item/following-sibling::item[1]"}
# The queries ElementTree's path language can express, in its spelling.
# Its [last()] looks up each candidate's siblings again (quadratic: hours on
# 50 MB), so it is left out.
ET_QUERIES = {
    "//item": ".//item",
    "//item[@id='12345']": ".//item[@id='12345']",
    "//name/..": ".//name/..",
    "//item[qty=0]": ".//item[qty='0']",
}


# --------------------------------------------------------------------------
# Contenders: each wraps one library behind the same few operations. A
# missing operation is None and shows as a blank in the table.


class Morvaxel:
    name = "morvaxel"

    parse_bytes = staticmethod(_morvaxel.parse)
    parse_str = staticmethod(_morvaxel.parse)
    parse_file = staticmethod(_morvaxel.parse_file)

    @staticmethod
    def traverse(doc):
        count = 0
        stack = [doc.root]
        pop, push = stack.pop, stack.extend
        while stack:
            e = pop()
            count += 1
            e.name
            for k, v in e.attrs.items():
                pass
            kids = e.children
            if kids:
                push(kids)
            else:
                e.text
        return count

    @staticmethod
    def xpath(doc, query):
        return len(doc.xpath(query))

    to_xml_modes = (False, True)

    @staticmethod
    def to_xml(doc, pretty):
        return doc.to_xml(pretty)

    validate = staticmethod(_morvaxel.validate)

    @staticmethod
    def available():
        return True, ""

    @staticmethod
    def has_xpath():
        return hasattr(_morvaxel.Document, "xpath")


class Lxml:
    name = "lxml"

    @staticmethod
    def parse_bytes(data):
        return LE.fromstring(data)

    parse_str = parse_bytes

    @staticmethod
    def parse_file(path):
        return LE.parse(path).getroot()

    @staticmethod
    def traverse(root):
        count = 0
        stack = [root]
        pop, push = stack.pop, stack.extend
        while stack:
            e = pop()
            count += 1
            e.tag
            for k, v in e.items():
                pass
            kids = list(e)
            if kids:
                push(kids)
            else:
                e.text
        return count

    @staticmethod
    def xpath(root, query):
        return len(root.xpath(query))

    to_xml_modes = (False, True)

    @staticmethod
    def to_xml(root, pretty):
        return LE.tostring(root, pretty_print=pretty)

    @staticmethod
    def validate(data):
        LE.fromstring(data)

    @staticmethod
    def available():
        return LE is not None, "lxml is not installed"


class ElementTree:
    name = "etree"

    parse_bytes = staticmethod(ET.fromstring)
    parse_str = staticmethod(ET.fromstring)

    @staticmethod
    def parse_file(path):
        return ET.parse(path).getroot()

    @staticmethod
    def traverse(root):
        count = 0
        stack = [root]
        pop, push = stack.pop, stack.extend
        while stack:
            e = pop()
            count += 1
            e.tag
            for k, v in e.items():
                pass
            kids = list(e)
            if kids:
                push(kids)
            else:
                e.text
        return count

    @staticmethod
    def xpath(root, query):
        path = ET_QUERIES.get(query)
        return None if path is None else len(root.findall(path))

    to_xml_modes = (False,)  # indenting means ET.indent, which edits the tree

    @staticmethod
    def to_xml(root, pretty):
        return ET.tostring(root)

    @staticmethod
    def validate(data):
        p = xml.parsers.expat.ParserCreate()
        p.Parse(data, True)

    @staticmethod
    def available():
        return True, ""


class Pugixml:
    name = "pugixml"

    @staticmethod
    def parse_bytes(data):
        doc = pugi.XMLDocument()
        doc.load_buffer(data, len(data))
        return doc

    @staticmethod
    def parse_str(text):
        doc = pugi.XMLDocument()
        doc.load_string(text)
        return doc

    @staticmethod
    def parse_file(path):
        doc = pugi.XMLDocument()
        doc.load_file(path)
        return doc

    @staticmethod
    def traverse(doc):
        element = pugi.NODE_ELEMENT
        count = 0
        stack = [doc.document_element()]
        pop, push = stack.pop, stack.extend
        while stack:
            e = pop()
            count += 1
            e.name()
            for a in e.attributes():
                a.name(), a.value()
            kids = [c for c in e.children() if c.type() == element]
            if kids:
                push(kids)
            else:
                e.child_value()
        return count

    @staticmethod
    def xpath(doc, query):
        return doc.document_element().select_nodes(query).size()

    to_xml_modes = (False, True)

    @staticmethod
    def to_xml(doc, pretty):
        writer = pugi.StringWriter()
        flags = pugi.FORMAT_INDENT if pretty else pugi.FORMAT_RAW
        doc.print(writer, indent="  ", flags=flags)
        return writer.getvalue()

    validate = None

    @staticmethod
    def available():
        return pugi is not None, "pip install pugixml failed or was not run"


class Pygixml:
    name = "pygixml"

    parse_bytes = None

    @staticmethod
    def parse_str(text):
        return pygixml.parse_string(text)

    @staticmethod
    def parse_file(path):
        return pygixml.parse_file(path)

    @staticmethod
    def traverse(doc):
        count = 0
        stack = [doc.first_child()]
        pop, push = stack.pop, stack.extend
        while stack:
            e = pop()
            count += 1
            e.name
            a = e.first_attribute()
            while a.name is not None:  # a null attribute ends the chain
                a.value
                a = a.next_attribute
            kids = list(e.children())  # elements only
            if kids:
                push(kids)
            else:
                e.child_value()
        return count

    @staticmethod
    def xpath(doc, query):
        return len(doc.first_child().select_nodes(query))

    to_xml_modes = (True,)  # to_string always indents

    @staticmethod
    def to_xml(doc, pretty):
        return doc.to_string(2)

    validate = None

    @staticmethod
    def available():
        return pygixml is not None, "pip install pygixml failed or was not run"


ALL = [Morvaxel, Lxml, ElementTree, Pugixml, Pygixml]
BY_NAME = {c.name: c for c in ALL}


# --------------------------------------------------------------------------
# Timing


class Runner:
    def __init__(self, reps: int, contenders: list, verbose: bool):
        self.reps = reps
        self.max_reps = max(reps, 25)
        self.contenders = contenders
        self.verbose = verbose
        self.rows: list[dict] = []

    def measure(self, section, op, doc, size, make_calls):
        """make_calls(contender) -> (setup, call) or None. setup() runs
        outside the timing before each repetition and returns the argument
        for call(); call's result is dropped outside the timing too."""
        calls = {}
        for c in self.contenders:
            made = make_calls(c)
            if made is not None:
                calls[c.name] = made
        if not calls:
            return None
        samples = {name: [] for name in calls}
        results = {}
        names = list(calls)
        reps = self.reps
        rep = 0
        while rep < reps:
            shift = rep % len(names)
            for name in names[shift:] + names[:shift]:
                setup, call = calls[name]
                arg = setup()
                gc.collect(2 if rep == 0 else 0)
                gc.disable()
                t0 = time.perf_counter()
                result = call(arg)
                t1 = time.perf_counter()
                gc.enable()
                samples[name].append(t1 - t0)
                if rep == 0 and isinstance(result, int):
                    results[name] = result  # counts; trees are not kept
                del result, arg
            if rep == 0:
                # Quick operations get more repetitions (up to about a
                # second in all), which steadies their medians.
                lap = sum(s[0] for s in samples.values())
                reps = max(self.reps, min(self.max_reps, int(1.0 / max(lap, 1e-9))))
            rep += 1
        row = {"section": section, "op": op, "doc": doc, "bytes": size,
               "samples": samples, "results": results}
        row["median"] = {n: statistics.median(s) for n, s in samples.items()}
        row["spread"] = {n: (max(s) - min(s)) / 2 / statistics.median(s)
                         for n, s in samples.items()}
        self.rows.append(row)
        if self.verbose:
            print(format_row(row), flush=True)
        return row


def ratio_to_lxml(row, name):
    m = row["median"]
    if "lxml" not in m or name not in m or m[name] == 0:
        return None
    return m["lxml"] / m[name]


def format_row(row, names=None):
    names = names or [c.name for c in ALL]
    cells = []
    for n in names:
        if n not in row["median"]:
            cells.append(f"{'':>22}")
            continue
        ms = row["median"][n] * 1e3
        r = ratio_to_lxml(row, n)
        ratio = f"{r:6.2f}x" if r is not None and n != "lxml" else "       "
        cells.append(f"{ms:9.2f} ±{row['spread'][n] * 100:3.0f}%{ratio}")
    label = f"{row['op']:<28} {row['doc']:<14}"
    return label + " ".join(cells)


def header(names):
    return f"{'operation':<28} {'document':<14}" + " ".join(
        f"{n + ' ms (xlxml)':>22}" for n in names)


# --------------------------------------------------------------------------
# Sections


def load(path):
    with open(path, "rb") as f:
        return f.read()


def section_parse(run, docs, names, bytes_only=False):
    for name in names:
        path, data = docs[name]
        size = len(data)
        run.measure("parse", "parse(bytes)", name, size,
                    lambda c: None if c.parse_bytes is None else
                    (lambda: data, c.parse_bytes))
        if bytes_only:
            continue
        text = data.decode()
        # A fresh str per repetition: str caches its UTF-8 form.
        run.measure("parse", "parse(str)", name, size,
                    lambda c: None if c.parse_str is None else
                    (lambda: (text + " ")[:-1], c.parse_str))
        run.measure("parse", "parse_file", name, size,
                    lambda c: None if c.parse_file is None else
                    (lambda: path, c.parse_file))
        del text


def parsed(c, data):
    if c.parse_bytes is not None:
        return c.parse_bytes(data)
    return c.parse_str(data.decode())


def section_traverse(run, docs, names):
    for name in names:
        path, data = docs[name]
        trees = {c.name: parsed(c, data) for c in run.contenders
                 if c.traverse is not None}
        row = run.measure("traverse", "traverse", name, len(data),
                          lambda c: None if c.name not in trees else
                          (lambda: trees[c.name], c.traverse))
        counts = set(row["results"].values()) if row else set()
        if len(counts) > 1:
            print(f"  note: element counts differ on {name}: {row['results']}")
        if row:
            row["elements"] = row["results"].get("morvaxel")
        del trees


def section_xpath(run, docs, names, slow_names):
    if not Morvaxel.has_xpath():
        print("xpath: skipped, this build of _morvaxel has no Document.xpath")
        return
    for name in names + slow_names:
        path, data = docs[name]
        trees = {c.name: parsed(c, data) for c in run.contenders
                 if c.xpath is not None}
        for q in QUERIES:
            if (q in SLOW_QUERIES) != (name in slow_names):
                continue

            def make(c, q=q):
                if c.name not in trees:
                    return None
                if c is ElementTree and q not in ET_QUERIES:
                    return None
                return (lambda: trees[c.name], lambda t: c.xpath(t, q))

            row = run.measure("xpath", q, name, len(data), make)
            if row is None:
                continue
            counts = set(row["results"].values())
            row["count"] = row["results"].get("morvaxel")
            if len(counts) > 1:
                row["count_mismatch"] = True
                print(f"  note: result counts differ for {q} on {name}: "
                      f"{row['results']}")
        del trees


def section_to_xml(run, docs, names):
    for name in names:
        path, data = docs[name]
        trees = {c.name: parsed(c, data) for c in run.contenders
                 if c.to_xml is not None}
        for pretty in (False, True):
            def make(c, pretty=pretty):
                if c.name not in trees:
                    return None
                if pretty not in c.to_xml_modes:
                    return None
                return (lambda: trees[c.name], lambda t: c.to_xml(t, pretty))

            run.measure("to_xml", "to_xml pretty" if pretty else
                        "to_xml compact", name, len(data), make)
        del trees


def section_validate(run, docs, names):
    for name in names:
        path, data = docs[name]
        run.measure("validate", "validate", name, len(data),
                    lambda c: None if c.validate is None else
                    (lambda: data, c.validate))


def section_scaling(run, paths):
    """_morvaxel's parse(bytes) time per MB as the document grows."""
    for name, path in paths:
        data = load(path)
        keep = [c for c in run.contenders if c.name in ("morvaxel", "pugixml")]
        saved, run.contenders = run.contenders, keep
        row = run.measure("scaling", "parse(bytes) scaling", name, len(data),
                          lambda c: (lambda: data, c.parse_bytes))
        run.contenders = saved
        if row:
            row["ms_per_mb"] = {n: t * 1e3 / (len(data) / MB)
                                for n, t in row["median"].items()}
        del data


# --------------------------------------------------------------------------
# Peak memory, one fresh process per contender and document.


def rss_kib(field):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def memory_child(contender, path):
    """Prints {"before", "peak", "after"} in KiB: the resident set before
    parsing, its peak while parsing and with the tree alive after."""
    c = BY_NAME[contender]
    data = load(path)
    gc.collect()
    try:  # reset the peak counter so it starts from here
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")
        peak_field = "VmHWM"
    except OSError:
        peak_field = None
    before = rss_kib("VmRSS")
    tree = parsed(c, data)
    if peak_field:
        peak = rss_kib(peak_field)
    else:
        peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    after = rss_kib("VmRSS")
    print(json.dumps({"before": before, "peak": peak, "after": after}))
    del tree


def section_memory(rows, docs, names, contenders, env=None):
    for name in names:
        path, data = docs[name]
        row = {"section": "memory", "op": "peak memory", "doc": name,
               "bytes": len(data), "peak_mib": {}, "retained_mib": {}}
        for c in contenders:
            out = subprocess.run(
                [sys.executable, os.path.abspath(__file__), "--memory-child",
                 c.name, path], capture_output=True, text=True, env=env)
            if out.returncode != 0:
                print(f"  memory: {c.name} on {name} failed: "
                      f"{out.stderr.strip()[-200:]}")
                continue
            m = json.loads(out.stdout.strip().splitlines()[-1])
            row["peak_mib"][c.name] = (m["peak"] - m["before"]) / 1024
            row["retained_mib"][c.name] = (m["after"] - m["before"]) / 1024
        rows.append(row)
        cells = []
        for c in contenders:
            p = row["peak_mib"].get(c.name)
            if p is None:
                continue
            lx = row["peak_mib"].get("lxml")
            rel = f" ({p / lx:.2f}x lxml)" if lx and c.name != "lxml" else ""
            cells.append(f"{c.name} {p:.0f} MiB{rel}")
        print(f"{'peak memory':<28} {name:<14}" + ", ".join(cells), flush=True)


# --------------------------------------------------------------------------
# Allocator settings: the parse figures again, in child processes whose glibc
# is tuned differently.

ALLOCATORS = {
    "glibc default": None,
    "hugetlb=1": "glibc.malloc.hugetlb=1",
    "mmap_max=0 (reuse)":
        "glibc.malloc.mmap_max=0:glibc.malloc.trim_threshold=4000000000",
}


def section_allocators(args, names):
    out = {}
    for label, tunables in ALLOCATORS.items():
        env = dict(os.environ)
        env.pop("GLIBC_TUNABLES", None)
        if tunables:
            env["GLIBC_TUNABLES"] = tunables
        cmd = [sys.executable, os.path.abspath(__file__), "--parse-only",
               "--reps", str(args.reps), "--docs", ",".join(names),
               "--json", os.path.join(args.out, f"parse_{len(out)}.json"),
               "--contenders", args.contenders]
        if args.quick:
            cmd.append("--quick")
        print(f"\n-- parse(bytes) with {label}"
              f"{' (GLIBC_TUNABLES=' + tunables + ')' if tunables else ''}",
              flush=True)
        subprocess.run(cmd, env=env, check=True)
        with open(cmd[cmd.index("--json") + 1]) as f:
            out[label] = json.load(f)["rows"]
    return out


# --------------------------------------------------------------------------
# Output


def plain(rows):
    keep = ("section", "op", "doc", "bytes", "median", "spread", "samples",
            "count", "count_mismatch", "elements", "ms_per_mb", "peak_mib",
            "retained_mib")
    return [{k: r[k] for k in keep if k in r} for r in rows]


def summary(rows):
    """The targets as ratios, for the closing table and the JSON file."""
    out = []
    for r in rows:
        if "median" not in r:
            continue
        for other in ("lxml", "etree", "pugixml", "pygixml"):
            if other in r["median"] and "morvaxel" in r["median"]:
                out.append({"section": r["section"], "op": r["op"],
                            "doc": r["doc"], "vs": other,
                            "speedup": r["median"][other] / r["median"]["morvaxel"]})
    return out


def chart(rows, path):
    """One panel per kind of operation: speed relative to lxml (log scale,
    higher is faster) for each contender, and peak memory relative to lxml
    (lower is smaller)."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    def speed_rows(sections):
        return [r for r in rows if r.get("section") in sections
                and "lxml" in r.get("median", {})]

    panels = [
        ("parse", speed_rows({"parse"}),
         lambda r: f"{r['op']}\n{r['doc']}"),
        ("XPath (result counts checked equal)", speed_rows({"xpath"}),
         lambda r: f"{r['op']}\n{r['doc']}"),
        ("traverse, to_xml, validate",
         speed_rows({"traverse", "to_xml", "validate"}),
         lambda r: f"{r['op']}\n{r['doc']}"),
        ("peak memory", [r for r in rows if r.get("section") == "memory"
                         and "lxml" in r.get("peak_mib", {})],
         lambda r: r["doc"]),
    ]
    panels = [p for p in panels if p[1]]
    if not panels:
        return
    names = [c.name for c in ALL if c.name != "lxml"]
    colors = dict(zip(names, ["#1f77b4", "#ff7f0e", "#2ca02c", "#d62728"]))
    fig, axes = plt.subplots(len(panels), 1,
                             figsize=(16, 4.2 * len(panels)), squeeze=False)
    for ax, (title, picks, label) in zip(axes[:, 0], panels):
        memory = title == "peak memory"
        width = 0.8 / len(names)
        for i, n in enumerate(names):
            xs, ys = [], []
            for j, r in enumerate(picks):
                if memory:
                    m = r["peak_mib"]
                    v = m[n] / m["lxml"] if n in m and m["lxml"] else None
                else:
                    v = ratio_to_lxml(r, n)
                if v is not None:
                    xs.append(j + (i - (len(names) - 1) / 2) * width)
                    ys.append(v)
            if xs:
                ax.bar(xs, ys, width, label=n, color=colors[n])
        ax.axhline(1, color="black", linewidth=0.8)
        ax.set_yscale("log")
        ax.set_ylabel("x lxml's memory (lower is smaller)" if memory else
                      "x lxml's speed (higher is faster)")
        ax.set_title(title, loc="left")
        ax.set_xticks(range(len(picks)))
        ax.set_xticklabels([label(r) for r in picks], fontsize=7,
                           rotation=90 if len(picks) > 8 else 0)
        ax.legend(fontsize=8)
    fig.suptitle("Morvaxel against lxml (= 1), ElementTree, pugixml and "
                 "pygixml: medians, side by side in one process")
    fig.tight_layout()
    fig.savefig(path, dpi=90)
    print(f"chart: {path}")


# --------------------------------------------------------------------------


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--quick", action="store_true",
                    help="small documents, a smoke test; no chart")
    ap.add_argument("--reps", type=int, default=5)
    ap.add_argument("--sections", default="parse,memory,traverse,xpath,"
                    "to_xml,validate,scaling,allocators")
    ap.add_argument("--contenders", default=",".join(c.name for c in ALL))
    ap.add_argument("--docs", help="comma-separated document names")
    ap.add_argument("--out", default=os.path.join(HERE, "out"))
    ap.add_argument("--json", help="default: OUT/results.json")
    ap.add_argument("--chart", help="PNG path (default for a full run: "
                    "bench/results.png)")
    ap.add_argument("--no-chart", action="store_true")
    ap.add_argument("--huge", action="store_true",
                    help="add a 500 MB records document to the scaling run")
    ap.add_argument("--parse-only", action="store_true", help=argparse.SUPPRESS)
    ap.add_argument("--memory-child", nargs=2, help=argparse.SUPPRESS)
    args = ap.parse_args(argv)

    if args.memory_child:
        memory_child(*args.memory_child)
        return 0
    if args.reps < 5 and not args.quick:
        ap.error("at least 5 repetitions")

    contenders = []
    for n in args.contenders.split(","):
        c = BY_NAME[n]
        ok, why = c.available()
        if ok:
            contenders.append(c)
        elif not args.parse_only:
            print(f"{c.name}: skipped ({why})")
    names_all = [c.name for c in contenders]

    roles = generate.roles(args.quick)
    data_dir = os.path.join(args.out, "data")
    paths = {n: generate.ensure(n, shape, size, data_dir)
             for n, (shape, size) in generate.plan(args.quick).items()}
    big, small = roles["main"], roles["small"]
    shapes = args.docs.split(",") if args.docs else big + small
    docs = {n: (paths[n], load(paths[n])) for n in shapes}
    records_big = big[0]
    slow = roles["slow_xpath"]
    for n in slow:
        if n not in docs:
            docs[n] = (paths[n], load(paths[n]))

    sections = set(args.sections.split(","))
    run = Runner(args.reps, contenders, verbose=True)
    if args.parse_only:
        sections = {"parse"}
    else:
        print(f"python {platform.python_version()}, {platform.machine()}, "
              f"{os.cpu_count()} cpus, load {os.getloadavg()[0]:.1f}; "
              f"GLIBC_TUNABLES={os.environ.get('GLIBC_TUNABLES', '')!r}")
        print(header(names_all))

    if "parse" in sections:
        section_parse(run, docs, shapes, bytes_only=args.parse_only)
    memory_rows = []
    if "memory" in sections:
        section_memory(memory_rows, docs, shapes, contenders)
    if "traverse" in sections:
        section_traverse(run, docs, shapes)
    if "xpath" in sections:
        section_xpath(run, docs, [records_big], slow)
    if "to_xml" in sections:
        section_to_xml(run, docs, shapes)
    if "validate" in sections:
        section_validate(run, docs, shapes)
    if "scaling" in sections:
        scale_paths = [(n, paths[n]) for n in roles["scaling"]]
        if args.huge:
            scale_paths.append(("records_500mb", generate.ensure_repeated(
                "records_500mb", paths["records_50mb"], 10, data_dir)))
        section_scaling(run, scale_paths)
    allocator_rows = {}
    if "allocators" in sections and not args.parse_only:
        allocator_rows = section_allocators(
            args, [n for n in shapes if n in big + small])

    rows = run.rows + memory_rows
    result = {
        "python": platform.python_version(),
        "machine": platform.machine(),
        "cpus": os.cpu_count(),
        "quick": args.quick,
        "reps": args.reps,
        "glibc_tunables": os.environ.get("GLIBC_TUNABLES", ""),
        "contenders": names_all,
        "skipped": [c.name for c in ALL if c not in contenders],
        "rows": plain(rows),
        "summary": summary(rows),
        "allocators": allocator_rows,
    }
    json_path = args.json or os.path.join(args.out, "results.json")
    os.makedirs(os.path.dirname(os.path.abspath(json_path)), exist_ok=True)
    with open(json_path, "w") as f:
        json.dump(result, f, indent=1)
    if not args.parse_only:
        print(f"\nresults: {json_path}")
    chart_path = args.chart or (None if args.quick or args.parse_only
                                else os.path.join(HERE, "results.png"))
    if chart_path and not args.no_chart:
        chart(rows, chart_path)
    return 0


if __name__ == "__main__":
    sys.exit(main())
