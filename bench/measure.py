"""How figures are taken: side-by-side timing in this process, peak memory in
a fresh one.

Runner.measure interleaves the contenders within each repetition (the order
rotates from one repetition to the next), so that a noisy machine slows all
of them alike. Each figure is the median of at least `reps` repetitions,
reported with its spread (the half-range of the samples around the median).
Quick operations get more repetitions, up to about a second in all.

Peak memory is the only figure taken elsewhere: `python bench/run.py
--memory-child CONTENDER PATH` parses one document in a process of its own
and prints its resident set before, at the peak and after.
"""

from __future__ import annotations

import gc
import json
import resource
import statistics
import time

from contenders import BY_NAME, parsed

MB = 1 << 20


def load(path):
    with open(path, "rb") as f:
        return f.read()


class Runner:
    """Times operations side by side and collects every row of the run."""

    def __init__(self, reps: int, contenders: list, on_row=None):
        self.reps = reps
        self.max_reps = max(reps, 25)
        self.contenders = contenders
        self.on_row = on_row  # called with each new row, to print it
        self.rows: list[dict] = []

    def add(self, row):
        """Adds a row measured some other way (memory, child processes)."""
        self.rows.append(row)
        if self.on_row:
            self.on_row(row)
        return row

    def measure(self, section, op, doc, size, make_calls, contenders=None):
        """make_calls(contender) -> (setup, call) or None. setup() runs
        outside the timing before each repetition and returns the argument
        for call(); call's result is dropped outside the timing too. An int
        result (a count) is kept in row["results"] so that sections can
        check the contenders agree. `contenders` narrows the run's list."""
        calls = {}
        for c in contenders if contenders is not None else self.contenders:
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
                lap = sum(s[0] for s in samples.values())
                reps = max(self.reps, min(self.max_reps, int(1.0 / max(lap, 1e-9))))
            rep += 1
        return self.add(timing_row(section, op, doc, size, samples,
                                   results=results))


def timing_row(section, op, doc, size, samples, **extra):
    """A row from {contender: [seconds]}: the samples, their median and
    their relative half-range."""
    median = {n: statistics.median(s) for n, s in samples.items()}
    return {"section": section, "op": op, "doc": doc, "bytes": size,
            "samples": samples, "results": {}, "median": median,
            "spread": {n: (max(s) - min(s)) / 2 / median[n]
                       for n, s in samples.items()}, **extra}


def interleaved(settings, columns, timed, min_reps, max_reps, budget):
    """{setting: {column: [seconds]}} from timed(setting, column), every
    column under every setting in each repetition, the order of both
    rotating from one repetition to the next, so that a shared machine's
    load falls alike on every setting. Every column gets min_reps
    repetitions; a quick one goes on until it has spent about `budget`
    seconds or reached max_reps, so that its best figures, from which
    scalings are read, are less often disturbed ones."""
    samples = {s: {c: [] for c in columns} for s in settings}
    spent = dict.fromkeys(columns, 0.0)

    def wanted(c):
        done = len(samples[settings[0]][c])
        return done < min_reps or (spent[c] < budget and done < max_reps)

    rep = 0
    while active := [c for c in columns if wanted(c)]:
        shift = rep % len(settings)
        for n in settings[shift:] + settings[:shift]:
            turn = rep % len(active)
            for c in active[turn:] + active[:turn]:
                t = timed(n, c)
                samples[n][c].append(t)
                spent[c] += t
        rep += 1
    return samples


def rss_kib(field):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


# A document smaller than this is parsed into as many trees as make up
# about this much, all kept alive, and the figures are per tree: one small
# tree fits in memory the process has resident already, and the change in
# the resident set, counted in pages, would read as nothing.
MEMORY_SAMPLE_BYTES = 4 << 20


def memory_child(contender, path):
    """Prints {"before", "peak", "after", "copies"}, sizes in KiB: the
    resident set before parsing, its peak while parsing and with the trees
    alive after, and how many trees of the document that was (see
    MEMORY_SAMPLE_BYTES)."""
    c = BY_NAME[contender]
    data = load(path)
    copies = max(1, MEMORY_SAMPLE_BYTES // max(len(data), 1))
    gc.collect()
    try:  # reset the peak counter so it starts from here
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")
        peak_field = "VmHWM"
    except OSError:
        peak_field = None
    before = rss_kib("VmRSS")
    trees = [parsed(c, data) for _ in range(copies)]
    if peak_field:
        peak = rss_kib(peak_field)
    else:
        peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    after = rss_kib("VmRSS")
    print(json.dumps({"before": before, "peak": peak, "after": after,
                      "copies": copies}))
    del trees
