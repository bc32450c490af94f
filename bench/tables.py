"""XML into tables: morvaxel.read_xml against pandas.read_xml, and
morvaxel.dask.read_xml against dask.bag over pandas.read_xml.

Two sections, run only when named (pandas takes minutes on the 50 MB
document):

    python bench/run.py --sections read_xml,dask

- read_xml: a path to a DataFrame, on the main records document and on the
  1 MB one. In the printed rows the "lxml" and "etree" columns are
  pandas.read_xml with parser="lxml" and parser="etree"; ratios are against
  the lxml one. Peak memory is measured in a fresh process per reader.
- dask: files per second over a directory of 1 MB record files on a
  distributed.LocalCluster of 1 and one of 2 worker processes (one thread
  each), both started first and then called in turn, so that the machine's
  other load falls alike on both; the 2-over-1 scaling is read from each
  side's best calls, as the threads section reads its own. Each side builds
  its frames on the workers and returns only their length:
  morvaxel.dask.read_xml with FILES_PER_PARTITION files a partition,
  and dask.bag mapping pandas.read_xml over the paths, one a partition (the
  "lxml" column). A task costs the client, the scheduler and the worker a few
  milliseconds whatever it does, which is a third of what morvaxel spends on
  a 1 MB file but nothing beside pandas' 0.2 s: grouping files as a user of
  a cluster would (tasks of tens of milliseconds or more) keeps the rate about
  XML and not about Dask. Each call is timed whole (graph, scheduling,
  metadata read on the client); pandas reads a quarter of the files, since a
  rate needs enough work on each side to outweigh that fixed cost and pandas
  spends about 0.2 s on each file. The rows give the time per file.

Needs pandas, pyarrow, lxml, dask[dataframe] and distributed; a section whose
libraries are missing says so and is skipped.
"""

from __future__ import annotations

import contextlib
import gc
import json
import os
import subprocess
import sys
import time
from dataclasses import dataclass
from typing import Callable

import generate
from measure import MB, Runner, interleaved, rss_kib, timing_row
from sections import section

HERE = os.path.dirname(os.path.abspath(__file__))
try:
    import morvaxel  # noqa: F401
except ImportError:  # a developer build: the package from the source tree
    sys.path.insert(0, os.path.join(os.path.dirname(HERE), "python"))


@dataclass
class Reader:
    """A stand-in contender: a name for the report and one call."""
    name: str
    call: Callable


def _readers():
    import pandas as pd

    import morvaxel

    return {
        "morvaxel": Reader("morvaxel", lambda p: morvaxel.read_xml(p)),
        "lxml": Reader("lxml", lambda p: pd.read_xml(p, parser="lxml")),
        "etree": Reader("etree", lambda p: pd.read_xml(p, parser="etree")),
    }


def _missing(*modules):
    missing = []
    for m in modules:
        try:
            __import__(m)
        except ImportError:
            missing.append(m)
    return missing


def _reps(ctx, size):
    # pandas takes tens of seconds on the main document: three repetitions
    # there; the run's count on small files.
    return ctx.args.reps if ctx.args.quick or size < 10 * MB else 3


@section("read_xml", default=False)
def section_read_xml(ctx):
    """morvaxel.read_xml against pandas.read_xml (lxml, etree): time, memory."""
    missing = _missing("pandas", "lxml", "pyarrow")
    if missing:
        print(f"  read_xml: skipped (missing {', '.join(missing)})")
        return
    import pandas as pd

    readers = _readers()
    docs = [ctx.roles["main"][0], "records_1mb" if not ctx.args.quick else "records_20kb"]
    for name in docs:
        path, size = ctx.paths[name], os.path.getsize(ctx.paths[name])
        ours, theirs = readers["morvaxel"].call(path), readers["lxml"].call(path)
        try:
            pd.testing.assert_frame_equal(ours, theirs)
        except AssertionError as e:
            print(f"  read_xml: frames differ on {name}: {str(e)[:200]}")
        del ours, theirs
        run = Runner(_reps(ctx, size), list(readers.values()), on_row=ctx.run.on_row)
        row = run.measure("read_xml", "read_xml(path)", name, size,
                          lambda r: (lambda: path, r.call))
        ctx.run.rows.append(row)
        memory = {"section": "read_xml", "op": "read_xml peak memory",
                  "doc": name, "bytes": size, "peak_mib": {}, "retained_mib": {}}
        for reader in readers:
            out = subprocess.run(
                [sys.executable, __file__, "--memory-child", reader, path],
                capture_output=True, text=True)
            if out.returncode != 0:
                print(f"  read_xml memory: {reader} failed: {out.stderr[-200:]}")
                continue
            m = json.loads(out.stdout.strip().splitlines()[-1])
            memory["peak_mib"][reader] = (m["peak"] - m["before"]) / 1024
            memory["retained_mib"][reader] = (m["after"] - m["before"]) / 1024
        ctx.run.add(memory)


