#!/usr/bin/env bash
# Installs the package into the project's virtual environment and runs the
# morvaxel command line on the sample catalog (or on the file given): counts
# its elements, lists the names of the items in stock and checks its tags.
set -euo pipefail
source "$(dirname "$0")/env.sh"
if [ ! -x "$VENV/bin/python" ]; then "$(pick_python)" -m venv "$VENV"; fi
"$VENV/bin/python" -m pip install -q --upgrade pip
"$VENV/bin/python" -m pip install -q "$ROOT"
FILE=${1:-$ROOT/examples/catalog.xml}
show() {  # prints a command, then runs it
  echo "\$ $*"
  "$VENV/bin/$@"
}
show morvaxel "$FILE" --count
show morvaxel "$FILE" --xpath "//item[qty > 0]/name" --text
show morvaxel "$FILE" --validate
echo "(no problems found)"
