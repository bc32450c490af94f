"""Ctrl-C stops long native work: a parse, query, to_xml, validate or walk
(iter, itertext) that would run for a while raises KeyboardInterrupt soon after SIGINT arrives,
and the interpreter goes on working. Each case runs in a child process,
which a timer process signals while the operation runs."""

import subprocess
import sys
import textwrap

import pytest

CHILD = textwrap.dedent(
    r"""
    import os, signal, subprocess, sys, time
    import _morvaxel

    # A shell's background job starts with SIGINT ignored, and Python then
    # installs no handler of its own: put back the one an interactive run has.
    signal.signal(signal.SIGINT, signal.default_int_handler)

    op = sys.argv[1]
    # Quadratic in 100,000 siblings: minutes.
    slow = {
        # Every sibling adds up all the siblings after it.
        "query": lambda doc: doc.xpath("a[sum(following-sibling::a) < 0]"),
        # Every text of an a compared with every text of a b; none equal.
        "compare": lambda doc: doc.xpath("self::*[a = b]"),
        # The same comparison as a value of its own.
        "evaluate": lambda doc: doc.evaluate("a = b"),
        # The parent once per child, each time looking through its children.
        "table": lambda doc: doc.table("a/..", {"z": "z"}),
    }
    if op in slow:
        doc = _morvaxel.parse(
            "<r>" + "".join(f"<a>{i}</a><b>x{i}</b>" for i in range(100_000)) + "</r>"
        )
        run = lambda: slow[op](doc)
    else:
        # Grown until one run takes long enough to interrupt half-way.
        unit = "<a x='1'>text &amp; more</a>"
        count = 1_000_000
        while True:
            xml = "<r>" + unit * count + "</r>"
            doc = _morvaxel.parse(xml) if op in ("to_xml", "iter", "itertext") else None
            run = {
                "parse": lambda: _morvaxel.parse(xml),
                "to_xml": lambda: doc.to_xml(True),
                "validate": lambda: _morvaxel.validate(xml + "</x>"),
                "iter": lambda: doc.root.iter(),
                "itertext": lambda: doc.root.itertext(),
            }[op]
            # Timed warm: a later run reuses the first one's memory and can
            # be several times faster than it.
            run()
            start = time.perf_counter()
            run()
            took = time.perf_counter() - start
            if took > 0.3 or count >= 8_000_000:
                break
            count *= 2
    # A quarter into a grown run, which may stay short of 0.3 s at the cap
    # where the parser is fast.
    delay = 0.1 if op in slow else min(0.1, took / 4)
    # Sent from another process: a thread of this one would need the
    # interpreter lock, which the work may hold (making handles) until it ends.
    subprocess.Popen(["sh", "-c", f"sleep {delay}; kill -INT {os.getpid()}"])
    start = time.perf_counter()
    try:
        run()
        print("finished")
    except KeyboardInterrupt:
        print("interrupted", time.perf_counter() - start - delay)
        if op not in slow:
            print("full_run", took)
    # The interpreter goes on, and so does the module.
    print("after", len(_morvaxel.parse("<a><b/><b/></a>").xpath("b")))
    """
)


@pytest.mark.parametrize(
    "op", ["query", "compare", "evaluate", "table", "parse", "to_xml", "validate", "iter",
           "itertext"]
)
def test_sigint_interrupts_long_native_work(op):
    child = subprocess.run(
        [sys.executable, "-c", CHILD, op],
        capture_output=True, text=True, timeout=300,
        env={"PYTHONPATH": ":".join(sys.path)},
    )
    assert child.returncode == 0, child.stderr
    lines = dict(line.split(" ", 1) for line in child.stdout.splitlines())
    assert "interrupted" in lines, child.stdout
    late = float(lines["interrupted"])
    # No timing is asserted beyond "well before the work would have ended":
    # the quadratic runs take minutes, the others a measured full run.
    limit = float(lines["full_run"]) / 2 if "full_run" in lines else 5.0
    assert late < limit, child.stdout
    assert lines["after"] == "2"
