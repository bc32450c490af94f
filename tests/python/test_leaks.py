"""Memory stays flat over thousands of parse / query / write / drop rounds.

Each round builds a document of some 16 KiB, reads it through handles,
queries it, writes it both ways and drops everything, so one leaked document,
node table, handle or result string per round would add tens of megabytes by
the end. Resident memory is compared between the end of the warm-up (when
allocator pools and caches have settled) and the end of the loop.
"""

import gc
import os
import resource

import _morvaxel

PAGE = os.sysconf("SC_PAGE_SIZE")


def rss_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * PAGE


ITEMS = "".join(
    f'<item id="{k}" kind="{"ab"[k % 2]}">text {k} &amp; more<b>{k}</b></item>'
    for k in range(200)
)


def make_document(i):
    # A fresh string every round: a document keeps its source text alive, so
    # a leaked document would also leak this.
    return f"<?xml version='1.0'?><root n='{i}'>" + ITEMS + "<tail/></root>"


def one_round(i, as_bytes):
    xml = make_document(i)
    doc = _morvaxel.parse(xml.encode() if as_bytes else xml)
    root = doc.root
    children = root.children
    total = len(root.text) + len(children[7].attrs) + len(children[3].attr("id"))
    total += len(doc.xpath("//item[@kind='a']/b | //tail"))
    total += len(doc.xpath_string("item[last()]"))
    total += len(root.xpath("item[5]/b"))
    total += len(doc.to_xml(False)) + len(children[0].to_xml(True))
    total += len(_morvaxel.validate(xml))
    total += len(root[1:4]) + len(list(root.iter("b"))) + len(list(root.itertext()))
    total += children[2].parent.sourceline + len(children[-1].get("id", ""))
    return total


class TestLeaks:
    WARM_UP = 1000
    ROUNDS = 3000
    # A leak of even one small document per round passes this many times
    # over; allocator noise stays well below it.
    TOLERANCE = 8 * 1024 * 1024

    def test_memory_is_flat_over_rounds(self):
        expected = {}  # every round of the same input reads the same
        samples = {}
        for i in range(self.ROUNDS):
            total = one_round(i % 10, as_bytes=bool(i % 2))
            assert expected.setdefault(i % 10, total) == total
            if (i + 1) % 500 == 0:
                gc.collect()
                samples[i + 1] = rss_bytes()
        growth = samples[self.ROUNDS] - samples[self.WARM_UP]
        peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
        report = ", ".join(f"{k}: {v / 2**20:.1f} MiB" for k, v in samples.items())
        print(f"\nRSS after rounds: {report}; peak {peak / 2**20:.1f} MiB")
        assert growth < self.TOLERANCE, report
