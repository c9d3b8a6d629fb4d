#!/usr/bin/env bash
# Installs what is missing, builds with warnings as errors, and runs every test twice: in an
# optimised build, and in a debug build under AddressSanitizer and UndefinedBehaviorSanitizer.
# Each run ends with every skipped test and its reason (tools/skips.py); under CI (CI set) a
# test that this machine can run must not skip. Runs as an ordinary user as well as root: the
# test desktops run their servers as the current user, and only as root as a test user.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=tools/deps.sh
source "$here/tools/deps.sh"
lumerest_ensure_packages "${LUMEREST_BUILD_PACKAGES[@]}" "${LUMEREST_DESKTOP_PACKAGES[@]}"

root="${LUMEREST_BUILD_DIR:-$here/build/test}"
# LUMEREST_JOBS caps the build and test jobs on a machine shared with others.
jobs="${LUMEREST_JOBS:-$(nproc)}"
sanitizers="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"

run_suite() {
  local build="$1"
  shift
  cmake -S "$here" -B "$build" -DLUMEREST_WERROR=ON "$@"
  cmake --build "$build" --parallel "$jobs"
  local status=0
  # Passed tests' output is kept whole: the skip reasons and counts are at its end.
  ctest --test-dir "$build" --output-on-failure --parallel "$jobs" --timeout 300 \
    --test-output-size-passed 1000000 --test-output-size-failed 1000000 \
    --output-junit "$build/ctest-results.xml" || status=$?
  python3 "$here/tools/skips.py" "${ci[@]}" "$(basename "$build")=$build/ctest-results.xml" || status=1
  return "$status"
}

ci=()
case "${CI:-}" in
  '' | false | 0) ;;
  *) ci=(--ci) ;;
esac

echo "== Optimised build"
run_suite "$root" -DCMAKE_BUILD_TYPE=RelWithDebInfo
echo "== Debug build under the address and undefined-behaviour sanitizers"
# Leaks that third-party libraries keep to the end are listed in tools/lsan.supp.
export LSAN_OPTIONS="suppressions=$here/tools/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
run_suite "$root-sanitized" -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_FLAGS="$sanitizers" -DCMAKE_CXX_FLAGS="$sanitizers" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined"
echo "== Every fuzz target briefly, so that one that stops building or finds a crash fails the run"
"$here/tools/fuzz.sh" --time "${LUMEREST_FUZZ_SECONDS:-20}" --jobs "$jobs"
echo "== What did not run, in both builds"
python3 "$here/tools/skips.py" "$(basename "$root")=$root/ctest-results.xml" \
  "$(basename "$root")-sanitized=$root-sanitized/ctest-results.xml"
