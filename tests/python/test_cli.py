"""The morvaxel command line, end to end in a child interpreter."""

import subprocess
import sys
from pathlib import Path

import pytest

from package_under_test import morvaxel, subprocess_env

DECLARATION = '<?xml version="1.0" encoding="UTF-8"?>'
DOC = '<r><a id="1">x</a><a id="2"><b>y</b></a></r>'
BROKEN = "<a><b></a>"
BROKEN_MESSAGES = ["Mismatched tags: expected </b>, got </a>", "Unclosed tag: <a>"]


def run(*args, cwd, stdin=None):
    return subprocess.run(
        [sys.executable, "-m", "morvaxel", *args],
        cwd=cwd,
        env=subprocess_env(),
        input=stdin.encode() if stdin is not None else None,
        capture_output=True,
        timeout=60,
    )


def lines(*items):
    return "".join(f"{item}\n" for item in items)


@pytest.fixture
def files(tmp_path):
    """A directory with doc.xml (four elements), one.xml and broken.xml."""
    (tmp_path / "doc.xml").write_text(DOC)
    (tmp_path / "one.xml").write_text('<o id="9">z</o>')
    (tmp_path / "broken.xml").write_text(BROKEN)
    return tmp_path


def check(result, *, status, stdout, stderr=""):
    assert (result.returncode, result.stdout.decode(), result.stderr.decode()) == (
        status,
        stdout,
        stderr,
    )


class TestXPath:
    @pytest.mark.parametrize(
        "args, stdout",
        [
            (["a"], lines('<a id="1">x</a>', '<a id="2"><b>y</b></a>')),
            (["a", "--text"], lines("x", "y")),
            (["a", "--count"], lines(2)),
            (["a[2]", "--pretty"], '<a id="2">\n  <b>y</b>\n</a>\n'),
            (["a", "--compact"], lines('<a id="1">x</a>', '<a id="2"><b>y</b></a>')),
            (["//@id"], lines('id="1"', 'id="2"')),
            (["//@id", "--text"], lines(1, 2)),
            (["//b/text()"], lines("y")),
            (["/"], lines(DOC)),
        ],
        ids=[
            "xml",
            "text",
            "count",
            "pretty",
            "compact",
            "attributes",
            "attribute-values",
            "text-node",
            "document-node",
        ],
    )
    def test_selected_nodes(self, files, args, stdout):
        check(run("doc.xml", "--xpath", *args, cwd=files), status=0, stdout=stdout)

    @pytest.mark.parametrize(
        "names, args, stdout, stderr",
        [
            (["doc.xml"], ["zzz"], "", "doc.xml"),
            (["doc.xml"], ["zzz", "--count"], lines(0), "doc.xml"),
            (["one.xml", "doc.xml"], ["a", "--text"], lines("doc.xml: x", "doc.xml: y"), "one.xml"),
            (["-"], ["zzz"], "", "<stdin>"),
        ],
        ids=["nothing", "count-nothing", "one-of-two-files", "stdin"],
    )
    def test_nothing_selected_exits_1_and_says_so(self, files, names, args, stdout, stderr):
        # As grep does when it finds no line: status 1, and a word on stderr.
        result = run(*names, "--xpath", *args, cwd=files, stdin=DOC.replace("a", "x"))
        check(result, status=1, stdout=stdout, stderr=f"morvaxel: {stderr}: nothing selected\n")

    def test_attribute_keeps_its_quotes(self, tmp_path):
        (tmp_path / "q.xml").write_text("<r t='say \"hi\"' u=\"it's\"/>")
        result = run("q.xml", "--xpath", "@*", cwd=tmp_path)
        check(result, status=0, stdout=lines("t='say \"hi\"'", "u=\"it's\""))

    def test_decode(self, tmp_path):
        (tmp_path / "d.xml").write_text("<r t='&quot;&lt;&amp;'>Fish &amp; chips</r>")
        for args, stdout in [
            (["--xpath", ".", "--text"], "Fish &amp; chips"),
            (["--xpath", ".", "--text", "--decode"], "Fish & chips"),
            (["--xpath", "@t", "--decode"], 't="&quot;&lt;&amp;"'),
            (["--compact", "--decode"], DECLARATION + '<r t="&quot;&lt;&amp;">Fish &amp; chips</r>'),
        ]:
            check(run("d.xml", *args, cwd=tmp_path), status=0, stdout=lines(stdout))

    def test_several_files_prefix_every_line(self, files):
        result = run("doc.xml", "one.xml", "--xpath", "//text()", "--text", cwd=files)
        check(result, status=0, stdout=lines("doc.xml: x", "doc.xml: y", "one.xml: z"))

    def test_multiline_text_is_prefixed_line_by_line(self, tmp_path):
        (tmp_path / "m.xml").write_text("<r>1\n2</r>")
        (tmp_path / "n.xml").write_text("<r/>")
        result = run("m.xml", "n.xml", "--xpath", ".", "--text", cwd=tmp_path)
        check(result, status=0, stdout=lines("m.xml: 1", "m.xml: 2", "n.xml: "))

    def test_query_nested_too_deeply_is_an_error(self, files):
        query = "a[" + "(" * 1000 + "1" + ")" * 1000 + "]"
        result = run("doc.xml", "--xpath", query, cwd=files)
        assert result.returncode == 2
        assert result.stdout == b""
        assert result.stderr.decode().startswith("morvaxel: error: bad --xpath query: ")
        assert b"Traceback" not in result.stderr


    @pytest.mark.parametrize(
        "query, message",
        [
            ("a[cont(.)]", "unknown function 'cont' at offset 2 of the query: cont(.)]"),
            ("a[@id='1]", "quote ' is not closed at offset 6 of the query: '1]"),
            ("a b", "unexpected 'b' at offset 2 of the query: b"),
        ],
    )
    def test_query_that_cannot_be_read_is_an_error(self, files, query, message):
        result = run("doc.xml", "--xpath", query, cwd=files)
        check(result, status=2, stdout="", stderr=f"morvaxel: error: bad --xpath query: {message}\n")


