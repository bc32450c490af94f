#!/usr/bin/env bash
# Installs the package into the project's virtual environment and runs the
# morvaxel command line on the sample catalog (or on the file given): counts
# its elements, lists the names of the items in stock and checks its tags.
set -euo pipefail
source "$(dirname "$0")/env.sh"
if [ ! -x "$VENV/bin/python" ]; then "$(pick_python)" -m venv "$VENV"; fi
"$VENV/bin/python" -m pip install -q --upgrade pip
"$VENV/bin/python" -m pip install -q "$ROOT"
MORVAXEL="$VENV/bin/morvaxel"
FILE=${1:-$ROOT/examples/catalog.xml}
QUERY="//item[qty > 0]/name"

echo "\$ morvaxel $FILE --count"
"$MORVAXEL" "$FILE" --count
echo "\$ morvaxel $FILE --xpath \"$QUERY\" --text"
"$MORVAXEL" "$FILE" --xpath "$QUERY" --text
echo "\$ morvaxel $FILE --validate"
"$MORVAXEL" "$FILE" --validate
echo "(no problems found)"
