"""Turns benchmark results into tables: the live lines of a run, the README's
generated blocks, the chart, and a comparison with an earlier run.

    python bench/report.py --readme                 # rewrite the tables in
                                                    # README.md and bench/README.md
    python bench/report.py --compare OLD.json [NEW.json]
    python bench/report.py --compare OLD1.json,OLD2.json NEW1.json,NEW2.json

The tables in README.md and bench/README.md sit between `<!-- bench:NAME -->`
and `<!-- /bench:NAME -->` lines and are written from bench/results.json
(the last full run) by --readme: they are never edited by hand.

--compare shows Morvaxel in NEW (default bench/out/results.json) against
Morvaxel in OLD, row by row. A row is marked slower or faster when its time
moved by more than the tolerance (10%, or the two runs' deviations added
together when they are wider) both in milliseconds and, where both runs
measured lxml, relative to lxml in the same run, which cancels most of a
machine's change of pace between the two runs. On a shared machine, run
each build a few times in turn and give the runs of each as a list joined
by commas: each row then compares each build's least disturbed run.

This module reads JSON only; it imports neither _morvaxel nor a rival.
"""

from __future__ import annotations

import argparse
import json
import math
import os
import re
import statistics
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
RESULTS = os.path.join(HERE, "results.json")
ORDER = ["morvaxel", "lxml", "etree", "pugixml", "pygixml"]


# --------------------------------------------------------------------------
# Results files


def load_results(path):
    """A results file, in the current layout whatever run wrote it; several
    paths joined by commas are several runs of one build, merged."""
    path = os.fspath(path)
    if "," in path:
        return merge([load_results(p) for p in path.split(",") if p])
    with open(path) as f:
        result = json.load(f)
    # Older runs kept the allocator rows apart, by setting.
    for label, rows in result.pop("allocators", {}).items():
        for row in rows:
            result["rows"].append(dict(row, section="allocators", config=label))
    return result


def merge(results):
    """One result from several runs of the same build: each contender's
    figures in each row come from the run where they were lowest (time or
    peak memory), with that run's samples. Other load on a shared machine
    only ever slows a run down, so the lowest is the least disturbed; run
    the two builds of a comparison in turn (old, new, old, new...) so that
    both get the same chances."""
    merged = dict(results[0], rows=[])
    index = {}
    for result in results:
        for row in result["rows"]:
            key = row_key(row)
            if key not in index:
                index[key] = dict(row)
                merged["rows"].append(index[key])
                continue
            into = index[key]
            field = "peak_mib" if "peak_mib" in row else "median"
            for name, value in row.get(field, {}).items():
                have = into.get(field, {}).get(name)
                if have is not None and have <= value:
                    continue
                for part in (field, "spread", "samples"):
                    if name in row.get(part, {}):
                        into[part] = dict(into.get(part, {}), **{name: row[part][name]})
    return merged


def plain(rows):
    """The rows as they go into the JSON file (without contender results
    other than counts, which the row already holds)."""
    keep = ("section", "config", "op", "doc", "bytes", "median", "spread",
            "samples", "count", "count_mismatch", "elements", "ms_per_mb",
            "peak_mib", "retained_mib", "vs_utf8", "threads", "kind",
            "scaling", "reference_scaling")
    return [{k: r[k] for k in keep if k in r} for r in rows]


def summary(rows):
    """Morvaxel's speed-up over each rival, row by row."""
    out = []
    for r in rows:
        if "median" not in r or "morvaxel" not in r["median"]:
            continue
        for other in ORDER[1:]:
            if other in r["median"]:
                out.append({"section": r["section"], "op": r["op"],
                            "doc": r["doc"], "vs": other,
                            "speedup": r["median"][other] / r["median"]["morvaxel"]})
    return out


def ratio(row, name, vs="lxml"):
    """`vs`'s time over `name`'s: above 1 means `name` is faster."""
    m = row.get("median", {})
    if vs not in m or name not in m or m[name] == 0:
        return None
    return m[vs] / m[name]


