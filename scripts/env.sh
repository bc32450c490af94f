# Shared by the scripts: picks the Python 3.12 interpreter (any CPython >= 3.10
# works; MORVAXEL_PYTHON overrides) and the project's virtual environment.
pick_python() {
  if [ -n "${MORVAXEL_PYTHON:-}" ]; then echo "$MORVAXEL_PYTHON"; return; fi
  if command -v pyenv >/dev/null 2>&1; then
    local v
    v=$(pyenv versions --bare 2>/dev/null | grep -E '^3\.12(\.[0-9]+)?$' | tail -n 1)
    if [ -n "$v" ]; then echo "$(pyenv prefix "$v")/bin/python"; return; fi
  fi
  for p in python3.12 python3; do
    if command -v "$p" >/dev/null 2>&1; then command -v "$p"; return; fi
  done
  echo "no python3 found" >&2
  return 1
}

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
VENV="${MORVAXEL_VENV:-$ROOT/.venv}"