class TestEvaluate:
    @pytest.mark.parametrize(
        "args, stdout",
        [
            (["count(//a)"], lines(2)),
            (["sum(//@id) * 2"], lines(6)),
            (["1 div 4"], lines("0.250000")),
            (["-1 div 0"], lines("-Infinity")),
            (["0 div 0"], lines("NaN")),
            (["//a[1]/@id = '1'"], lines("true")),
            (["//a/@id = '3'"], lines("false")),
            (["concat(name(/*), ': ', string(//b))"], lines("r: y")),
            (["''"], lines("")),
            (["//a"], lines('<a id="1">x</a>', '<a id="2"><b>y</b></a>')),
            (["//a", "--text"], lines("x", "y")),
            (["//b | //a[1]/@id", "--pretty"], lines('id="1"', "<b>y</b>")),
        ],
        ids=["count", "sum", "fraction", "minus-infinity", "nan", "true", "false", "string",
             "empty-string", "nodes", "nodes-text", "union"],
    )
    def test_values(self, files, args, stdout):
        check(run("doc.xml", "--evaluate", *args, cwd=files), status=0, stdout=stdout)

    def test_several_files_and_nothing_selected(self, files):
        result = run("doc.xml", "one.xml", "--evaluate", "count(//a)", cwd=files)
        check(result, status=0, stdout=lines("doc.xml: 2", "one.xml: 0"))
        result = run("doc.xml", "one.xml", "--evaluate", "//b", "--text", cwd=files)
        check(result, status=1, stdout=lines("doc.xml: y"),
              stderr="morvaxel: one.xml: nothing selected\n")

    def test_numbers_print_as_string_writes_them(self):
        from morvaxel import cli

        doc = morvaxel.parse("<r/>")
        for expr in ["7", "-0", "0.1 + 0.2", "2 div 3", "-1 div 3", "1 div 0", "0 div 0",
                     "9007199254740993 * 1024", "100000000000000000000", "-0.0000001"]:
            assert cli._number_text(doc.evaluate(expr)) == doc.evaluate(f"string({expr})"), expr

    def test_expression_that_cannot_be_read_is_an_error(self, files):
        result = run("doc.xml", "--evaluate", "count(//a) +", cwd=files)
        check(result, status=2, stdout="", stderr="morvaxel: error: bad --evaluate expression: "
              "expected an operand at offset 12 of the query (its end)\n")

    def test_expression_nested_too_deeply_is_an_error(self, files):
        result = run("doc.xml", "--evaluate", "(" * 1000 + "1" + ")" * 1000, cwd=files)
        assert (result.returncode, result.stdout) == (2, b"")
        assert result.stderr.decode().startswith("morvaxel: error: bad --evaluate expression: ")


