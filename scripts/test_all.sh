#!/usr/bin/env bash
# Installs everything the project needs and runs every suite, stage by stage:
# install, format check, release build + C++ tests, sanitizer build + C++
# tests, module install + Python tests, wheel install in a fresh environment.
set -euo pipefail
source "$(dirname "$0")/env.sh"
cd "$ROOT"
JOBS=${JOBS:-$(nproc)}
START=$SECONDS
stage() { printf '\n=== %s (at %ds) ===\n' "$1" $((SECONDS - START)); }

stage "install system packages"
if command -v apt-get >/dev/null 2>&1 && [ "$(id -u)" = 0 ]; then
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    libgtest-dev libgmock-dev clang-format ninja-build clang libclang-rt-14-dev locales >/dev/null
  # A comma-decimal locale, so that the tests of numbers read and written
  # whatever the process locale run instead of skipping.
  localedef -i de_DE -c -f UTF-8 de_DE.UTF-8
else
  echo "not root or no apt-get: assuming GoogleTest and clang-format are installed"
fi

stage "install Python packages"
if [ ! -x "$VENV/bin/python" ]; then "$(pick_python)" -m venv "$VENV"; fi
PY="$VENV/bin/python"
"$PY" -m pip install -q --upgrade pip
"$PY" -m pip install -q "pybind11>=3,<4" "scikit-build-core>=1.0" cmake ninja \
  pytest hypothesis lxml mypy pugixml pygixml matplotlib pandas pandas-stubs \
  pyarrow "dask[dataframe]" distributed tqdm
export PATH="$VENV/bin:$PATH"
"$PY" --version

stage "format check"
CLANG_FORMAT=$(command -v clang-format-14 || command -v clang-format || true)
if [ -n "$CLANG_FORMAT" ]; then
  git ls-files '*.cc' '*.h' | xargs "$CLANG_FORMAT" --dry-run -Werror
else
  echo "clang-format not found: skipped"
fi

cmake_build() {  # build-dir, extra cmake args...
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DMORVAXEL_WERROR=ON \
    -DPython_EXECUTABLE="$PY" -Dpybind11_DIR="$("$PY" -m pybind11 --cmakedir)" "$@"
  cmake --build "$dir" -j "$JOBS"
}

stage "release build + C++ tests"
cmake_build build/release -DCMAKE_BUILD_TYPE=Release -DMORVAXEL_BUILD_MODULE=OFF
ctest --test-dir build/release --output-on-failure -j "$JOBS"

stage "sanitizer build (ASan + UBSan) + C++ tests"
cmake_build build/sanitize -DCMAKE_BUILD_TYPE=Debug -DMORVAXEL_SANITIZE=ON \
  -DMORVAXEL_BUILD_MODULE=OFF
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build/sanitize --output-on-failure -j "$JOBS"

stage "fuzz (libFuzzer + ASan + UBSan, 10 s per target)"
# Fails on any crash; the input is kept in fuzz/regressions/<target>/.
JOBS="$JOBS" MORVAXEL_FUZZ_BUILD="$ROOT/build/fuzz" fuzz/run.sh 10

stage "wheel: build once, install, Python tests"
# The one module build of this stage; the same wheel then goes into a fresh
# environment below.
WHEEL_DIR="$ROOT/build/wheel-check"
rm -rf "$WHEEL_DIR"
"$PY" -m pip wheel -q --no-build-isolation --no-deps -w "$WHEEL_DIR" .
"$PY" -m pip install -q --force-reinstall --no-deps "$WHEEL_DIR"/morvaxel-*.whl
# Run from outside the source tree so the installed module is what is tested.
(cd /tmp && "$PY" -m pytest "$ROOT/tests/python" -c "$ROOT/pyproject.toml" \
  --rootdir "$ROOT" -p no:cacheprovider -q)

stage "wheel in a fresh environment"
"$(pick_python)" -m venv "$WHEEL_DIR/venv"
"$WHEEL_DIR/venv/bin/python" -m pip install -q "$WHEEL_DIR"/morvaxel-*.whl
(cd "$WHEEL_DIR" && venv/bin/python -c "import morvaxel, _morvaxel" \
  && venv/bin/morvaxel "$ROOT/examples/catalog.xml" --count)

stage "benchmark smoke test (bench/run.py --quick; figures only, no thresholds)"
"$PY" "$ROOT/bench/run.py" --quick

stage "done"
