"""Side-by-side benchmark of _morvaxel against lxml, ElementTree and pugixml.

    python bench/run.py            # full run: 50 MB documents; writes
                                   # bench/results.json and bench/results.png
    python bench/run.py --quick    # small documents, under a minute, no chart
    python bench/run.py --sections parse,xpath --contenders morvaxel,lxml \
        --compare BASELINE.json    # then Morvaxel against an earlier run

The contenders are in contenders.py, how figures are taken in measure.py,
what is measured in sections.py (one registered function per section; see
there to add one), and tables, chart and comparisons in report.py. Ratios are
lxml's time divided by the contender's: above 1 is faster than lxml.

The documents come from bench/generate.py (deterministic, cached in
bench/out/data). A full run of every section writes bench/results.json, from
which `python bench/report.py --readme` writes the README tables, and draws
bench/results.png; any other run writes bench/out/results.json.

What each operation does, per contender:

- parse(bytes), parse(str), parse_file: build the contender's tree. A new
  str object is made for every repetition (outside the timing), since a str
  caches its UTF-8 form once asked for it. pugixml parses from bytes with
  load_buffer (its C++ parser on a copy, default options); pygixml takes
  only str.
- traverse: see contenders.py.
- xpath: the query set of contenders.py, from the root element; result
  counts are compared across contenders and a mismatch is reported.
  ElementTree runs the queries its path language can express.
- to_xml: compact and pretty output of the whole document as one object
  (lxml.etree.tostring, as bytes).
- validate: a well-formedness check; lxml and expat parse the text.
"""

from __future__ import annotations

import argparse
import datetime
import json
import os
import platform
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import generate  # noqa: E402
import report  # noqa: E402
from contenders import ALL, BY_NAME  # noqa: E402
from measure import Runner, memory_child  # noqa: E402
from sections import SECTIONS, Context  # noqa: E402


def names_list(choices):
    """An argparse type: a comma-separated list of some of `choices`."""
    def parse(text):
        names = [n for n in text.split(",") if n]
        bad = [n for n in names if n not in choices]
        if bad:
            raise argparse.ArgumentTypeError(
                f"unknown: {', '.join(bad)} (choose from {', '.join(choices)})")
        return names
    return parse


def main(argv=None):
    ap = argparse.ArgumentParser(
        description=__doc__.split("\n\n")[0],
        epilog="sections: " + "; ".join(
            f"{s.name}{'' if s.default else ' (only when named)'}: {s.help}"
            for s in SECTIONS.values()))
    ap.add_argument("--quick", action="store_true",
                    help="small documents, a smoke test; no chart")
    ap.add_argument("--reps", type=int, default=5)
    ap.add_argument("--sections", type=names_list(list(SECTIONS)),
                    default=[s.name for s in SECTIONS.values() if s.default],
                    help="comma-separated, from: " + ",".join(SECTIONS))
    ap.add_argument("--contenders", type=names_list(list(BY_NAME)),
                    default=list(BY_NAME),
                    help="comma-separated, from: " + ",".join(BY_NAME))
    ap.add_argument("--docs", help="comma-separated document names for the "
                    "per-document sections")
    ap.add_argument("--out", default=os.path.join(HERE, "out"))
    ap.add_argument("--json", help="default: bench/results.json for a full "
                    "run of every section, else OUT/results.json")
    ap.add_argument("--chart", help="PNG path (default for a full run: "
                    "bench/results.png)")
    ap.add_argument("--no-chart", action="store_true")
    ap.add_argument("--huge", action="store_true",
                    help="add a 500 MB records document to the scaling run")
    ap.add_argument("--compare", metavar="BASELINE.json",
                    help="after the run, show Morvaxel against this earlier "
                    "results file (see report.py)")
    ap.add_argument("--tolerance", type=float, default=0.10,
                    help="for --compare: the smallest change marked")
    ap.add_argument("--parse-only", action="store_true", help=argparse.SUPPRESS)
    ap.add_argument("--memory-child", nargs=2, help=argparse.SUPPRESS)
    args = ap.parse_args(argv)

    if args.memory_child:
        memory_child(*args.memory_child)
        return 0
    if args.reps < 5 and not args.quick:
        ap.error("at least 5 repetitions")
    baseline = report.load_results(args.compare) if args.compare else None

    contenders = []
    for n in args.contenders:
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
    docs = (args.docs.split(",") if args.docs
            else roles["main"] + roles["small"])
    sections = ["parse"] if args.parse_only else args.sections

    run = Runner(args.reps, contenders,
                 on_row=lambda row: print(report.format_row(row, names_all),
                                          flush=True))
    if not args.parse_only:
        print(f"python {platform.python_version()}, {platform.machine()}, "
              f"{os.cpu_count()} cpus, load {os.getloadavg()[0]:.1f}; "
              f"GLIBC_TUNABLES={os.environ.get('GLIBC_TUNABLES', '')!r}")
    print(report.header(names_all))
    ctx = Context(args=args, run=run, roles=roles, paths=paths, docs=docs)
    for name in sections:
        SECTIONS[name].fn(ctx)

    result = {
        "python": platform.python_version(),
        "machine": platform.machine(),
        "cpus": os.cpu_count(),
        "date": datetime.datetime.now(datetime.timezone.utc).strftime(
            "%Y-%m-%d %H:%M UTC"),
        "quick": args.quick,
        "reps": args.reps,
        "glibc_tunables": os.environ.get("GLIBC_TUNABLES", ""),
        "sections": sections,
        "contenders": names_all,
        "skipped": [c.name for c in ALL if c not in contenders],
        "rows": report.plain(run.rows),
        "summary": report.summary(run.rows),
    }
    full = (not args.quick and not args.parse_only and not args.docs
            and set(sections) >= {s.name for s in SECTIONS.values()
                                  if s.default}
            and set(args.contenders) == set(BY_NAME))
    json_path = args.json or (report.RESULTS if full
                              else os.path.join(args.out, "results.json"))
    os.makedirs(os.path.dirname(os.path.abspath(json_path)), exist_ok=True)
    with open(json_path, "w") as f:
        json.dump(result, f, indent=1)
    if not args.parse_only:
        print(f"\nresults: {json_path}")
    chart_path = args.chart or (os.path.join(HERE, "results.png") if full
                                else None)
    if chart_path and not args.no_chart:
        report.chart(run.rows, chart_path)
    if baseline is not None:
        lines, _ = report.compare(baseline, result, tolerance=args.tolerance,
                                  color=sys.stdout.isatty())
        print("\n" + "\n".join(lines))
    return 0


if __name__ == "__main__":
    sys.exit(main())