def best_ratio(row, name, vs="lxml"):
    """As ratio, from each column's best sample: the batches the thread
    table reads its speed-ups from, so that its "over lxml" at N threads
    over that at one is exactly Morvaxel's speed-up over lxml's."""
    s = row.get("samples", {})
    if vs not in s or name not in s or not s[name] or not s[vs]:
        return None
    return min(s[vs]) / min(s[name])


def memory_ratio(row, name, vs="lxml"):
    m = row.get("peak_mib", {})
    if vs not in m or name not in m or not m[vs]:
        return None
    return m[name] / m[vs]


# --------------------------------------------------------------------------
# Live output of a run


def header(names):
    return f"{'operation':<28} {'document':<14}" + " ".join(
        f"{n + ' ms (xlxml)':>22}" for n in names)


def format_row(row, names):
    label = f"{row['op']:<28} {row['doc']:<14}"
    if "peak_mib" in row:
        cells = []
        for n in names:
            p = row["peak_mib"].get(n)
            if p is None:
                continue
            r = memory_ratio(row, n)
            rel = f" ({r:.2f}x lxml)" if r is not None and n != "lxml" else ""
            cells.append(f"{n} {p:.0f} MiB{rel}")
        return label + ", ".join(cells)
    cells = []
    for n in names:
        if n not in row["median"]:
            cells.append(f"{'':>22}")
            continue
        ms = row["median"][n] * 1e3
        r = ratio(row, n)
        rel = f"{r:6.2f}x" if r is not None and n != "lxml" else "       "
        cells.append(f"{ms:9.2f} ±{row['spread'][n] * 100:3.0f}%{rel}")
    return label + " ".join(cells)


# --------------------------------------------------------------------------
# The chart (matplotlib, imported only here)


