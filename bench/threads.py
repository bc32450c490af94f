"""Many documents on a thread pool: parse and query throughput with 1, 2 and
os.cpu_count() threads, Morvaxel and lxml side by side in one run.

    python bench/run.py --sections threads

Each operation is a batch of tasks over the same documents, handed to a
ThreadPoolExecutor whose threads are started and given one untimed batch
before the timing: parse(bytes) of every document (trees dropped as they
come), and a query of the shape on one tree per contender that every thread
shares. Documents: the records, text and attrs shapes at 1 MB (32 tasks a
batch) and at the main size (50 MB, 4 tasks; 256 KB and 16 tasks with
--quick). Each row holds the thread count and the speed-up over the same
contender's one-thread row ("scaling"); the README's table and the chart's
panel are made from these. Before each operation's rows the section times
lock-free reference work on pools of the same sizes and keeps its speed-up
with those rows ("reference_scaling"): on a machine that cannot run N
threads at once, no row can scale further, which the table shows beside the
figures.
"""

from __future__ import annotations

import hashlib
import os
import time
from concurrent.futures import ThreadPoolExecutor

import generate
from contenders import parsed
from measure import MB
from sections import section

SHAPES = ("records", "text", "attrs")
# One query per shape, each selecting a share of the document.
QUERIES = {
    "records": "//item[price > 50]/name",
    "text": "//p[contains(., 'lorem')]/b",
    # The drawing is in the SVG namespace, which lxml's names must match.
    "attrs": "//*[local-name() = 'path' and @opacity > 0.5]",
}


def thread_counts():
    return sorted({1, 2, os.cpu_count() or 1})


def _documents(ctx):
    """(name, tasks a batch) for each document of the section."""
    data_dir = os.path.dirname(ctx.paths[ctx.roles["main"][0]])
    docs = []
    main = {n.partition("_")[0]: n for n in ctx.roles["main"]}
    for shape in SHAPES:
        if not ctx.args.quick:
            name = f"{shape}_1mb"
            ctx.paths.setdefault(name, generate.ensure(name, shape, MB, data_dir))
            docs.append((name, 32))
        docs.append((main[shape], 16 if ctx.args.quick else 4))
    return docs


def reference_scaling(counts, tasks=16, reps=7):
    """{threads: speed-up over one thread} of work that shares nothing and
    holds no lock (SHA-256 of 4 MB, which releases the interpreter lock):
    what the machine lets N threads gain right now. A shared machine (other
    jobs, or a background job that its scheduler group shields from `nice`)
    caps every row of the section at these figures."""
    block = bytes(4 << 20)

    def task(_):
        hashlib.sha256(block).digest()

    best = {}
    pools = {n: ThreadPoolExecutor(n) for n in counts}
    try:
        for pool in pools.values():
            list(pool.map(task, range(tasks)))
        for _ in range(reps):
            for n, pool in pools.items():
                t0 = time.perf_counter()
                list(pool.map(task, range(tasks)))
                best[n] = min(best.get(n, float("inf")),
                              time.perf_counter() - t0)
    finally:
        for pool in pools.values():
            pool.shutdown()
    return {n: best[1] / best[n] for n in counts}


@section("threads")
def section_threads(ctx):
    """parse and a query of many documents on a thread pool of 1, 2 and all CPUs."""
    keep = [c for c in ctx.run.contenders if c.name in ("morvaxel", "lxml")]
    if not keep:
        return
    counts = thread_counts()
    for name, tasks in _documents(ctx):
        data = ctx.data(name)
        shape = name.partition("_")[0]
        query = QUERIES[shape]
        trees = {c.name: parsed(c, data) for c in keep}
        counts_found = {c.name: c.xpath(trees[c.name], query) for c in keep}
        if len(set(counts_found.values())) > 1:
            print(f"  note: result counts differ for {query} on {name}: "
                  f"{counts_found}")
        for op in ("parse", "query"):
            one = None
            # Just before the rows it caps: the load of a shared machine
            # changes from minute to minute.
            reference = reference_scaling(counts)
            print("  note: lock-free reference work scales "
                  + ", ".join(f"{reference[n]:.2f}x with {n} threads"
                              for n in counts if n > 1)
                  + " on this machine now")
            for n in counts:
                with ThreadPoolExecutor(n) as pool:
                    # Start every thread now rather than in the first batch.
                    list(pool.map(lambda _: None, range(n)))

                    def make(c, pool=pool, op=op):
                        if op == "parse":
                            def task(_):
                                c.parse_bytes(data)
                        else:
                            tree = trees[c.name]

                            def task(_):
                                return c.xpath(tree, query)

                        def batch(_):
                            return list(pool.map(task, range(tasks)))
                        # One untimed batch first. A pool starts a thread only
                        # when none is idle, so the quick start above may leave
                        # some unstarted; and each new thread's first tasks pay
                        # for its allocator's fresh memory (a parse for its
                        # first large blocks): start-up, not throughput.
                        batch(None)
                        return lambda: None, batch

                    row = ctx.run.measure(
                        "threads", f"{op} x{tasks}, {n} thread{'s' * (n > 1)}",
                        name, len(data) * tasks, make, contenders=keep)
                if row is None:
                    break
                row["threads"] = n
                row["kind"] = op
                row["reference_scaling"] = reference[n]
                one = one or row
                row["scaling"] = {c: one["median"][c] / t
                                  for c, t in row["median"].items()
                                  if c in one["median"]}
        del trees
