"""Under an address-space limit (ulimit -v), every operation that runs out of
memory raises MemoryError and the interpreter goes on; the command line says
so in one line and exits with status 2. Each case runs in a child process
whose limit sits a little above what it has already mapped."""

import subprocess
import sys
import textwrap

import pytest
from package_under_test import subprocess_env

CHILD = textwrap.dedent(
    r"""
    import resource, sys
    import _morvaxel

    def mapped():
        with open("/proc/self/status") as status:
            for line in status:
                if line.startswith("VmSize:"):
                    return int(line.split()[1]) * 1024

    xml = b"<r>" + b"<a x='1'>t</a>" * 3_000_000 + b"</r>"
    doc = _morvaxel.parse(xml)
    broken = "</x>" * 3_000_000
    operations = {
        "parse": lambda: _morvaxel.parse(xml + b"<b/>"),
        "xpath": lambda: doc.xpath("//a|//a/@x"),
        "to_xml": lambda: doc.to_xml(True),
        "validate": lambda: _morvaxel.validate(broken),
    }
    op = operations[sys.argv[1]]
    unlimited = resource.getrlimit(resource.RLIMIT_AS)
    limit = mapped() + (16 << 20)
    resource.setrlimit(resource.RLIMIT_AS, (limit, unlimited[1]))
    try:
        op()
        print("no error")
    except MemoryError:
        print("MemoryError")
    resource.setrlimit(resource.RLIMIT_AS, unlimited)
    print("after", len(_morvaxel.parse("<a><b/><b/></a>").xpath("b")))
    """
)


@pytest.mark.parametrize("op", ["parse", "xpath", "to_xml", "validate"])
def test_operations_raise_memory_error_and_the_interpreter_goes_on(op):
    child = subprocess.run(
        [sys.executable, "-c", CHILD, op], capture_output=True, text=True, timeout=300,
        env={"PYTHONPATH": ":".join(sys.path)},
    )
    assert child.returncode == 0, child.stderr
    assert child.stdout.split("\n")[:2] == ["MemoryError", "after 2"], child.stdout


CLI_CHILD = textwrap.dedent(
    r"""
    import resource, sys
    from morvaxel.cli import main

    with open("/proc/self/status") as status:
        mapped = next(int(l.split()[1]) * 1024 for l in status if l.startswith("VmSize:"))
    limit = mapped + (16 << 20)
    resource.setrlimit(resource.RLIMIT_AS, (limit, resource.getrlimit(resource.RLIMIT_AS)[1]))
    sys.exit(main(sys.argv[1:]))
    """
)


@pytest.mark.parametrize("action", [["--count"], ["--pretty"], ["--validate"]])
def test_command_line_says_out_of_memory_in_one_line(tmp_path, action):
    big = tmp_path / "big.xml"
    big.write_bytes(b"<r>" + b"<a x='1'>t</a>" * 4_000_000 + b"</r>")
    child = subprocess.run(
        [sys.executable, "-c", CLI_CHILD, str(big), *action],
        capture_output=True, text=True, timeout=300,
        env=subprocess_env(),
    )
    assert child.returncode == 2, child.stderr
    assert child.stderr.splitlines() == [f"morvaxel: error: {big}: out of memory"]
