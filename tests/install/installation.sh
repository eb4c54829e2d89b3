#!/usr/bin/env bash
# The installation as a user gets it: `cmake --install` of the build into a DESTDIR under a
# temporary folder (prefix /usr), then the installed programs run from there while the
# installation is read-only.
#
#   installation.sh <build dir> <source dir> <version> setup|cleanup
#   installation.sh <build dir> <source dir> <version> layout|convert|window|scan|desktop [scan program]
#
# setup installs once for the whole suite and notes the folder in the build; cleanup removes it.
# Every other step runs in a private mount namespace in which the installation is bind-mounted
# read-only (as root, or in a user namespace); where neither can be made, the installation's
# files are made unwritable instead. Whatever the means, the step also fails when the
# installation's files changed while it ran.
set -euo pipefail

build="$1" source="$2" version="$3" step="$4"
shift 4
note="$build/tests/install/installation-root"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Waits up to $1 seconds for the command in the remaining arguments to succeed.
wait_for() {
  local seconds="$1"
  shift
  local end=$((SECONDS + seconds))
  until "$@"; do
    ((SECONDS < end)) || return 1
    sleep 0.2
  done
}

case "$step" in
setup)
  old="$(cat "$note" 2>/dev/null || true)"
  [ -n "$old" ] && [ -d "$old" ] && chmod -R u+w "$old" && rm -rf "$old"
  root="$(mktemp -d "${TMPDIR:-/tmp}/velmora-installation.XXXXXX")"
  echo "$root" > "$note"
  DESTDIR="$root/" cmake --install "$build" --prefix /usr > "$root.log" 2>&1 ||
    { cat "$root.log"; fail "cmake --install failed"; }
  rm -f "$root.log"
  echo "installed into $root"
  exit 0
  ;;
cleanup)
  root="$(cat "$note" 2>/dev/null || true)"
  if [ -n "$root" ] && [ -d "$root" ]; then
    chmod -R u+w "$root"
    rm -rf "$root"
  fi
  rm -f "$note"
  exit 0
  ;;
esac

root="$(cat "$note" 2>/dev/null || true)"
[ -n "$root" ] && [ -d "$root/usr" ] || fail "no installation (the Installation.Setup test installs it)"
pkg="$root/usr/lib/velmora"

# Into the read-only view of the installation, once.
if [ -z "${VELMORA_INSTALLATION_READONLY:-}" ]; then
  export VELMORA_INSTALLATION_READONLY=1
  self="$(readlink -f "$0")"
  if [ "$(id -u)" = 0 ] && unshare --mount --propagation private true 2>/dev/null; then
    exec unshare --mount --propagation private "$BASH" "$self" "$build" "$source" "$version" "$step" "$@"
  elif unshare --user --map-root-user --mount --propagation private true 2>/dev/null; then
    exec unshare --user --map-root-user --mount --propagation private "$BASH" "$self" "$build" "$source" \
      "$version" "$step" "$@"
  fi
  export VELMORA_INSTALLATION_READONLY=chmod
fi
if [ "$VELMORA_INSTALLATION_READONLY" = chmod ]; then
  chmod -R a-w "$root"
  trap 'chmod -R u+w "$root"' EXIT
  echo "installation made unwritable (no mount namespace could be made)"
else
  mount --bind "$root" "$root"
  mount -o remount,bind,ro "$root"
  echo "installation mounted read-only"
fi
if [ "$(id -u)" != 0 ] || [ "$VELMORA_INSTALLATION_READONLY" != chmod ]; then
  if touch "$pkg/.written" 2>/dev/null; then
    rm -f "$pkg/.written"
    fail "the installation could not be made read-only"
  fi
fi

# What the installation holds, to see afterwards that nothing was written into it.
snapshot() { (cd "$root" && find . -printf '%p %y %s %T@ %l\n' | LC_ALL=C sort); }
before="$(snapshot)"

