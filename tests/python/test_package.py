"""The morvaxel package: what it exports, its version, and its type stubs."""

import ast
import importlib.metadata
import re
import subprocess
import sys
from pathlib import Path

import pytest

from package_under_test import (
    FROM_TREE,
    MODULE_DIR,
    PACKAGE_DIR,
    TREE_PACKAGE_DIR,
    _morvaxel,
    morvaxel,
    subprocess_env,
)

STUB = TREE_PACKAGE_DIR / "_morvaxel.pyi"
installed_only = pytest.mark.skipif(FROM_TREE, reason="morvaxel is not installed")


class TestPackage:
    # Names the package adds to the module's, written in Python.
    OWN_NAMES = {"read_xml"}

    def test_reexports_every_public_name_of_the_module(self):
        public = {name for name in dir(_morvaxel) if not name.startswith("_")}
        assert sorted(morvaxel.__all__) == sorted(public | self.OWN_NAMES)
        for name in public:
            assert getattr(morvaxel, name) is getattr(_morvaxel, name), name

    def test_version(self):
        assert re.fullmatch(r"\d+\.\d+\.\d+([.-]?\w+)*", morvaxel.__version__)

    @installed_only
    def test_version_is_the_distribution_version(self):
        assert importlib.metadata.version("morvaxel") == morvaxel.__version__

    @installed_only
    def test_installed_beside_the_module(self):
        assert PACKAGE_DIR.parent == MODULE_DIR
        assert (PACKAGE_DIR / "py.typed").is_file()
        stub = STUB.read_text()
        assert (MODULE_DIR / "_morvaxel.pyi").read_text() == stub
        assert (MODULE_DIR / "_morvaxel-stubs" / "__init__.pyi").read_text() == stub


def run_mypy_tool(args, cwd):
    """Runs a mypy tool in a child interpreter that sees the package under
    test: through site-packages when installed, else the source tree."""
    pytest.importorskip("mypy", reason="mypy is not installed")
    extra = {"MYPYPATH": str(TREE_PACKAGE_DIR)} if FROM_TREE else {}
    return subprocess.run(
        [sys.executable, "-m", *args],
        cwd=cwd,
        env=subprocess_env(**extra),
        capture_output=True,
        text=True,
        timeout=300,
    )


def pybind_signature(function):
    """The parameters and return type from a pybind11 docstring's first line:
    `name(self: T, a: str, pretty: bool = True) -> R`."""
    match = re.match(r"\w*\((.*)\) -> (.+)$", function.__doc__.splitlines()[0])
    names = []
    for param in filter(None, match[1].split(", ")):  # none: "f() -> R"
        if param == "/":
            # The parameters so far are positional-only, argN in the stub.
            names = [f"arg{i}" + n[len(n.partition("=")[0]) :] for i, n in enumerate(names)]
            continue
        name, _, rest = param.partition(": ")
        default = rest.partition(" = ")[2]
        if name != "self":
            names.append(f"{name}={default}" if default else name)
    return names, match[2]


def stub_signature(function: ast.FunctionDef):
    """The same form for a stub function; positional-only parameters show as
    argN, as pybind11 names them."""
    args = function.args
    positional_only = [a for a in args.posonlyargs if a.arg != "self"]
    names = [f"arg{i}" for i, _ in enumerate(positional_only)]
    names += [a.arg for a in args.args if a.arg != "self"]
    defaults = [ast.unparse(d) for d in args.defaults]
    if defaults:
        names[-len(defaults) :] = [f"{n}={d}" for n, d in zip(names[-len(defaults) :], defaults)]
    if args.kwonlyargs:
        names.append("*")
        for a, d in zip(args.kwonlyargs, args.kw_defaults):
            names.append(a.arg if d is None else f"{a.arg}={ast.unparse(d)}")
    return names, ast.unparse(function.returns)


