"""Many documents on a thread pool: parse and query throughput with 1, 2 and
one thread per usable CPU, Morvaxel and lxml side by side in one run.

    python bench/run.py --sections threads

Each operation is a batch of tasks over the same documents, handed to a
ThreadPoolExecutor: parse(bytes) of every document (trees dropped as they
come), a query of the shape on one tree per contender that every thread
shares, and the same query on separate trees (thread j of a pool on tree
j mod k, k the largest pool, at most four, each tree parsed from a copy of
the text of its own), as when each thread has a document of its own: one
thread reads one tree, as each of two threads does, rather than one thread
going round all k trees, a working set that outgrows the cache where two
threads' would not. The two query rows differ where a tree outgrows the
cache: threads walking one tree in step share each other's cache misses,
which helps most the library whose tree is largest. Documents: the records,
text and attrs shapes at 1 MB (32 tasks a batch) and at the main size
(50 MB, 4 tasks; 256 KB and 16 tasks with --quick). Beside the
contenders, the same pools run lock-free reference work (SHA-256, which
releases the interpreter lock), each task as long as one of Morvaxel's:
neither a machine that cannot run N threads at once right now nor a pool's
own cost per task lets a row of tasks that long scale further, which the
table shows beside the figures. The largest pool has a thread for each CPU
the process may use; the threads-2cpus section runs the same rows with one
and two threads, the process held to two CPUs, as on a machine of two
cores.

The pools are started and given one untimed batch of each kind first. Then
every repetition times one batch of each contender and of the reference on
every pool, in rotating order, so that a shared machine's load falls alike
on the one-thread and the N-thread batches; columns whose batches are
quick (Morvaxel's, the reference's) go on for more repetitions, up to about
four seconds each (half a second with --quick; at most MAX_BATCHES), so
that their best batches are less often disturbed ones. Each row holds the
thread count, the median batch time, and the speed-up over one thread from
the best batches ("scaling", "reference_scaling"); the README's tables and
the chart's panel are made from these (the chart's from the rows of the
machine as it is).
"""

from __future__ import annotations

import gc
import hashlib
import itertools
import os
import threading
import time
from concurrent.futures import ThreadPoolExecutor

import generate
from contenders import parsed
from measure import MB, interleaved, timing_row
from report import TWO_CPUS
from sections import section

SHAPES = ("records", "text", "attrs")
# One query per shape, each selecting a share of the document.
QUERIES = {
    "records": "//item[price > 50]/name",
    "text": "//p[contains(., 'lorem')]/b",
    # The drawing is in the SVG namespace, which lxml's names must match.
    "attrs": "//*[local-name() = 'path' and @opacity > 0.5]",
}
# The column of the lock-free reference work among the contenders' samples.
REFERENCE = "lock-free reference"
# Operations, in the order they run and are tabled.
OPERATIONS = ("parse", "query", "query-own")
# Trees per contender for "query-own" at most: 50 MB trees are large.
OWN_TREES = 4
# Batches a quick column gets at most within its four seconds: a host whose
# pace drifts over seconds needs hundreds for the best batch of one thread
# and of two to come from equally quick moments.
MAX_BATCHES = 500


_WORKER = threading.local()


def _number_worker(numbers):
    """A pool's initializer: gives each of its threads the next of
    `numbers` (0 to N - 1), which a task reads as _WORKER.number."""
    _WORKER.number = next(numbers)


def _pool(threads):
    return ThreadPoolExecutor(threads, initializer=_number_worker,
                              initargs=(itertools.count(),))


def usable_cpus():
    """The CPUs this process may run on, in order (fewer than
    os.cpu_count() under taskset or a container's CPU set)."""
    if hasattr(os, "sched_getaffinity"):
        return sorted(os.sched_getaffinity(0))
    return list(range(os.cpu_count() or 1))


def thread_counts():
    return sorted({1, 2, len(usable_cpus())})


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


