"""Finds the morvaxel package under test, for the package, CLI and README tests.

The suite normally runs against the installed package. A developer build puts
only the extension module on the path (MORVAXEL_BUILD_DIR or PYTHONPATH); the
pure-Python package is then taken from the source tree, which works with any
build of _morvaxel.
"""

import os
import sys
import sysconfig
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
TREE_PACKAGE_DIR = ROOT / "python"

try:
    import morvaxel
except ImportError:
    sys.path.insert(0, str(TREE_PACKAGE_DIR))
    import morvaxel

import _morvaxel

PACKAGE_DIR = Path(morvaxel.__file__).resolve().parent
MODULE_DIR = Path(_morvaxel.__file__).resolve().parent
# True when the package comes from the source tree rather than an install.
FROM_TREE = PACKAGE_DIR.parent == TREE_PACKAGE_DIR

def subprocess_env(**extra: str) -> dict[str, str]:
    """An environment in which a child interpreter imports the same morvaxel
    and _morvaxel as this one."""
    site = {
        Path(sysconfig.get_paths()[key]).resolve() for key in ("purelib", "platlib")
    }
    dirs = [str(d) for d in (PACKAGE_DIR.parent, MODULE_DIR) if d not in site]
    env = dict(os.environ)
    inherited = [p for p in env.get("PYTHONPATH", "").split(os.pathsep) if p]
    if dirs or inherited:
        env["PYTHONPATH"] = os.pathsep.join(dict.fromkeys(dirs + inherited))
    env.update(extra)
    return env
