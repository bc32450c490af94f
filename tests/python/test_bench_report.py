"""The benchmark's reports: the README tables are the ones the last full run
gives, and a comparison with an earlier run marks only what moved beyond the
noise. Reads JSON only; nothing is timed here."""

import importlib.util
import json
from pathlib import Path

import pytest

REPORT = Path(__file__).resolve().parents[2] / "bench" / "report.py"
_spec = importlib.util.spec_from_file_location("bench_report", REPORT)
report = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(report)


@pytest.mark.parametrize("readme", report.READMES, ids=lambda p: Path(p).name)
def test_readme_tables_are_generated_from_the_results(readme):
    text = Path(readme).read_text()
    assert "<!-- bench:summary -->" in text
    assert report.fill(text, report.load_results(report.RESULTS)) == text, (
        "run `python bench/report.py --readme` after a full benchmark run")


def timing(op, morvaxel, lxml, deviation=0.02, **extra):
    """A row whose three samples sit `deviation` around each median (ms)."""
    def samples(ms):
        return [ms / 1e3 * (1 + d) for d in (-deviation, 0, deviation)]

    row = {"section": "parse", "op": op, "doc": "records_50mb", "bytes": 1,
           "median": {"morvaxel": morvaxel / 1e3, "lxml": lxml / 1e3},
           "samples": {"morvaxel": samples(morvaxel), "lxml": samples(lxml)},
           "spread": {"morvaxel": deviation, "lxml": deviation}}
    row.update(extra)
    return row


def test_compare_marks_changes_beyond_the_noise():
    old = {"rows": [
        timing("same", 100, 1000),
        timing("slower", 100, 1000),
        timing("machine slower", 100, 1000),
        timing("faster", 100, 1000),
        timing("noisy", 100, 1000, deviation=0.4),
        timing("gone", 100, 1000),
        {"section": "memory", "op": "peak memory", "doc": "records_50mb",
         "peak_mib": {"morvaxel": 100, "lxml": 500}},
    ]}
    new = {"rows": [
        timing("same", 104, 1000),
        timing("slower", 130, 1000),
        timing("machine slower", 130, 1300),  # lxml slowed alike
        timing("faster", 70, 1000),
        timing("noisy", 130, 1000, deviation=0.4),
        timing("new", 100, 1000),
        {"section": "memory", "op": "peak memory", "doc": "records_50mb",
         "peak_mib": {"morvaxel": 150, "lxml": 500}},
    ]}
    marks = {c["key"][2]: c["mark"] for c in report.compare_rows(old, new)}
    assert marks == {"same": "", "slower": "slower", "machine slower": "",
                     "faster": "faster", "noisy": "", "peak memory": "slower"}
    lines, slower = report.compare(old, new)
    assert slower == 2
    assert sum("SLOWER" in line for line in lines) == 2


def test_compare_reads_the_older_layout_of_allocator_rows(tmp_path):
    # Runs before the allocator rows joined the others kept them by setting.
    old_file = tmp_path / "old.json"
    old_file.write_text(
        '{"rows": [], "allocators": {"hugetlb=1": [{"section": "parse", '
        '"op": "parse(bytes)", "doc": "d", "median": {"morvaxel": 0.1}, '
        '"spread": {"morvaxel": 0.01}}]}}')
    new = {"rows": [dict(section="allocators", config="hugetlb=1", op="parse(bytes)",
                         doc="d", median={"morvaxel": 0.2}, spread={"morvaxel": 0.01})]}
    (row,) = report.compare_rows(report.load_results(old_file), new)
    assert (row["key"], row["mark"]) == (
        ("allocators", "hugetlb=1", "parse(bytes)", "d"), "slower")


def test_runs_joined_by_commas_merge_to_each_rows_least_disturbed_run(tmp_path):
    # Each contender of each row comes from the run where it was lowest,
    # with that run's samples; rows one run lacks still come through.
    runs = [
        {"rows": [timing("a", 100, 900), timing("b", 300, 1000)]},
        {"rows": [timing("a", 120, 800), timing("b", 200, 1100),
                  {"section": "memory", "op": "peak memory", "doc": "d",
                   "peak_mib": {"morvaxel": 90}}]},
        {"rows": [{"section": "memory", "op": "peak memory", "doc": "d",
                   "peak_mib": {"morvaxel": 80}}]},
    ]
    paths = []
    for i, run in enumerate(runs):
        paths.append(tmp_path / f"run{i}.json")
        paths[-1].write_text(json.dumps(run))
    merged = report.load_results(",".join(str(p) for p in paths))
    rows = {r["op"]: r for r in merged["rows"]}
    assert {op: r.get("median") or r.get("peak_mib") for op, r in rows.items()} == {
        "a": {"morvaxel": 0.1, "lxml": 0.8},
        "b": {"morvaxel": 0.2, "lxml": 1.0},
        "peak memory": {"morvaxel": 80},
    }
    assert rows["a"]["samples"]["lxml"] == runs[1]["rows"][0]["samples"]["lxml"]
