#!/bin/sh
# Installs the .msi into a wine prefix of its own, checks what it put where,
# runs the installed command-line tool, uninstalls, and checks that the prefix
# is as it was: every file and folder, and the machine's and the user's
# software registry.
#   msi_install.sh WINE64 MSI VERSION BUILT_KESTRANE_EXE
# A prefix of its own, so that no other test's files come and go in the
# comparison. Wine's menu builder stays off: it would write desktop entries
# for the Start-menu shortcut into this machine's own home folder.
set -eu
wine=$1
msi=$2
version=$3
built=$4
work=$(mktemp -d "${TMPDIR:-/tmp}/kestrane-msi.XXXXXX")
server=$(dirname "$wine")/wineserver
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="winemenubuilder.exe=d"
unset DISPLAY WAYLAND_DISPLAY
finish() {
  "$server" -k 2>/dev/null || true
  rm -rf "$work"
}
trap finish EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
run() { "$wine" "$@" </dev/null; }

# What the prefix holds, once wine has written all it keeps in memory.
snapshot() {
  "$server" -w
  for hive in HKLM HKCU; do
    run reg export "$hive\\Software" "$work/export.reg" /y >/dev/null
    # Keys without a value left out: Windows Installer makes its own empty
    # bookkeeping keys at its first installation and keeps them.
    iconv -f UTF-16 -t UTF-8 "$work/export.reg" | tr -d '\r' |
      awk '/^\[/ { key = $0; next } /^$/ { next } { if (key != "") print key; key = ""; print }' >"$work/$1-$hive.txt"
  done
  "$server" -w
  # Windows Installer's own cache folder is on every Windows; a fresh prefix
  # gets it at the first installation and keeps it.
  (cd "$WINEPREFIX/drive_c" && find . | grep -v -x -F ./windows/Installer | LC_ALL=C sort) >"$work/$1-files.txt"
}
same_as_before() {
  for part in files HKLM HKCU; do
    if ! cmp -s "$work/before-$part.txt" "$work/$1-$part.txt"; then
      diff "$work/before-$part.txt" "$work/$1-$part.txt" | head -n 20 >&2 || true
      fail "$part is not as it was before the installation"
    fi
  done
}

run wineboot --init >"$work/boot.log" 2>&1 || { cat "$work/boot.log" >&2; fail "wineboot"; }
snapshot before

run msiexec /i "$msi" /qn || fail "msiexec /i exited with $?"
snapshot installed
folder="$WINEPREFIX/drive_c/Program Files/Kestrane Toolkit"
[ -f "$folder/kestrane-toolkit.exe" ] || fail "no kestrane-toolkit.exe in Program Files\\Kestrane Toolkit"
[ -f "$folder/kestrane.exe" ] || fail "no kestrane.exe in Program Files\\Kestrane Toolkit"
cmp -s "$folder/kestrane.exe" "$built" || fail "the installed kestrane.exe is not the one built"
# Wine files a per-machine shortcut in the user's Start menu; Windows in the
# one of all users. Either is the Start menu.
shortcut=$(grep -E '/Start Menu/Programs/Kestrane Toolkit\.lnk$' "$work/installed-files.txt" || true)
[ -n "$shortcut" ] || fail "no Start-menu entry Kestrane Toolkit"
# Everything new is the two programs, their folder, the shortcut and the
# installer's own copy of the package, which Windows Installer keeps for the removal.
added=$(comm -13 "$work/before-files.txt" "$work/installed-files.txt" |
  grep -v -x -E '\./Program Files/Kestrane Toolkit(/kestrane(-toolkit)?\.exe)?|\./windows/Installer/[^/]+\.msi' |
  grep -v -x -F "$shortcut" || true)
[ -z "$added" ] || fail "the installation added more than the programs and the shortcut: $added"

# The uninstall entry: the registry key whose DisplayName is the product's.
uninstall=$(run reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s 2>/dev/null | tr -d '\r' |
  awk '/^HKEY_/ { if (mine) print block; block = ""; mine = 0 }
       { block = block $0 "\n" }
       /^ +DisplayName +REG_SZ +Kestrane Toolkit$/ { mine = 1 }
       END { if (mine) print block }')
echo "$uninstall" | grep -q 'DisplayName *REG_SZ *Kestrane Toolkit$' || fail "no uninstall entry named Kestrane Toolkit"
echo "$uninstall" | grep -q "DisplayVersion *REG_SZ *$version\$" || fail "the uninstall entry does not say version $version"

printed=$(run "C:\\Program Files\\Kestrane Toolkit\\kestrane.exe" --version | tr -d '\r' || true)
case $printed in *"$version"*) ;; *) fail "the installed kestrane.exe --version printed: $printed" ;; esac

run msiexec /x "$msi" /qn || fail "msiexec /x exited with $?"
snapshot removed
same_as_before removed
echo "installed, ran and removed $(basename "$msi") without a trace"
