#!/usr/bin/env bash
# The install tree as `make install` and the Debian package lay it out:
# `cmake --install` into a private DESTDIR must hold exactly the files a
# system install needs, and what it installs must work there.
# Usage: install-tree.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
source=$2
version=$(<"$build/generated/version.txt")
root=$(mktemp -d "${TMPDIR:-/tmp}/ravezo1r-install.XXXXXX")
trap 'rm -rf "$root"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

if ! DESTDIR=$root cmake --install "$build" --prefix /usr >"$root.log" 2>&1; then
  cat "$root.log"; rm -f "$root.log"
  echo "FAIL: cmake --install (man pages and changelog come from a full build)"
  exit 1
fi
rm -f "$root.log"

# Debian names the changelog of a version without a revision changelog.gz.
changelog=changelog.gz
[[ $version == *-* ]] && changelog=changelog.Debian.gz
expected="usr/bin/ravezo1r
usr/bin/reader-sim
usr/share/applications/ravezo1r-station.desktop
usr/share/applications/ravezo1r.desktop
usr/share/bash-completion/completions/ravezo1r
usr/share/bash-completion/completions/reader-sim
usr/share/doc/ravezo1r/README.md
usr/share/doc/ravezo1r/$changelog
usr/share/doc/ravezo1r/copyright
usr/share/icons/hicolor/scalable/apps/ravezo1r.svg
usr/share/man/man1/ravezo1r.1.gz
usr/share/man/man1/reader-sim.1.gz"
actual=$(cd "$root" && find . \( -type f -o -type l \) | sed 's|^\./||' | LC_ALL=C sort)
[ "$actual" = "$expected" ] ||
  fail "installed files differ from the expected tree:"$'\n'"$(diff <(echo "$expected") <(echo "$actual") || true)"

usr=$root/usr
for program in ravezo1r reader-sim; do
  [ -x "$usr/bin/$program" ] || { fail "$program is not installed executable"; continue; }
  said=$("$usr/bin/$program" --version 2>&1) || fail "$program --version exited with $?"
  [ "$said" = "$program $version" ] || fail "$program --version said '$said', not '$program $version'"

  page=$usr/share/man/man1/$program.1.gz
  [ -f "$page" ] || continue
  gzip -t "$page" || fail "$page is not gzip"
  # The page is made from this very build's program, so it names its version.
  th=$(gzip -dc "$page" | grep -m1 '^\.TH' || true)
  [[ $th == *"$program $version"* ]] || fail "$program.1 heads '$th', not version $version"
  text=$(gzip -dc "$page" | sed -e 's/\\-/-/g' -e 's/\\f[BIRP]//g')
  for option in $("$usr/bin/$program" --help | grep -o -- '--[a-z][a-z0-9-]*' | sort -u); do
    grep -q -- "$option" <<<"$text" || fail "$program.1 lacks $option of its --help"
  done
  if command -v man >/dev/null; then
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null || true)
    [ -z "$warnings" ] || fail "man warns on $program.1: $warnings"
  fi
done

desktop=$usr/share/applications/ravezo1r.desktop
if [ -f "$desktop" ]; then
  if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$desktop" || fail "desktop-file-validate rejects ravezo1r.desktop"
  else
    echo "note: desktop-file-validate missing, desktop entry not validated"
  fi
  grep -qx 'Exec=ravezo1r' "$desktop" && grep -qx 'Icon=ravezo1r' "$desktop" ||
    fail "desktop entry does not start the installed ravezo1r with its icon"
fi
station=$usr/share/applications/ravezo1r-station.desktop
if [ -f "$station" ]; then
  if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$station" || fail "desktop-file-validate rejects ravezo1r-station.desktop"
  fi
  grep -qx 'Name=Tavik station' "$station" && grep -qx 'Exec=ravezo1r --station --window' "$station" ||
    fail "the station's desktop entry does not open the station window"
fi
grep -q '<svg' "$usr/share/icons/hicolor/scalable/apps/ravezo1r.svg" 2>/dev/null ||
  fail "the icon is not an SVG"

doc=$usr/share/doc/ravezo1r
cmp -s "$source/README.md" "$doc/README.md" || fail "installed README differs from the source"
head -1 "$doc/copyright" 2>/dev/null |
  grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "copyright is not in Debian's machine-readable format"
grep -qx 'License: MIT' "$doc/copyright" 2>/dev/null || fail "copyright does not name MIT"
top=$(gzip -dc "$doc/$changelog" 2>/dev/null | head -1 || true)
[[ $top == "ravezo1r ($version) "* ]] || fail "changelog's top entry is '$top', not version $version"

# Completion: what a user gets at TAB, from the installed scripts.
complete_line() {  # FILE FUNCTION WORD... ; the last word is the one completed
  bash --norc --noprofile -c '
    source "$1"; fn=$2; shift 2
    COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); "$fn"
    ((${#COMPREPLY[@]} == 0)) || printf "%s\n" "${COMPREPLY[@]}" | LC_ALL=C sort | tr "\n" " "' _ "$@"
}
completions=$usr/share/bash-completion/completions
mkdir "$root/images"
touch "$root/images/TVK_a.bin" "$root/images/TVK_b.bin" "$root/images/notes.txt"
while IFS='|' read -r file fn line want; do
  # shellcheck disable=SC2086  # the line is split into words on purpose
  got=$(complete_line "$completions/$file" "$fn" ${line//@/$root/} 2>&1)
  want=${want//@/$root/}
  [ "$got" = "$want" ] || fail "completing '$line' gave '$got', not '$want'"
done <<'CASES'
ravezo1r|_ravezo1r|ravezo1r --po|--port 
ravezo1r|_ravezo1r|ravezo1r --port com1|com1 com10 com11 com12 com13 com14 com15 com16 
ravezo1r|_ravezo1r|ravezo1r --port C|COM1 COM10 COM11 COM12 COM13 COM14 COM15 COM16 COM2 COM3 COM4 COM5 COM6 COM7 COM8 COM9 
ravezo1r|_ravezo1r|ravezo1r --repeat 1|
ravezo1r|_ravezo1r|ravezo1r --file @images/TVK|@images/TVK_a.bin @images/TVK_b.bin 
ravezo1r|_ravezo1r|ravezo1r --port COM1 --record @images/n|@images/notes.txt 
reader-sim|_reader_sim|reader-sim --delay bl|blank-check= block= 
reader-sim|_reader_sim|reader-sim --silent-b|--silent-block 
CASES

# Every option a program's --help names is offered after "--".
for program in ravezo1r reader-sim; do
  fn=_${program//-/_}
  offered=" $(complete_line "$completions/$program" "$fn" "$program" "--") "
  for option in $("$usr/bin/$program" --help | grep -o -- '--[a-z][a-z0-9-]*' | sort -u); do
    [[ $offered == *" $option "* ]] || fail "completion of $program lacks $option"
  done
done

[ "$failures" -eq 0 ] || { echo "$failures failure(s) in the install tree"; exit 1; }
echo "install tree of $version: complete"