def _feeds(ctx):
    """The dask section's files: records of 1 MB (20 kB when quick), each
    from its own seed."""
    count, size = (8, 20_000) if ctx.args.quick else (64, MB)
    out = os.path.join(ctx.args.out, "data", "feeds")
    os.makedirs(out, exist_ok=True)
    paths = []
    for i in range(count):
        path = os.path.join(out, f"feed{i:03d}_{size}.xml")
        if not os.path.exists(path):
            with open(path, "wb") as f:
                f.write(generate.records(size, seed=generate.SEED + i))
        paths.append(path)
    return paths, size


# 8 MB of XML a task for morvaxel: about 50 ms of work, well above Dask's
# cost per task.
FILES_PER_PARTITION = 8


def _pandas_length(path):
    import pandas as pd

    return len(pd.read_xml(path, parser="lxml"))


@section("dask", default=False)
def section_dask(ctx):
    """Files per second on a LocalCluster of 1 and 2 workers against
    dask.bag over pandas.read_xml."""
    missing = _missing("pandas", "lxml", "pyarrow", "dask.dataframe", "dask.bag",
                       "distributed")
    if missing:
        print(f"  dask: skipped (missing {', '.join(missing)})")
        return
    import dask.bag as db
    import distributed

    import morvaxel.dask

    paths, size = _feeds(ctx)
    files = {"morvaxel": paths, "lxml": paths[: max(1, len(paths) // 4)]}
    readers = [
        Reader("morvaxel", lambda _: len(morvaxel.dask.read_xml(
            files["morvaxel"], files_per_partition=FILES_PER_PARTITION))),
        Reader("lxml", lambda _: db.from_sequence(files["lxml"], npartitions=len(files["lxml"]))
               .map(_pandas_length).sum().compute()),
    ]
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(p for p in sys.path if p)
    os.environ["PYTHONPATH"] = env["PYTHONPATH"]  # for the worker processes
    doc = f"records_{size // 1000}kb x{len(paths)}"
    with contextlib.ExitStack() as stack:
        clients = {}
        for workers in (1, 2):
            cluster = stack.enter_context(distributed.LocalCluster(
                n_workers=workers, threads_per_worker=1, processes=True,
                dashboard_address=None))
            clients[workers] = stack.enter_context(
                distributed.Client(cluster, set_as_default=False))
        for client in clients.values():
            with client.as_current():
                for r in readers:  # imports and first-call costs on every worker
                    r.call(None)
        reader_of = {r.name: r for r in readers}

        def timed(workers, name):
            with clients[workers].as_current():
                gc.collect()
                t0 = time.perf_counter()
                reader_of[name].call(None)
                return time.perf_counter() - t0

        # Morvaxel's calls are quick: they go on for up to about 8 seconds.
        samples = interleaved(list(clients), list(reader_of), timed,
                              min_reps=3, max_reps=15, budget=8.0)
    per_second = {}
    for workers, by_name in samples.items():
        per_file = {n: [t / len(files[n]) for t in s] for n, s in by_name.items()}
        row = timing_row("dask", f"per file, {workers} worker(s)", doc, size,
                         per_file, best={n: min(s) for n, s in per_file.items()})
        ctx.run.add(row)
        per_second[workers] = row
    for workers, row in per_second.items():
        rate = {n: 1 / t for n, t in row["median"].items()}
        print(f"  dask, {workers} worker(s): morvaxel {rate['morvaxel']:.1f} files/s, "
              f"bag of pandas.read_xml {rate['lxml']:.1f} files/s "
              f"({rate['morvaxel'] / rate['lxml']:.1f}x)")
    one, two = per_second[1]["best"], per_second[2]["best"]
    print(f"  dask, 2 workers over 1 (best calls): morvaxel "
          f"{one['morvaxel'] / two['morvaxel']:.2f}x, pandas "
          f"{one['lxml'] / two['lxml']:.2f}x")


def memory_child(reader, path):
    """Prints {"before", "peak", "after"} in KiB around one read."""
    readers = _readers()
    import gc

    gc.collect()
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")
    before = rss_kib("VmRSS")
    frame = readers[reader].call(path)
    peak = rss_kib("VmHWM")
    after = rss_kib("VmRSS")
    print(json.dumps({"before": before, "peak": peak, "after": after}))
    del frame


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "--memory-child":
        sys.path.insert(0, HERE)
        memory_child(sys.argv[2], sys.argv[3])
