#!/usr/bin/env bash
# Builds the Debian packages the way a Debian builder does: the checkout's files (git's list of
# tracked and not-ignored files, or the whole tree outside git) become the source package
# (lumerest_VERSION.dsc and .tar.xz, native format), which is unpacked again and built with
# `dpkg-buildpackage -us -uc -b`. Prints the paths of the .debs (the package and its -dbgsym).
# SOURCE_DATE_EPOCH is the last commit's time (outside git: debian/changelog's date), so two
# builds of one commit give the same bytes.
#   LUMEREST_PACKAGE_BUILD_DIR  build folder (default build/package); the unpacked tree is
#                               its lumerest-VERSION/, the packages lie beside it
#   LUMEREST_JOBS               parallel build jobs (default 4)
# Where CCACHE_DIR is set and /usr/lib/ccache exists, the compilers go through ccache.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=tools/deps.sh
source "$here/tools/deps.sh"
lumerest_ensure_packages "${LUMEREST_BUILD_PACKAGES[@]}" "${LUMEREST_PACKAGING_PACKAGES[@]}" >&2

build="${LUMEREST_PACKAGE_BUILD_DIR:-$here/build/package}"
version="$(dpkg-parsechangelog -l "$here/debian/changelog" -S Version)"
copy="$build/source/lumerest-$version"
tree="$build/lumerest-$version"
rm -rf "$build/source" "$tree"
rm -f "$build"/lumerest_"$version"* "$build"/lumerest-dbgsym_"$version"*
mkdir -p "$copy"

if git -C "$here" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
    SOURCE_DATE_EPOCH="$(git -C "$here" log -1 --format=%ct)"
    export SOURCE_DATE_EPOCH
  fi
  # Files deleted but not yet committed are left out.
  git -C "$here" ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' file; do [ -e "$here/$file" ] && printf '%s\0' "$file"; done |
    tar --no-recursion --null -C "$here" -cf - --files-from=- | tar -C "$copy" -xf -
else
  tar -C "$here" --exclude='./build*' -cf - . | tar -C "$copy" -xf -
fi

echo "== The source package" >&2
(cd "$build/source" && dpkg-source --build "lumerest-$version" >&2)
mv "$build/source/lumerest_$version".* "$build/"
rm -rf "$build/source"
(cd "$build" && dpkg-source --extract "lumerest_$version.dsc" "lumerest-$version" >&2)

echo "== The binary packages" >&2
if [ -n "${CCACHE_DIR:-}" ] && [ -d /usr/lib/ccache ]; then
  export PATH="/usr/lib/ccache:$PATH"
fi
(cd "$tree" && DEB_BUILD_OPTIONS="parallel=${LUMEREST_JOBS:-4}" dpkg-buildpackage -us -uc -b >&2)
ls "$build"/lumerest_"$version"_*.deb "$build"/lumerest-dbgsym_"$version"_*.deb