class TestCount:
    def test_counts_elements(self, files):
        check(run("doc.xml", "--count", cwd=files), status=0, stdout=lines(4))

    def test_several_files(self, files):
        result = run("doc.xml", "one.xml", "--count", cwd=files)
        check(result, status=0, stdout=lines("doc.xml: 4", "one.xml: 1"))


class TestValidate:
    def test_well_formed_prints_nothing(self, files):
        check(run("doc.xml", "--validate", cwd=files), status=0, stdout="")

    def test_problems_exit_1(self, files):
        result = run("broken.xml", "--validate", cwd=files)
        check(result, status=1, stdout=lines(*BROKEN_MESSAGES))

    def test_several_files_prefix_each_message(self, files):
        result = run("doc.xml", "broken.xml", "--validate", cwd=files)
        expected = lines(*(f"broken.xml: {m}" for m in BROKEN_MESSAGES))
        check(result, status=1, stdout=expected)


class TestRewrite:
    def test_compact(self, files):
        result = run("doc.xml", "--compact", cwd=files)
        check(result, status=0, stdout=lines(DECLARATION + DOC))

    def test_pretty(self, tmp_path):
        (tmp_path / "p.xml").write_text('<r><a id="1">x</a><b/></r>')
        expected = lines(DECLARATION, "<r>", '  <a id="1">x</a>', "  <b/>", "</r>")
        check(run("p.xml", "--pretty", cwd=tmp_path), status=0, stdout=expected)

    def test_output_is_utf8_whatever_the_locale(self, tmp_path):
        (tmp_path / "u.xml").write_text("<r>\u00e9\u20ac</r>", encoding="utf-8")
        result = subprocess.run(
            [sys.executable, "-m", "morvaxel", "u.xml", "--compact"],
            cwd=tmp_path,
            env=subprocess_env(LC_ALL="C", PYTHONIOENCODING="ascii"),
            capture_output=True,
            timeout=60,
        )
        assert result.returncode == 0, result.stderr
        assert result.stdout.decode("utf-8") == lines(DECLARATION + "<r>\u00e9\u20ac</r>")


class TestStandardInput:
    def test_dash_reads_stdin(self, tmp_path):
        check(run("-", "--count", cwd=tmp_path, stdin=DOC), status=0, stdout=lines(4))

    def test_stdin_is_named_in_prefixes(self, files):
        result = run("-", "broken.xml", "--count", cwd=files, stdin=DOC)
        check(result, status=0, stdout=lines("<stdin>: 4", "broken.xml: 2"))

    def test_validate_stdin(self, tmp_path):
        result = run("-", "--validate", cwd=tmp_path, stdin=BROKEN)
        check(result, status=1, stdout=lines(*BROKEN_MESSAGES))


