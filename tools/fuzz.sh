#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (every library instrumented) and runs each of them,
# on all cores, for a given time or number of runs; prints runs, edges covered and corpus size.
#   tools/fuzz.sh [--time SECONDS | --runs N] [--jobs N] [TARGET...]
# The seed corpora in tests/fuzz/corpus/ are only read; the growing corpus of each target lives
# in the build folder. A crash leaves its input in the build folder and makes the script fail.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=tools/deps.sh
source "$here/tools/deps.sh"
lumerest_ensure_packages "${LUMEREST_BUILD_PACKAGES[@]}" "${LUMEREST_FUZZ_PACKAGES[@]}"

seconds=60
runs=""
jobs="$(nproc)"
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --time) seconds="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    --jobs) jobs="$2"; shift 2 ;;
    -h|--help) sed -n '2,7p' "$0"; exit 0 ;;
    -*) echo "fuzz.sh: unknown option $1" >&2; exit 2 ;;
    *) targets+=("$1"); shift ;;
  esac
done

build="${LUMEREST_FUZZ_BUILD_DIR:-$here/build/fuzz}"
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DLUMEREST_FUZZ=ON -DLUMEREST_BUILD_TESTS=OFF -DLUMEREST_LINUX=OFF >/dev/null
cmake --build "$build" --parallel "$jobs" >/dev/null

if [ "${#targets[@]}" -eq 0 ]; then
  mapfile -t targets < <(find "$build/tests/fuzz" -maxdepth 1 -type f -name 'fuzz_*' -perm -u+x -printf '%f\n' | sort)
fi

# Targets that need files keep them here, in memory; removed whatever happens.
scratch="$(mktemp -d /dev/shm/lumerest-fuzz.XXXXXX)"
trap 'rm -rf "$scratch"' EXIT
export LUMEREST_FUZZ_SCRATCH="$scratch"

failed=0
printf '%-26s %14s %8s %8s %s\n' target runs edges corpus result
for target in "${targets[@]}"; do
  binary="$build/tests/fuzz/$target"
  seeds="$here/tests/fuzz/corpus/$target"
  corpus="$build/corpus/$target"
  artifacts="$build/artifacts/$target/"
  mkdir -p "$corpus" "$artifacts"
  args=(-fork="$jobs" -ignore_crashes=0 -artifact_prefix="$artifacts" -print_final_stats=1)
  if [ -n "$runs" ]; then
    # In fork mode the count is over all jobs together.
    args+=(-runs="$runs" -max_total_time=0)
  else
    args+=(-max_total_time="$seconds")
  fi
  if [ -f "$here/tests/fuzz/$target.dict" ]; then
    args+=(-dict="$here/tests/fuzz/$target.dict")
  fi
  log="$build/$target.log"
  status=0
  "$binary" "${args[@]}" "$corpus" "$seeds" >"$log" 2>&1 || status=$?
  # The last status line of the fork driver: "#RUNS: cov: EDGES ft: F corp: N exec/s ..."
  line="$(grep -E '^#[0-9]+: cov:' "$log" | tail -n 1 || true)"
  total_runs="$(sed -E 's/^#([0-9]+):.*/\1/' <<<"$line")"
  edges="$(sed -E 's/.* cov: ([0-9]+).*/\1/' <<<"$line")"
  size="$(sed -E 's/.* corp: ([0-9]+).*/\1/' <<<"$line")"
  result=ok
  if [ "$status" -ne 0 ] || grep -qE 'ERROR: libFuzzer|SUMMARY: .*Sanitizer|deadly signal' "$log"; then
    result="FAILED (log: $log, inputs: $artifacts)"
    failed=1
  fi
  printf '%-26s %14s %8s %8s %s\n' "$target" "${total_runs:-?}" "${edges:-?}" "${size:-?}" "$result"
done
exit "$failed"