def _reference_task(pool, task, tasks, size):
    """Work that shares nothing and holds no lock: SHA-256 (which releases
    the interpreter lock) of a block sized so that one task takes as long
    as one of `task` on one thread (Morvaxel's; without it, a block sized
    like the document, up to 4 MB). A pool's own cost per task (handing it
    over and its result back, with the interpreter lock) weighs the more,
    the shorter the tasks: a reference of the same length meets the same
    ceiling, so the row shows what the pool let any such task gain."""
    if task is None:
        block = bytes(min(4 << 20, max(size // 4, 64 << 10)))
    else:
        # Each task's own time, without what the pool adds to every task.
        def own_time(work):
            best = min(_timed(pool, work, tasks) for _ in range(5))
            return max(best - empty, 1e-9) / tasks

        empty = min(_timed(pool, lambda _: None, tasks) for _ in range(5))
        probe = bytes(1 << 20)
        scale = own_time(task) / own_time(
            lambda _: hashlib.sha256(probe).digest())
        block = bytes(int(min(64 << 20, max(4 << 10, scale * len(probe)))))
    return lambda _: hashlib.sha256(block).digest()


def _timed(pool, task, tasks):
    gc.collect(0)
    gc.disable()
    try:
        t0 = time.perf_counter()
        list(pool.map(task, range(tasks)))
        return time.perf_counter() - t0
    finally:
        gc.enable()


def _scaling(samples):
    """{threads: speed-up over one thread}, from each pool's best batch: a
    shared machine's other jobs only ever lengthen a batch, so the shortest
    is the one least disturbed, for one thread as for two."""
    best = {n: min(s) for n, s in samples.items()}
    return {n: best[1] / best[n] for n in best}


@section("threads")
def section_threads(ctx):
    """parse and a query of many documents on a thread pool of 1, 2 and all CPUs."""
    _pool_rows(ctx, thread_counts())


@section("threads-2cpus")
def section_threads_two_cpus(ctx):
    """the same with the process on two of the CPUs, as on a machine of two cores."""
    cpus = usable_cpus()
    if not hasattr(os, "sched_setaffinity") or len(cpus) <= 2:
        # Nothing to hold, or the threads section has measured this
        # machine as it is.
        return
    # The calling thread's set, which the pools' threads inherit as they
    # start; the two are the last of the process's CPUs, away from CPU 0.
    os.sched_setaffinity(0, cpus[-2:])
    print(f"  note: on CPUs {cpus[-2]} and {cpus[-1]} only")
    try:
        _pool_rows(ctx, [1, 2], config=TWO_CPUS)
    finally:
        os.sched_setaffinity(0, cpus)


def _pool_rows(ctx, counts, config=""):
    keep = [c for c in ctx.run.contenders if c.name in ("morvaxel", "lxml")]
    if not keep:
        return
    pools = {n: _pool(n) for n in counts}
    try:
        for n, pool in pools.items():
            # Start every thread now rather than in the first batch.
            list(pool.map(lambda _: None, range(n)))
        for name, tasks in _documents(ctx):
            _document_rows(ctx, keep, pools, name, tasks, config)
    finally:
        for pool in pools.values():
            pool.shutdown()


def _document_rows(ctx, keep, pools, name, tasks, config):
    data = ctx.data(name)
    shape = name.partition("_")[0]
    query = QUERIES[shape]
    copies = max(1, min(max(pools), OWN_TREES))
    # A document of its own has its own text too: a Morvaxel tree reads the
    # bytes it was parsed from in place, and trees of one bytes object would
    # share the text's cache lines, which one thread re-reading it in turn
    # profits from more than two reading it at once.
    texts = [data] + [bytes(memoryview(data)) for _ in range(copies - 1)]
    trees = {c.name: [parsed(c, text) for text in texts] for c in keep}
    counts_found = {c.name: c.xpath(trees[c.name][0], query) for c in keep}
    if len(set(counts_found.values())) > 1:
        print(f"  note: result counts differ for {query} on {name}: "
              f"{counts_found}")
    for op in OPERATIONS:
        columns = {}
        for c in keep:
            if op == "parse":
                def task(_, c=c):
                    c.parse_bytes(data)
            elif op == "query":
                def task(_, c=c, tree=trees[c.name][0]):
                    return c.xpath(tree, query)
            else:
                def task(_, c=c, own=trees[c.name]):
                    return c.xpath(own[_WORKER.number % len(own)], query)
            columns[c.name] = task
        # One untimed batch of each on every pool: a pool starts a thread
        # only when none is idle, so the quick start may have left some
        # unstarted; and each thread's first tasks pay for its allocator's
        # fresh memory (a parse for its first large blocks): start-up, not
        # throughput.
        for pool in pools.values():
            for task in columns.values():
                list(pool.map(task, range(tasks)))
        columns[REFERENCE] = _reference_task(
            pools[1], columns.get("morvaxel"), tasks, len(data))
        for pool in pools.values():
            list(pool.map(columns[REFERENCE], range(tasks)))
        # Morvaxel's and the reference's batches are quick: they go on for
        # up to about four seconds each.
        by_pool = interleaved(
            list(pools), list(columns),
            lambda n, c: _timed(pools[n], columns[c], tasks),
            ctx.run.reps, MAX_BATCHES, budget=0.5 if ctx.args.quick else 4.0)
        scaling = {c: _scaling({n: by_pool[n][c] for n in pools})
                   for c in columns}
        reference = scaling.pop(REFERENCE)
        print("  note: lock-free reference work scales "
              + ", ".join(f"{reference[n]:.2f}x with {n} threads"
                          for n in pools if n > 1)
              + " on this machine now")
        for n in pools:
            by_name = {c: s for c, s in by_pool[n].items() if c != REFERENCE}
            row = timing_row(
                "threads", f"{op} x{tasks}, {n} thread{'s' * (n > 1)}", name,
                len(data) * tasks, by_name, threads=n, kind=op,
                reference_scaling=reference[n],
                scaling={c: scaling[c][n] for c in by_name})
            if config:
                row["config"] = config
            ctx.run.add(row)
    del trees, texts
