"""The README's examples run as written, so they cannot go stale.

```python blocks are doctests, run from the repository root (they read
examples/catalog.xml) in one namespace, each block after those before it.
```console blocks are shell sessions: every "$ " command runs in bash with
`morvaxel` standing for this interpreter's `-m morvaxel`, and its output,
standard output and error together, must equal the lines below it.
"""

import doctest
import re
import shlex
import subprocess
import sys
from dataclasses import dataclass

import pytest

from package_under_test import ROOT, subprocess_env

README = ROOT / "README.md"


@dataclass
class Block:
    language: str
    text: str
    line: int  # of the first line inside the fence


def readme_blocks(language):
    source = README.read_text()
    return [
        Block(m[1], m[2], source.count("\n", 0, m.start(2)) + 1)
        for m in re.finditer(r"^```(\w+)\n(.*?)^```$", source, re.M | re.S)
        if m[1] == language
    ]


def run_doctest(block, namespace):
    """Runs one block in `namespace`, which keeps what the block defines;
    returns the failure report, empty when every example passed."""
    test = doctest.DocTestParser().get_doctest(
        block.text, namespace, f"README.md line {block.line}", str(README), block.line - 1
    )
    report = []
    runner = doctest.DocTestRunner()
    runner.run(test, out=report.append, clear_globs=False)
    namespace.update(test.globs)
    return "".join(report)


PYTHON_BLOCKS = readme_blocks("python")
CONSOLE_BLOCKS = readme_blocks("console")


class TestReadme:
    def test_has_examples(self):
        assert PYTHON_BLOCKS and CONSOLE_BLOCKS

    @pytest.mark.parametrize(
        "index", range(len(PYTHON_BLOCKS)), ids=[f"line-{b.line}" for b in PYTHON_BLOCKS]
    )
    def test_python_block(self, index, monkeypatch):
        block = PYTHON_BLOCKS[index]
        monkeypatch.chdir(ROOT)
        namespace = {}
        for earlier in PYTHON_BLOCKS[:index]:
            run_doctest(earlier, namespace)
        report = run_doctest(block, namespace)
        assert not report, report

    @pytest.mark.parametrize(
        "block", CONSOLE_BLOCKS, ids=[f"line-{b.line}" for b in CONSOLE_BLOCKS]
    )
    def test_console_block(self, block, tmp_path):
        shim = tmp_path / "bin" / "morvaxel"
        shim.parent.mkdir()
        shim.write_text(f'#!/bin/sh\nexec {shlex.quote(sys.executable)} -m morvaxel "$@"\n')
        shim.chmod(0o755)
        env = subprocess_env()
        env["PATH"] = f"{shim.parent}:{env['PATH']}"
        sessions = re.findall(r"^\$ (.*)\n((?:(?!\$ ).*\n)*)", block.text, re.M)
        assert sessions, "no commands"
        for command, expected in sessions:
            result = subprocess.run(
                ["bash", "-c", command],
                cwd=ROOT,
                env=env,
                stdout=subprocess.PIPE,
                stderr=subprocess.STDOUT,
                text=True,
                timeout=60,
            )
            assert result.stdout == expected, command
