#!/usr/bin/env bash
# The Debian package of the build, as scripts/package-deb makes it.
#
#   package-deb.sh <build dir> <version> setup|cleanup|contents|control|lintian
#
# setup builds the package once into a temporary folder (noted in the build) beside a plain
# `cmake --install` of the same build for comparison; cleanup removes both. Where dpkg-shlibdeps
# is missing the package cannot be built with computed dependencies: every step says so and is
# skipped (status 77).
set -euo pipefail

build="$1" version="$2" step="$3"
note="$build/tests/install/package-folder"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

if ! command -v dpkg-shlibdeps > /dev/null; then
  echo "SKIPPED: dpkg-shlibdeps is missing (package dpkg-dev), so the package's Depends cannot be computed"
  exit 77
fi

case "$step" in
setup)
  old="$(cat "$note" 2>/dev/null || true)"
  [ -n "$old" ] && [ -d "$old" ] && rm -rf "$old"
  folder="$(mktemp -d "${TMPDIR:-/tmp}/velmora-package.XXXXXX")"
  echo "$folder" > "$note"
  (cd "$folder" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$folder/out") > "$folder/cpack.log" 2>&1 ||
    { cat "$folder/cpack.log"; fail "cpack -G DEB failed"; }
  DESTDIR="$folder/reference/" cmake --install "$build" --prefix /usr > /dev/null
  ls "$folder/out"/*.deb
  exit 0
  ;;
cleanup)
  folder="$(cat "$note" 2>/dev/null || true)"
  [ -n "$folder" ] && [ -d "$folder" ] && rm -rf "$folder"
  rm -f "$note"
  exit 0
  ;;
esac

folder="$(cat "$note" 2>/dev/null || true)"
[ -n "$folder" ] && [ -d "$folder/out" ] || fail "no package (the PackageDeb.Build test builds it)"
arch="$(dpkg --print-architecture)"
deb="$folder/out/velmora_${version}_${arch}.deb"
[ -f "$deb" ] || fail "no velmora_${version}_${arch}.deb: $(ls "$folder/out")"

case "$step" in
contents)
  # Every file and link a `cmake --install` to /usr writes is in the package, and nothing else.
  listed="$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./|/|' | LC_ALL=C sort)"
  installed="$(cd "$folder/reference" && find . ! -type d -printf '/%P\n' | LC_ALL=C sort)"
  if [ "$listed" != "$installed" ]; then
    diff <(echo "$installed") <(echo "$listed") >&2 || true
    fail "the package does not hold exactly the installed files (< installed only, > package only)"
  fi
  grep -q ' ./usr/bin/velmora -> ../lib/velmora/velmora$' <<< "$(dpkg-deb -c "$deb")" ||
    fail "/usr/bin/velmora is not the link to the program"
  ;;
control)
  [ "$(dpkg-deb -f "$deb" Package)" = velmora ] || fail "package name"
  [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "the package's version is not $version"
  depends="$(dpkg-deb -f "$deb" Depends)"
  echo "Depends: $depends"
  # Computed from the linked libraries: Qt 6, libtiff, libsane and libtesseract among them.
  for want in 'libqt6core6' 'libqt6widgets6' 'libtiff[0-9]+' 'libsane1' 'libtesseract[0-9]+' 'qt6-qpa-plugins'; do
    grep -Eq "(^|, )$want( |,|$)" <<< "$depends" || fail "Depends names no $want"
  done
  recommends="$(dpkg-deb -f "$deb" Recommends)"
  for want in tesseract-ocr-jpn tesseract-ocr-eng sane-utils rlpr; do
    grep -Eq "(^|, )$want(,|$)" <<< "$recommends" || fail "Recommends names no $want"
  done
  ;;
lintian)
  if ! command -v lintian > /dev/null; then
    echo "SKIPPED: lintian is missing"
    exit 77
  fi
  status=0
  lintian --fail-on error --tag-display-limit 0 "$deb" > "$folder/lintian.txt" 2>&1 || status=$?
  cat "$folder/lintian.txt"
  ((status == 0)) || fail "lintian reports errors"
  ! grep -q '^E:' "$folder/lintian.txt" || fail "lintian reports errors"
  ;;
*)
  fail "unknown step $step"
  ;;
esac
echo "PASS: $step"