class TestErrors:
    @pytest.mark.parametrize(
        "name, reason",
        [("missing.xml", "No such file or directory"), ("sub", "Is a directory")],
        ids=["missing-file", "directory"],
    )
    def test_unreadable_file(self, files, name, reason):
        (files / "sub").mkdir()
        result = run(name, "--count", cwd=files)
        stderr = f"morvaxel: error: cannot read {name}: {reason}\n"
        check(result, status=2, stdout="", stderr=stderr)

    def test_other_files_are_still_processed(self, files):
        result = run("doc.xml", "missing.xml", "one.xml", "--count", cwd=files)
        check(
            result,
            status=2,
            stdout=lines("doc.xml: 4", "one.xml: 1"),
            stderr="morvaxel: error: cannot read missing.xml: No such file or directory\n",
        )

    def test_unreadable_file_outranks_validation_problems(self, files):
        result = run("broken.xml", "missing.xml", "--validate", cwd=files)
        assert result.returncode == 2
        expected = lines(*(f"broken.xml: {m}" for m in BROKEN_MESSAGES))
        assert result.stdout.decode() == expected

    def test_text_that_is_not_utf8(self, tmp_path):
        (tmp_path / "latin1.xml").write_bytes(b"<r>caf\xe9</r>")
        result = run("latin1.xml", "--compact", cwd=tmp_path)
        message = "latin1.xml: text is not valid UTF-8 (invalid continuation byte)"
        check(result, status=2, stdout="", stderr=f"morvaxel: error: {message}\n")

    NOT_ALLOWED = "argument {}: not allowed with argument {}"

    @pytest.mark.parametrize(
        "args, message",
        [
            pytest.param([], "the following arguments are required: FILE", id="no-file"),
            pytest.param(
                ["doc.xml"],
                "nothing to do: give one of --xpath, --evaluate, --count, --validate, --pretty or "
                "--compact",
                id="no-action",
            ),
            pytest.param(
                ["doc.xml", "--text"], "argument --text: needs --xpath or --evaluate", id="text-alone"
            ),
            pytest.param(
                ["doc.xml", "--xpath", "a", "--evaluate", "1"],
                NOT_ALLOWED.format("--evaluate", "--xpath"),
                id="xpath-evaluate",
            ),
            pytest.param(
                ["doc.xml", "--evaluate", "a", "--count"],
                NOT_ALLOWED.format("--count", "--evaluate"),
                id="evaluate-count",
            ),
            pytest.param(
                ["doc.xml", "--count", "--validate"],
                NOT_ALLOWED.format("--validate", "--count"),
                id="count-validate",
            ),
            pytest.param(
                ["doc.xml", "--xpath", "a", "--validate"],
                NOT_ALLOWED.format("--validate", "--xpath"),
                id="xpath-validate",
            ),
            pytest.param(
                ["doc.xml", "--xpath", "a", "--text", "--count"],
                NOT_ALLOWED.format("--count", "--text"),
                id="text-count",
            ),
            pytest.param(
                ["doc.xml", "--count", "--pretty"],
                NOT_ALLOWED.format("--pretty", "--count"),
                id="count-pretty",
            ),
            pytest.param(
                ["doc.xml", "--pretty", "--compact"],
                NOT_ALLOWED.format("--compact", "--pretty"),
                id="pretty-compact",
            ),
            pytest.param(
                ["doc.xml", "--frobnicate"],
                "unrecognized arguments: --frobnicate",
                id="unknown-option",
            ),
        ],
    )
    def test_usage_errors(self, files, args, message):
        result = run(*args, cwd=files)
        stderr = result.stderr.decode()
        assert result.returncode == 2
        assert result.stdout == b""
        assert stderr.startswith("usage: morvaxel ")
        assert stderr.endswith(f"morvaxel: error: {message}\n")

    def test_reader_going_away_is_quiet(self, tmp_path):
        (tmp_path / "big.xml").write_text("<r>" + "<a>x</a>" * 200_000 + "</r>")
        child = subprocess.Popen(
            [sys.executable, "-m", "morvaxel", "big.xml", "--pretty"],
            cwd=tmp_path,
            env=subprocess_env(),
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
        )
        child.stdout.read(100)
        child.stdout.close()
        stderr = child.stderr.read()
        assert child.wait(timeout=60) == 141
        assert stderr == b""


