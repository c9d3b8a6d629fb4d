#!/usr/bin/env bash
# Installs what is missing, builds with warnings as errors, and runs every test twice: in an
# optimised build, and in a debug build under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=tools/deps.sh
source "$here/tools/deps.sh"
lumerest_ensure_packages "${LUMEREST_BUILD_PACKAGES[@]}" "${LUMEREST_DESKTOP_PACKAGES[@]}"

root="${LUMEREST_BUILD_DIR:-$here/build/test}"
jobs="$(nproc)"
sanitizers="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"

run_suite() {
  local build="$1"
  shift
  cmake -S "$here" -B "$build" -DLUMEREST_WERROR=ON "$@"
  cmake --build "$build" --parallel "$jobs"
  ctest --test-dir "$build" --output-on-failure --parallel "$jobs" --timeout 300
}

echo "== Optimised build"
run_suite "$root" -DCMAKE_BUILD_TYPE=RelWithDebInfo
echo "== Debug build under the address and undefined-behaviour sanitizers"
# Leaks that third-party libraries keep to the end are listed in tools/lsan.supp.
export LSAN_OPTIONS="suppressions=$here/tools/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
run_suite "$root-sanitized" -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_FLAGS="$sanitizers" -DCMAKE_CXX_FLAGS="$sanitizers" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined"
echo "== Every fuzz target briefly, so that one that stops building or finds a crash fails the run"
"$here/tools/fuzz.sh" --time "${LUMEREST_FUZZ_SECONDS:-20}"