# A private home, configuration, data, runtime and temporary folder outside the installation;
# the installed command found on PATH; no library path but the programs' own RUNPATH.
work="$(mktemp -d "${TMPDIR:-/tmp}/velmora-installation-run.XXXXXX")"
cleanup_work() { rm -rf "$work"; }
trap 'cleanup_work; if [ "$VELMORA_INSTALLATION_READONLY" = chmod ]; then chmod -R u+w "$root"; fi' EXIT
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
export XDG_CACHE_HOME="$work/home/.cache" XDG_CONFIG_DIRS="$work/xdg" XDG_RUNTIME_DIR="$work/run"
export TMPDIR="$work/tmp"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_CONFIG_DIRS" "$TMPDIR"
mkdir -m 700 "$XDG_RUNTIME_DIR"
unset LD_LIBRARY_PATH LD_PRELOAD DISPLAY WAYLAND_DISPLAY
export PATH="$root/usr/bin:$PATH"
export SANE_CONFIG_DIR="$build/tests/sane-config"
export PRAXSDRV_DEVICE=sim

elf_files() {
  find "$root" -type f -print0 | while IFS= read -r -d '' f; do
    if [ "$(head -c 4 "$f" | od -An -c | tr -d ' ')" = '177ELF' ]; then printf '%s\n' "$f"; fi
  done
}

step_layout() {
  # The command on PATH is the installed program.
  [ "$(command -v velmora)" = "$root/usr/bin/velmora" ] || fail "velmora is not the installed command on PATH"
  [ "$(readlink -f "$root/usr/bin/velmora")" = "$(readlink -f "$pkg/velmora")" ] ||
    fail "bin/velmora does not lead to $pkg/velmora"
  # Everything the program finds beside it in the build's runnable installation is installed,
  # at the same place below the installation folder.
  local missing=0 rel
  while IFS= read -r rel; do
    if [ ! -e "$pkg/$rel" ]; then
      echo "not installed: $rel" >&2
      missing=1
    fi
  done < <(cd "$build/velmora" && find . -type f -printf '%P\n' | LC_ALL=C sort)
  ((missing == 0)) || fail "files of the build's installation folder are missing from the installation"
  for rel in share/applications/velmora.desktop share/mime/packages/velmora.xml \
    share/metainfo/com.quillmere.velmora.metainfo.xml share/man/man1/velmora.1.gz \
    share/icons/hicolor/scalable/apps/velmora.svg share/icons/hicolor/48x48/apps/velmora.png \
    share/icons/hicolor/256x256/apps/velmora.png share/doc/velmora/copyright; do
    [ -f "$root/usr/$rel" ] || fail "not installed: /usr/$rel"
  done
  # Each binary finds its libraries through RUNPATH relative to itself, or in the system.
  local f rpath entry bad=0
  while IFS= read -r f; do
    rpath="$(readelf -d "$f" | sed -n 's/.*(\(RPATH\|RUNPATH\)).*\[\(.*\)\]/\2/p')"
    IFS=: read -ra entries <<< "$rpath"
    for entry in "${entries[@]}"; do
      case "$entry" in
      '$ORIGIN' | '$ORIGIN/'*) ;;
      *) echo "${f#"$root"}: RUNPATH entry $entry" >&2; bad=1 ;;
      esac
    done
    if ldd "$f" 2>&1 | grep -q 'not found'; then
      ldd "$f" | grep 'not found' >&2
      echo "${f#"$root"}: a library is not found" >&2
      bad=1
    fi
  done < <(elf_files)
  ((bad == 0)) || fail "binaries whose libraries are not found from the installation"
  # No installed file names the build or source tree, nor a build folder of the compiler cache's
  # other checkouts: the binaries carry no debug information, which would.
  while IFS= read -r f; do
    if readelf -S "$f" | grep -q ' \.debug_'; then
      echo "${f#"$root"}: debug information" >&2
      bad=1
    fi
  done < <(elf_files)
  ((bad == 0)) || fail "installed binaries carry debug information"
  local named
  named="$(grep -rlF -e "$build" -e "$source" "$root" || true)"
  [ -z "$named" ] || fail "installed files name the build tree: $named"
}

