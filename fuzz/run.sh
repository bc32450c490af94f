#!/usr/bin/env bash
# Builds the fuzz targets with clang, libFuzzer, ASan and UBSan, and runs each
# target in turn, one process at a time, for SECONDS (default 60) of fuzzing.
# Inputs that crash, leak, hang or exhaust memory are kept in
# fuzz/regressions/<target>/, where every ordinary build replays them through
# ctest. New coverage goes to a scratch corpus in the build directory; the
# seeds in fuzz/corpus/<target>/ are only read. Prints the CPU time of each
# target and exits non-zero if any target found a fault.
#
#   fuzz/run.sh [SECONDS]
#   MORVAXEL_FUZZ_TARGETS="xml_parser query" fuzz/run.sh 30   # some targets
#   MORVAXEL_FUZZ_BUILD=/tmp/fz fuzz/run.sh                   # build directory
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
FUZZ_SECONDS=${1:-60}
BUILD=${MORVAXEL_FUZZ_BUILD:-$ROOT/build-fuzz}
JOBS=${JOBS:-2}
CXX_FUZZ=${CXX_FUZZ:-$(command -v clang++-14 || command -v clang++ || true)}
if [ -z "$CXX_FUZZ" ]; then
  echo "clang++ not found: install clang and libclang-rt-14-dev" >&2
  exit 1
fi

ALL_TARGETS=$(cd "$ROOT/fuzz" && ls fuzz_*.cc | sed -e 's/^fuzz_//' -e 's/\.cc$//')
TARGETS=${MORVAXEL_FUZZ_TARGETS:-$ALL_TARGETS}

cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_CXX_COMPILER="$CXX_FUZZ" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORVAXEL_WERROR=ON \
  -DMORVAXEL_BUILD_FUZZERS=ON -DMORVAXEL_LIBFUZZER=ON \
  -DMORVAXEL_BUILD_MODULE=OFF -DMORVAXEL_BUILD_TESTS=OFF >/dev/null
# shellcheck disable=SC2086
cmake --build "$BUILD" -j "$JOBS" --target $(printf 'fuzz_%s ' $TARGETS)

dict_for() {  # target -> dictionary file
  case $1 in
    xml_parser | checker | xml_writer | decoded) echo "$ROOT/fuzz/xml.dict" ;;
    encoding) echo "$ROOT/fuzz/encoding.dict" ;;
    expr_parser | path_parser) echo "$ROOT/fuzz/xpath.dict" ;;
    utf8) echo "$ROOT/fuzz/utf8.dict" ;;
    *)
      # The query target reads XML, a NUL, then a query.
      cat "$ROOT/fuzz/xml.dict" "$ROOT/fuzz/xpath.dict" >"$BUILD/$1.dict"
      echo 'nul="\x00"' >>"$BUILD/$1.dict"
      echo "$BUILD/$1.dict"
      ;;
  esac
}

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
failed=()
summary=()
for t in $TARGETS; do
  work="$BUILD/fuzz-corpus/$t"
  regressions="$ROOT/fuzz/regressions/$t"
  log="$BUILD/fuzz-$t.log"
  mkdir -p "$work" "$regressions"
  echo "--- fuzz_$t: ${FUZZ_SECONDS}s"
  TIMEFORMAT='%U %S'
  status=0
  { time "$BUILD/fuzz/fuzz_$t" -max_total_time="$FUZZ_SECONDS" \
      -dict="$(dict_for "$t")" -max_len=4096 -timeout=20 -rss_limit_mb=2048 \
      -artifact_prefix="$regressions/" -print_final_stats=1 \
      "$work" "$ROOT/fuzz/corpus/$t" >"$log" 2>&1; } 2>"$log.time" || status=$?
  cpu=$(awk '{printf "%.1f", $1 + $2}' "$log.time")
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  line=$(printf '%-12s cpu %7ss  execs %10s  corpus %5s' "$t" "$cpu" \
    "${execs:-?}" "$(ls "$work" | wc -l)")
  if [ "$status" -ne 0 ]; then
    failed+=("$t")
    line="$line  FAILED (exit $status)"
    tail -n 40 "$log"
  fi
  summary+=("$line")
done

echo
echo "=== fuzz summary (${FUZZ_SECONDS}s per target) ==="
printf '%s\n' "${summary[@]}"
if [ "${#failed[@]}" -ne 0 ]; then
  echo "faults found in: ${failed[*]}; inputs kept in fuzz/regressions/" >&2
  exit 1
fi