class TestProgram:
    def test_version(self, tmp_path):
        result = run("--version", cwd=tmp_path)
        check(result, status=0, stdout=f"morvaxel {morvaxel.__version__}\n")

    def test_console_script(self, files):
        script = Path(sys.executable).parent / "morvaxel"
        if not script.exists():
            pytest.skip("the morvaxel script is not installed beside this interpreter")
        result = subprocess.run(
            [str(script), "doc.xml", "--count"],
            cwd=files,
            env=subprocess_env(),
            capture_output=True,
            timeout=60,
        )
        check(result, status=0, stdout=lines(4))


@pytest.fixture
def many(tmp_path):
    """Files of every outcome, mixed: fine, broken, unreadable and not UTF-8."""
    names = []
    for k in range(24):
        name = f"f{k:02}.xml"
        if k % 7 == 3:
            (tmp_path / name).write_text(BROKEN)
        elif k % 7 == 5:
            (tmp_path / name).write_bytes(b"<r>caf\xe9</r>")
        elif k % 7 != 6:  # k % 7 == 6 stays missing
            items = "".join(f'<a id="{k}-{i}">t{i}</a>' for i in range(k * 40))
            (tmp_path / name).write_text(f"<r>{items}<b>{k}</b></r>")
        names.append(name)
    return tmp_path, names


class TestManyFiles:
    ACTIONS = {
        "xpath": ["--xpath", "//a[position() mod 9 = 1]|//b"],
        "text": ["--xpath", "//b", "--text"],
        "nothing": ["--xpath", "//a[@id = '4-1']"],
        "evaluate": ["--evaluate", "count(//a) + sum(//b)"],
        "count": ["--count"],
        "validate": ["--validate"],
        "pretty": ["--pretty"],
    }

    @pytest.mark.parametrize("action", ACTIONS.values(), ids=ACTIONS.keys())
    @pytest.mark.parametrize("jobs", [[], ["-j", "2"], ["--jobs", "5"]],
                             ids=["default", "2", "5"])
    def test_parallel_output_is_the_serial_output(self, many, action, jobs):
        directory, names = many
        serial = run(*names, *action, "-j", "1", cwd=directory)
        parallel = run(*names, *action, *jobs, cwd=directory)
        assert serial.returncode == 2 and serial.stdout
        assert (parallel.returncode, parallel.stdout, parallel.stderr) == (
            serial.returncode, serial.stdout, serial.stderr)

    def test_bad_query_stops_at_the_first_file(self, many):
        directory, names = many
        query = "a[" + "(" * 1000 + "1" + ")" * 1000 + "]"
        result = run(*names, "--xpath", query, "-j", "3", cwd=directory)
        assert (result.returncode, result.stdout) == (2, b"")
        assert result.stderr.decode().count("bad --xpath query") == 1

    @pytest.mark.parametrize("jobs", ["0", "-1", "x"])
    def test_jobs_must_be_a_positive_number(self, files, jobs):
        result = run("doc.xml", "--count", "-j", jobs, cwd=files)
        assert result.returncode == 2
        assert "argument -j/--jobs: not a positive whole number" in result.stderr.decode()

    def test_recursive_walks_directories_for_xml_files_in_sorted_order(self, files):
        (files / "sub" / "deeper").mkdir(parents=True)
        (files / "sub" / "z.xml").write_text("<z/>")
        (files / "sub" / "deeper" / "y.xml").write_text("<y><y/></y>")
        (files / "sub" / "notes.txt").write_text("not xml")
        result = run("-r", "sub", "one.xml", "--count", cwd=files)
        check(result, status=0,
              stdout=lines("sub/deeper/y.xml: 2", "sub/z.xml: 1", "one.xml: 1"))
        # Without -r a directory is still an unreadable file.
        assert run("sub", "--count", cwd=files).returncode == 2