step_convert() {
  # A page from the installed test chart, converted to PDF in a folder outside the installation.
  mkdir -p "$work/pages"
  cp "$pkg/testchart/marker.tif" "$work/pages/page.tif"
  local status=0
  velmora /C1 "$work/pages/page.tif" "/D:$work/pages/page.pdf" > "$work/out" 2> "$work/err" || status=$?
  cat "$work/out" "$work/err"
  ((status == 0)) || fail "velmora /C1 ended with status $status"
  qpdf --check "$work/pages/page.pdf" > /dev/null || fail "the PDF does not pass qpdf --check"
  local images
  images="$(pdfimages -list "$work/pages/page.pdf" | tail -n +3 | wc -l)"
  ((images == 1)) || fail "the PDF holds $images images, not the page"
  # Without /D: the PDF goes beside its source.
  cp "$pkg/testchart/marker.tif" "$work/pages/beside.tif"
  velmora /C1 "$work/pages/beside.tif" || fail "velmora /C1 without /D: failed"
  qpdf --check "$work/pages/beside.pdf" > /dev/null || fail "no PDF beside the source"
  # The usage text speaks of this program and carries the project's version.
  velmora '/?' > "$work/usage"
  grep -q 'velmora /Cn' "$work/usage" || fail "the usage text does not name velmora"
  ! grep -qi -e '\.exe' -e windows "$work/usage" || fail "the usage text speaks of Windows"
  [ "$(tail -n 1 "$work/usage")" = "Velmora $version" ] || fail "the usage text ends without the version $version"
}

step_window() {
  # The window program, started through the command on PATH on the offscreen platform, passes
  # its installation check (tolvex, its library, the KVD library) before it listens for later
  # starts in the runtime folder. A later start with a file hands the file over and ends once the
  # running program, by then in its event loop, has taken it. A SIGTERM then ends the program as
  # a logout does.
  export QT_QPA_PLATFORM=offscreen
  mkdir -p "$work/pages"
  cp "$pkg/testchart/marker.tif" "$work/pages/page.tif"
  velmora > "$work/window.out" 2>&1 &
  local pid=$!
  socket_listens() { [ -n "$(find "$XDG_RUNTIME_DIR" -type s -print -quit)" ]; }
  listens_or_ended() { socket_listens || ! kill -0 "$pid" 2>/dev/null; }
  if ! wait_for 60 listens_or_ended || ! socket_listens; then
    kill -KILL "$pid" 2>/dev/null || true
    cat "$work/window.out"
    fail "the window program ended, or did not finish its start within 60 s"
  fi
  # The running window program is the installed one, with the installed driver library.
  local exe
  exe="$(readlink -f "/proc/$pid/exe")"
  [ "$exe" = "$(readlink -f "$pkg/velmora-gui")" ] || fail "the running program is $exe"
  grep -qF "$(readlink -f "$pkg/libpraxsdrv.so")" "/proc/$pid/maps" ||
    fail "the window program has not loaded the installed driver library"
  local status=0
  timeout 60 velmora "$work/pages/page.tif" > "$work/second.out" 2>&1 || status=$?
  if ((status != 0)); then
    kill -KILL "$pid" 2>/dev/null || true
    cat "$work/second.out" "$work/window.out"
    fail "the second start did not hand its file over (status $status)"
  fi
  kill -TERM "$pid"
  wait_ended() { ! kill -0 "$pid" 2>/dev/null; }
  wait_for 60 wait_ended || { kill -KILL "$pid"; fail "the window program did not end within 60 s of SIGTERM"; }
  status=0
  wait "$pid" || status=$?
  cat "$work/window.out"
  ((status == 0)) || fail "the window program ended with status $status"
  # It kept its settings, with the handed-over file among the recent files, in the user's folder.
  grep -rqF "$work/pages/page.tif" "$XDG_CONFIG_HOME" || fail "the handed-over file is not among the recent files"
}

