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
        row = {"section": section, "op": op, "doc": doc, "bytes": size,
               "samples": samples, "results": results}
        row["median"] = {n: statistics.median(s) for n, s in samples.items()}
        row["spread"] = {n: (max(s) - min(s)) / 2 / statistics.median(s)
                         for n, s in samples.items()}
        return self.add(row)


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