def run_with_stderr(args, cwd, *, terminal, tqdm=True, min_bytes=1 << 30):
    """Runs the command line with the bar's delay at zero and standard error
    on a pseudo-terminal (or a pipe); returns the status, standard output and
    everything written to standard error."""
    import fcntl
    import os
    import pty
    import select
    import struct
    import termios

    code = (
        "import sys\n"
        + ("" if tqdm else "sys.modules['tqdm'] = None\n")
        + "import morvaxel.cli as cli\n"
        "cli._PROGRESS_DELAY = 0\n"
        f"cli._PROGRESS_MIN_BYTES = {min_bytes}\n"
        "sys.exit(cli.main(sys.argv[1:]))\n"
    )
    command = [sys.executable, "-c", code, *args]
    if not terminal:
        result = subprocess.run(command, cwd=cwd, env=subprocess_env(),
                                capture_output=True, timeout=60)
        return result.returncode, result.stdout, result.stderr.decode()
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 100, 0, 0))
    with subprocess.Popen(command, cwd=cwd, env=subprocess_env(),
                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=slave) as child:
        os.close(slave)
        written = b""
        try:
            while select.select([master], [], [], 60)[0]:
                chunk = os.read(master, 65536)
                if not chunk:
                    break
                written += chunk
        except OSError:  # EIO: the child closed its end
            pass
        finally:
            os.close(master)
        stdout = child.stdout.read()
        status = child.wait(timeout=60)
    return status, stdout, written.decode(errors="replace")


class TestProgress:
    """The bar comes from tqdm, on a terminal only, and never changes the
    output. The child sets the bar's delay to zero, so that it draws at once."""

    @pytest.fixture
    def five(self, tmp_path):
        names = [f"f{k}.xml" for k in range(5)]
        for k, name in enumerate(names):
            (tmp_path / name).write_text(f"<r>{'<a/>' * k}</r>")
        return tmp_path, names

    def test_many_files_on_a_terminal(self, five):
        pytest.importorskip("tqdm")
        directory, names = five
        status, stdout, stderr = run_with_stderr([*names, "--count"], directory,
                                                 terminal=True)
        assert (status, stdout) == (0, lines(*(f"f{k}.xml: {k + 1}" for k in range(5))).encode())
        assert "/5" in stderr and "file" in stderr, stderr

    def test_a_large_file_being_read(self, tmp_path):
        pytest.importorskip("tqdm")
        (tmp_path / "big.xml").write_text("<r>" + "<a>x</a>" * 100_000 + "</r>")
        status, stdout, stderr = run_with_stderr(["big.xml", "--count"], tmp_path,
                                                 terminal=True, min_bytes=1)
        assert (status, stdout) == (0, b"100001\n")
        assert "big.xml" in stderr and "B" in stderr, stderr

    def test_errors_still_reach_the_terminal(self, five):
        pytest.importorskip("tqdm")
        directory, names = five
        status, _, stderr = run_with_stderr([*names, "missing.xml", "--count"],
                                            directory, terminal=True)
        assert status == 2
        assert "morvaxel: error: cannot read missing.xml" in stderr

    @pytest.mark.parametrize(
        "terminal, tqdm", [(False, True), (True, False)],
        ids=["stderr_not_a_terminal", "tqdm_not_installed"],
    )
    def test_no_bar(self, five, tmp_path, terminal, tqdm):
        directory, names = five
        status, stdout, stderr = run_with_stderr([*names, "--count"], directory,
                                                 terminal=terminal, tqdm=tqdm, min_bytes=1)
        assert (status, stderr) == (0, "")
        assert stdout == lines(*(f"f{k}.xml: {k + 1}" for k in range(5))).encode()
        status, _, stderr = run_with_stderr([names[4], "--count"], directory,
                                            terminal=terminal, tqdm=tqdm, min_bytes=1)
        assert (status, stderr) == (0, "")