step_scan() {
  local program="$1"
  export QT_QPA_PLATFORM=offscreen
  VELMORA_INSTALLED_DIR="$pkg" LD_LIBRARY_PATH="$pkg" "$program" || fail "the scan by the engine failed"
}

step_desktop() {
  desktop-file-validate "$root/usr/share/applications/velmora.desktop" || fail "desktop-file-validate"
  grep -qx 'Exec=velmora %f' "$root/usr/share/applications/velmora.desktop" || fail "Exec does not start velmora"
  appstreamcli validate --no-net "$root/usr/share/metainfo/com.quillmere.velmora.metainfo.xml" ||
    fail "appstreamcli validate"
  grep -qF "<release version=\"$version\"" "$root/usr/share/metainfo/com.quillmere.velmora.metainfo.xml" ||
    fail "the metainfo does not name the release $version"
  # The manual page renders without a warning.
  local warnings
  warnings="$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$root/usr/share/man/man1/velmora.1.gz" 2>&1 > "$work/man.txt")"
  [ -z "$warnings" ] || fail "man --warnings: $warnings"
  grep -q "Velmora $version" "$work/man.txt" || fail "the manual page does not carry the version $version"
  for option in /C0 /C1 /C2 /D: /W /T: /p0 /p /pt '/?' PRAXSDRV_DEVICE VELMORA_OCR_WORKERS SANE_CONFIG_DIR; do
    grep -qF -- "$option" "$work/man.txt" || fail "the manual page does not describe $option"
  done
  # The MIME type: a settings document is known by its header and by its extension.
  mkdir -p "$work/mime/packages"
  cp "$root/usr/share/mime/packages/velmora.xml" "$work/mime/packages/"
  cp /usr/share/mime/packages/freedesktop.org.xml "$work/mime/packages/" 2>/dev/null || true
  update-mime-database "$work/mime" || fail "update-mime-database refuses the MIME type"
  printf '\x00\x70\x00\x00\x55\xaa\x00\x00' > "$work/settings.bin"
  head -c 1812 /dev/zero >> "$work/settings.bin"
  printf 'not a settings block' > "$work/other.vl3"
  printf '\x00\x70\x00\x00\x00\x00\x00\x00' > "$work/wrong.bin"
  local type
  for check in "settings.bin application/x-velmora-settings" "other.vl3 application/x-velmora-settings"; do
    read -r file want <<< "$check"
    type="$(XDG_DATA_HOME="$work" XDG_DATA_DIRS="$work" gio info -a standard::content-type "$work/$file" |
      sed -n 's/.*standard::content-type: //p')"
    [ "$type" = "$want" ] || fail "$file is $type, not $want"
  done
  type="$(XDG_DATA_HOME="$work" XDG_DATA_DIRS="$work" gio info -a standard::content-type "$work/wrong.bin" |
    sed -n 's/.*standard::content-type: //p')"
  [ "$type" != application/x-velmora-settings ] || fail "a header without the signature is taken for a settings document"
  # The icon and the desktop entry's icon name.
  grep -qx 'Icon=velmora' "$root/usr/share/applications/velmora.desktop" || fail "the desktop entry names another icon"
  xmllint --noout "$root/usr/share/icons/hicolor/scalable/apps/velmora.svg" || fail "the SVG icon is not well-formed"
}

"step_$step" "$@"

after="$(snapshot)"
if [ "$before" != "$after" ]; then
  diff <(echo "$before") <(echo "$after") >&2 || true
  fail "the installation changed while it ran"
fi
echo "PASS: $step"