def chart(rows, path):
    """One panel per kind of operation: speed relative to lxml (log scale,
    higher is faster) for each contender, peak memory relative to lxml
    (lower is smaller), and the thread pool's throughput with N threads
    relative to one thread, for Morvaxel and for lxml."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    def speed_rows(sections):
        return [r for r in rows if r.get("section") in sections
                and "lxml" in r.get("median", {})]

    panels = [
        ("parse (and input forms: encodings, references decoded)",
         speed_rows({"parse", "input"}),
         lambda r: f"{r['op']}\n{r['doc']}"),
        ("XPath (result counts checked equal)", speed_rows({"xpath"}),
         lambda r: f"{r['op']}\n{r['doc']}"),
        ("thread pool: throughput of N threads over one thread's",
         [r for r in rows if r.get("section") == "threads"
          and r.get("threads", 1) > 1 and r.get("scaling")
          and not r.get("config")],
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
    names = [n for n in ORDER if n != "lxml"]
    colors = dict(zip(names, ["#1f77b4", "#ff7f0e", "#2ca02c", "#d62728"]))
    fig, axes = plt.subplots(len(panels), 1,
                             figsize=(16, 4.2 * len(panels)), squeeze=False)
    colors["lxml"] = "#7f7f7f"
    for ax, (title, picks, label) in zip(axes[:, 0], panels):
        memory = title == "peak memory"
        scaling = title.startswith("thread pool")
        shown = ["morvaxel", "lxml"] if scaling else names
        width = 0.8 / len(shown)
        for i, n in enumerate(shown):
            xs, ys = [], []
            for j, r in enumerate(picks):
                if memory:
                    m = r["peak_mib"]
                    v = m[n] / m["lxml"] if n in m and m["lxml"] else None
                elif scaling:
                    v = r["scaling"].get(n)
                else:
                    v = ratio(r, n)
                if v is not None:
                    xs.append(j + (i - (len(shown) - 1) / 2) * width)
                    ys.append(v)
            if xs:
                ax.bar(xs, ys, width, label=n, color=colors[n])
        ax.axhline(1, color="black", linewidth=0.8)
        ax.set_yscale("log")
        ax.set_ylabel("x lxml's memory (lower is smaller)" if memory else
                      "x one thread's throughput" if scaling else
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
# Comparison with an earlier run


def row_key(row):
    return (row["section"], row.get("config", ""), row["op"], row["doc"])


def noise(row, name):
    """How far `name`'s samples in `row` stray from their median: the median
    absolute deviation over the median (the spread when no samples were
    kept). One slow sample on a busy machine hardly moves it."""
    samples = row.get("samples", {}).get(name)
    if not samples:
        return row.get("spread", {}).get(name, 0.0)
    mid = statistics.median(samples)
    return statistics.median(abs(x - mid) for x in samples) / mid if mid else 0.0


def compare_rows(old, new, name="morvaxel", tolerance=0.10):
    """`name` in each row of `new` that `old` has too: the figure then and
    now (ms or MiB), now/then, the same divided by lxml's now/then where both
    runs have lxml, and the mark ("slower", "faster" or "")."""
    before = {row_key(r): r for r in old["rows"]}
    out = []
    for r in new["rows"]:
        o = before.get(row_key(r))
        if o is None:
            continue
        field, scale = ("peak_mib", 1) if "peak_mib" in r else ("median", 1e3)
        then, now = o.get(field, {}).get(name), r.get(field, {}).get(name)
        if not then or not now:
            continue
        change = now / then
        rel = None
        l_then, l_now = o[field].get("lxml"), r[field].get("lxml")
        if l_then and l_now and name != "lxml":
            rel = change / (l_now / l_then)
        tol = tolerance
        if field == "median":
            tol = max(tolerance, noise(o, name) + noise(r, name))
        moved = [change] + ([rel] if rel is not None else [])
        mark = ("slower" if all(c > 1 + tol for c in moved) else
                "faster" if all(c < 1 - tol for c in moved) else "")
        out.append({"key": row_key(r), "unit": "MiB" if field == "peak_mib" else "ms",
                    "then": then * scale, "now": now * scale, "change": change,
                    "vs_lxml": rel, "mark": mark})
    return out


def compare(old, new, name="morvaxel", tolerance=0.10, color=False):
    """Lines of a table of `name` in `new` against `name` in `old`, and the
    number of rows marked slower."""
    rows = compare_rows(old, new, name, tolerance)
    lines = [f"{name}: this run against the baseline (now/then below 1 is "
             f"faster; 'vs lxml' divides out lxml's own change)",
             f"{'operation':<34} {'document':<14} {'then':>11} {'now':>11} "
             f"{'now/then':>9} {'vs lxml':>8}"]
    for c in rows:
        section, config, op, doc = c["key"]
        label = f"{op} [{config}]" if config else op
        rel = "" if c["vs_lxml"] is None else f"{c['vs_lxml']:7.2f}x"
        line = (f"{label[:34]:<34} {doc:<14} {c['then']:8.2f}{c['unit']:<3} "
                f"{c['now']:8.2f}{c['unit']:<3} {c['change']:8.2f}x {rel:>8}  "
                f"{c['mark'].upper() if c['mark'] == 'slower' else c['mark']}")
        if color and c["mark"]:
            line = ("\033[1;31m" if c["mark"] == "slower" else "\033[32m") + line + "\033[0m"
        lines.append(line)
    slower = sum(c["mark"] == "slower" for c in rows)
    faster = sum(c["mark"] == "faster" for c in rows)
    if rows:
        gm = math.exp(sum(math.log(c["change"]) for c in rows) / len(rows))
        lines.append(f"{len(rows)} rows compared: {slower} slower, {faster} "
                     f"faster beyond max({tolerance:.0%}, the two runs' "
                     f"deviations); geometric mean of now/then {gm:.3f}")
    else:
        lines.append("no rows in common with the baseline")
    return lines, slower


# --------------------------------------------------------------------------
# Generated tables for README.md and bench/README.md


def fmt(r):
    if r is None:
        return ""
    if r >= 100:
        return f"{r:.0f}x"
    if r >= 1:
        return f"{r:.1f}x"
    return f"{r:.2f}x"


def doc_label(name, main_docs):
    """records_50mb -> records (a main document: its shape), records_1mb ->
    1 MB (a size of records)."""
    shape, _, size = name.rpartition("_")
    if name in main_docs:
        return shape
    m = re.fullmatch(r"(\d+)(kb|mb)", size)
    return f"{m.group(1)} {m.group(2).upper()}" if m else name


def _docs(rows, section):
    out = []
    for r in rows:
        if r["section"] == section and r["doc"] not in out:
            out.append(r["doc"])
    return out


def _find(rows, section, op, doc, config=""):
    for r in rows:
        if (r["section"], r.get("config", ""), r["op"], r["doc"]) == (
                section, config, op, doc):
            return r
    return None


def _table(head, body):
    if not body:
        return ["Not measured in this run."]
    lines = ["| " + " | ".join(head) + " |",
             "|" + "---|" * len(head)]
    lines += ["| " + " | ".join(cells) + " |" for cells in body]
    return lines


def main_docs(result):
    """The one document per shape, the first parse rows' largest size."""
    sizes = {}
    for r in result["rows"]:
        if r["section"] == "parse":
            sizes.setdefault(r["doc"].rpartition("_")[2], []).append(r["doc"])
    biggest = max(sizes, key=lambda s: len(sizes[s])) if sizes else ""
    return set(sizes.get(biggest, []))