def stub_functions():
    """A parameter set (qualified name, function) for every function and
    method in the stub."""
    tree = ast.parse(STUB.read_text())
    for node in tree.body:
        if isinstance(node, ast.FunctionDef):
            yield pytest.param(node.name, node, id=node.name)
        elif isinstance(node, ast.ClassDef):
            for item in node.body:
                if isinstance(item, ast.FunctionDef) and not item.decorator_list:
                    name = f"{node.name}.{item.name}"
                    yield pytest.param(name, item, id=name)


def outer_type(annotation):
    """`list` for `list[_morvaxel.Element]`, `Document` for `_morvaxel.Document`,
    `Iterator` for `collections.abc.Iterator[str]`, `dict | None` for
    `dict[str, list[str]] | None`."""
    annotation = annotation.replace("_morvaxel.", "").replace("collections.abc.", "")
    while "[" in annotation:
        annotation = re.sub(r"\[[^\[\]]*\]", "", annotation)
    return annotation


class TestStubs:
    # Class-level differences that come from pybind11 rather than from the
    # stub: the classes have pybind11's metaclass, and Element has no
    # constructor (pybind11 gives it an __init__ that always raises).
    ALLOWLIST = [
        "_morvaxel.Document",
        "_morvaxel.Element",
        "_morvaxel.Element.__init__",
        "_morvaxel.XPath",
    ]

    def test_stubtest(self, tmp_path):
        (tmp_path / "allowlist.txt").write_text("\n".join(self.ALLOWLIST) + "\n")
        result = run_mypy_tool(
            ["mypy.stubtest", "_morvaxel", "morvaxel", "--allowlist", "allowlist.txt"],
            cwd=tmp_path,
        )
        assert result.returncode == 0, result.stdout + result.stderr

    @pytest.mark.parametrize("name, function", list(stub_functions()))
    def test_signature_matches_the_binding(self, name, function):
        # stubtest cannot see pybind11 signatures; the docstrings hold them.
        runtime = _morvaxel
        for part in name.split("."):
            runtime = getattr(runtime, part, None)
        assert runtime is not None, f"{name} is in the stub but not in _morvaxel"
        names, returns = stub_signature(function)
        runtime_names, runtime_returns = pybind_signature(runtime)
        assert names == runtime_names
        # Types are spelled differently on the two sides (_morvaxel.Document,
        # dict); the outer type must agree.
        assert outer_type(returns) == outer_type(runtime_returns)

    def test_properties_match_the_binding(self):
        tree = ast.parse(STUB.read_text())
        for cls in (n for n in tree.body if isinstance(n, ast.ClassDef)):
            stub = {
                f.name
                for f in cls.body
                if isinstance(f, ast.FunctionDef) and any(
                    ast.unparse(d) == "property" for d in f.decorator_list
                )
            }
            runtime = getattr(_morvaxel, cls.name).__dict__
            assert stub == {k for k, v in runtime.items() if isinstance(v, property)}

    def test_user_code_type_checks(self, tmp_path):
        (tmp_path / "user.py").write_text(
            "import morvaxel\n"
            "doc = morvaxel.parse(b'<a x=\"1\"/>')\n"
            "reveal_type(doc.root.children)\n"
            "reveal_type(doc.root.attrs)\n"
            "reveal_type(morvaxel.validate('<a/>'))\n"
            "doc.root.attr(name='x')\n"
            "morvaxel.parse_file(3)\n"
        )
        result = run_mypy_tool(
            ["mypy", "--strict", "--cache-dir", str(tmp_path / "cache"), "user.py"],
            cwd=tmp_path,
        )
        # Older mypy releases spell builtin types with their module.
        report = [
            line.split(": ", 1)[1].replace("builtins.", "")
            for line in result.stdout.splitlines()
            if line.startswith("user.py:")
        ]
        assert report == [
            'note: Revealed type is "list[_morvaxel.Element]"',
            'note: Revealed type is "dict[str, str]"',
            'note: Revealed type is "list[str]"',
            'error: Unexpected keyword argument "name" for "attr" of "Element"  [call-arg]',
            'note: "attr" defined in "_morvaxel"',
            'error: Argument 1 to "parse_file" has incompatible type "int"; '
            'expected "str | bytes | PathLike[str] | PathLike[bytes]"  [arg-type]',
        ], result.stdout
