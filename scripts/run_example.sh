#!/usr/bin/env bash
# Installs the package into the project's virtual environment and parses the
# sample document.
set -euo pipefail
source "$(dirname "$0")/env.sh"
if [ ! -x "$VENV/bin/python" ]; then "$(pick_python)" -m venv "$VENV"; fi
"$VENV/bin/python" -m pip install -q --upgrade pip
"$VENV/bin/python" -m pip install -q "$ROOT"
"$VENV/bin/python" "$ROOT/examples/show.py" "${1:-$ROOT/examples/catalog.xml}"