def table_summary(result, vs="lxml"):
    rows = result["rows"]
    docs = _docs(rows, "parse")
    mains = main_docs(result)
    head = ["operation"] + [doc_label(d, mains) for d in docs]

    def speed(section, ops, label):
        cells = []
        for d in docs:
            parts = [fmt(ratio(r, "morvaxel", vs))
                     if (r := _find(rows, section, op, d)) else "" for op in ops]
            cells.append(" / ".join(parts) if any(parts) else "")
        return [label] + cells if any(cells) else None

    body = [
        speed("parse", ["parse(bytes)"], "parse(bytes)"),
        speed("parse", ["parse(str)"], "parse(str)"),
        speed("parse", ["parse_file"], "parse_file"),
        speed("traverse", ["traverse"], "traversal through `children`"),
        speed("to_xml", ["to_xml compact", "to_xml pretty"],
              "to_xml compact / pretty"),
        speed("validate", ["validate"],
              "validate (vs a parse)" if vs != "pugixml" else "validate"),
    ]
    mem = [fmt(memory_ratio(r, "morvaxel", vs))
           if (r := _find(rows, "memory", "peak memory", d)) else ""
           for d in docs]
    if any(mem):
        body.append(["peak memory (lower is better)"] + mem)
    return _table(head, [b for b in body if b])


def table_xpath(result):
    rows = [r for r in result["rows"] if r["section"] == "xpath"]
    mains = main_docs(result)
    rivals = [v for v in ORDER[1:] if any(v in r["median"] for r in rows)]
    names = {"lxml": "over lxml", "etree": "over ElementTree",
             "pugixml": "over pugixml", "pygixml": "over pygixml"}
    body, logs = [], []
    for op in dict.fromkeys(r["op"] for r in rows):
        mine = [r for r in rows if r["op"] == op]
        label = f"`{op}`"
        if len(mine) > 1 or mine[0]["doc"] not in mains:
            label += " (" + " / ".join(doc_label(r["doc"], mains)
                                       for r in mine) + ")"
        cells = []
        for v in rivals:
            rs = [ratio(r, "morvaxel", v) for r in mine]
            cells.append(" / ".join(fmt(x) for x in rs)
                         if any(x is not None for x in rs) else "")
        logs += [math.log(x) for r in mine
                 if (x := ratio(r, "morvaxel", "lxml")) is not None]
        body.append([label] + cells)
    lines = _table(["query"] + [names[v] for v in rivals], body)
    if logs:
        lines += ["", f"Geometric mean over lxml: "
                  f"{math.exp(sum(logs) / len(logs)):.1f}x "
                  f"({len(logs)} query and document pairs)."]
    return lines


def table_scaling(result):
    rows = [r for r in result["rows"] if r["section"] == "scaling"]
    names = [n for n in ORDER if any(n in r.get("ms_per_mb", {}) for r in rows)]
    body = [[f"{r['bytes'] / (1 << 20):.0f} MB" if r["bytes"] >= 1 << 20
             else f"{r['bytes'] / 1000:.0f} KB"]
            + [f"{r['ms_per_mb'][n]:.2f}" if n in r["ms_per_mb"] else ""
               for n in names] for r in rows]
    return _table(["records document"] + [f"{n} ms per MB" for n in names],
                  body)


def table_allocators(result):
    rows = [r for r in result["rows"] if r["section"] == "allocators"]
    docs = _docs(rows, "allocators")
    mains = main_docs(result)
    body = []
    for config in dict.fromkeys(r["config"] for r in rows):
        body.append([config] + [
            fmt(ratio(r, "morvaxel")) if (r := _find(
                rows, "allocators", "parse(bytes)", d, config)) else ""
            for d in docs])
    return _table(["glibc setting"] + [doc_label(d, mains) for d in docs],
                  body)


def table_input(result):
    rows = [r for r in result["rows"] if r["section"] == "input"]
    mains = set(_docs(rows, "input"))  # one per shape: name them by it

    def cost(r, n):
        v = r.get("vs_utf8", {}).get(n)
        return "" if v is None else f"{v:.2f}x"

    body = [[r["op"].removeprefix("parse(bytes) "), doc_label(r["doc"], mains),
             cost(r, "morvaxel"), cost(r, "lxml"), fmt(ratio(r, "morvaxel"))]
            for r in rows]
    return _table(["input", "document", "Morvaxel time / its UTF-8 time",
                   "lxml time / its UTF-8 time", "Morvaxel over lxml"], body)


# The thread pool's operations (row kinds) and their names in the table.
THREAD_OPERATIONS = {
    "parse": "parse",
    "query": "query, one tree shared",
    "query-own": "query, separate trees",
}


# The config label of the thread rows measured with the process held to
# two CPUs.
TWO_CPUS = "2 CPUs"


def table_threads(result, config=""):
    """The thread section's rows taken under `config` ("" for the machine
    as it is, TWO_CPUS for the process held to two of them)."""
    rows = [r for r in result["rows"] if r["section"] == "threads"
            and r.get("config", "") == config]
    counts = sorted({r["threads"] for r in rows})
    # Results from before the reference was measured have no such column.
    reference = any("reference_scaling" in r for r in rows)
    body = []
    logs = {n: [] for n in counts}  # log of over-lxml, rows with every count
    for kind, label in THREAD_OPERATIONS.items():
        for doc in _docs(rows, "threads"):
            by_count = {r["threads"]: r for r in rows
                        if r["kind"] == kind and r["doc"] == doc}
            if not by_count:
                continue
            over = {n: best_ratio(by_count[n], "morvaxel")
                    for n in counts if n in by_count}
            if len(over) == len(counts) and None not in over.values():
                for n, x in over.items():
                    logs[n].append(math.log(x))
            shape = doc.partition("_")[0]
            cells = [label, f"{shape}, {doc_label(doc, set())}"]
            for n in counts[1:]:
                r = by_count.get(n, {})
                cells += [f"{v:.2f}x" if (v := r.get("scaling", {}).get(c))
                          else "" for c in ("morvaxel", "lxml")]
            cells += [fmt(over[n]) if n in over else "" for n in counts]
            if reference:
                cells += [f"{v:.2f}x" if (v := by_count.get(n, {}).get(
                    "reference_scaling")) else "" for n in counts[1:]]
            body.append(cells)
    head = ["operation", "documents"]
    for n in counts[1:]:
        head += [f"Morvaxel, {n} threads / 1", f"lxml, {n} threads / 1"]
    head += [f"over lxml, {n} thread{'s' * (n > 1)}" for n in counts]
    if reference:
        head += [f"lock-free reference, {n} threads / 1" for n in counts[1:]]
    lines = _table(head, body)
    if counts and logs[counts[0]]:
        # One figure per pool size for the whole table: whether Morvaxel's
        # lead over lxml holds as threads are added, row noise averaged out.
        means = ", ".join(
            f"{n} thread{'s' * (n > 1)} "
            f"{math.exp(sum(logs[n]) / len(logs[n])):.1f}x" for n in counts)
        lines += ["", f"Geometric mean over lxml: {means} "
                  f"({len(logs[counts[0]])} rows)."]
    return lines


def table_run(result):
    when = result.get("date", "date not recorded")
    quick = ", a --quick run" if result.get("quick") else ""
    skipped = result.get("skipped") or []
    line = (f"One run{quick} ({when}): Python {result['python']} on "
            f"{result['cpus']} CPUs ({result['machine']}), medians of at least "
            f"{result['reps']} repetitions")
    line += f"; not installed: {', '.join(skipped)}." if skipped else "."
    if result.get("note"):
        line += f" {result['note']}"
    return [line]


TABLES = {
    "run": table_run,
    "summary": table_summary,
    "summary-pugixml": lambda r: table_summary(r, "pugixml"),
    "summary-etree": lambda r: table_summary(r, "etree"),
    "xpath": table_xpath,
    "scaling": table_scaling,
    "allocators": table_allocators,
    "input": table_input,
    "threads": table_threads,
    "threads-2cpus": lambda r: table_threads(r, TWO_CPUS),
}
MARKER = re.compile(r"^<!-- bench:([\w-]+) -->\n(.*?)^<!-- /bench:\1 -->$",
                    re.M | re.S)


def fill(text, result):
    """`text` with every marked block rewritten from `result`."""
    def one(m):
        name = m.group(1)
        if name not in TABLES:
            raise KeyError(f"unknown generated block: {name}")
        body = "\n".join(TABLES[name](result))
        return f"<!-- bench:{name} -->\n{body}\n<!-- /bench:{name} -->"
    return MARKER.sub(one, text)


READMES = [os.path.join(ROOT, "README.md"), os.path.join(HERE, "README.md")]


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--results", default=RESULTS,
                    help="results file for --readme (default: %(default)s)")
    ap.add_argument("--readme", action="store_true",
                    help="rewrite the generated tables of README.md and "
                    "bench/README.md")
    ap.add_argument("--compare", nargs="+", metavar=("OLD", "NEW"),
                    help="Morvaxel in NEW (default bench/out/results.json) "
                    "against Morvaxel in OLD")
    ap.add_argument("--tolerance", type=float, default=0.10)
    args = ap.parse_args(argv)
    if args.compare:
        if len(args.compare) > 2:
            ap.error("--compare takes OLD and at most one NEW")
        new = (args.compare[1] if len(args.compare) == 2 else
               os.path.join(HERE, "out", "results.json"))
        lines, _ = compare(load_results(args.compare[0]), load_results(new),
                           tolerance=args.tolerance, color=sys.stdout.isatty())
        print("\n".join(lines))
    if args.readme:
        result = load_results(args.results)
        for path in READMES:
            with open(path) as f:
                text = f.read()
            new_text = fill(text, result)
            if new_text != text:
                with open(path, "w") as f:
                    f.write(new_text)
                print(f"rewrote {os.path.relpath(path)}")
    if not args.compare and not args.readme:
        ap.print_help()
    return 0


if __name__ == "__main__":
    sys.exit(main())
