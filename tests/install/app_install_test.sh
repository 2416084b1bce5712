#!/usr/bin/env bash
# The application's "app" component, installed below a DESTDIR from this build tree as
# `make install` installs it: the executable and the application it runs, a desktop entry that
# desktop-file-validate passes and that starts the installed executable, its icon in the hicolor
# theme, and the user tmpfiles entry that makes the private folders at login, where systemd reads
# it; nothing of the library.
# The path compiled into the executable is where it is installed, and only one source sees it.
# uninstall_app.cmake (`make uninstall`) removes all of it and says where the user's own files stay.
#
#   app_install_test.sh <build dir> <install prefix> <work dir>
set -euo pipefail

build_dir=$1 prefix=$2 destdir=$3/destdir
fail() { echo "app_install_test: $*" >&2; exit 1; }

rm -rf "$destdir"
DESTDIR=$destdir cmake --install "$build_dir" --component app >/dev/null
root=$destdir$prefix

id=org.inkwarden.Inkwarden
expected="$root/bin/inkwarden
$root/libexec/inkwarden
$root/share/applications/$id.desktop
$root/share/icons/hicolor/scalable/apps/$id.svg
$root/share/user-tmpfiles.d/inkwarden.conf"
installed=$(find "$destdir" -type f | sort)
[[ $installed == "$(sort <<<"$expected")" ]] || fail "installed:"$'\n'"$installed"$'\n'"expected:"$'\n'"$expected"

entry=$root/share/applications/$id.desktop
desktop-file-validate "$entry" || fail "the desktop entry is not valid"
key() { sed -n "s/^$1=//p" "$entry"; }
[[ $(key Exec) == "$prefix/bin/inkwarden" ]] || fail "Exec=$(key Exec) does not start the installed executable"
[[ $(key Icon) == "$id" ]] || fail "Icon=$(key Icon) names no installed icon"
for name in Name Comment Categories StartupNotify; do
  [[ -n $(key $name) ]] || fail "the desktop entry has no $name"
done
grep -q '<svg' "$root/share/icons/hicolor/scalable/apps/$id.svg" || fail "the icon is no SVG"
[[ -x $root/bin/inkwarden ]] || fail "the executable cannot be run"
[[ -x $root/libexec/inkwarden ]] || fail "the application the executable runs cannot be run"
# The command finds the application from where it lies, and the application the command.
grep -qaF "../libexec/inkwarden" "$root/bin/inkwarden" || fail "the executable names no application beside it"
grep -qaF "$prefix/bin/inkwarden" "$root/bin/inkwarden" || fail "the executable names another installed path"
# It comes from one generated source alone: no compile command carries it, so building for
# another PREFIX recompiles that one file and relinks.
commands=$build_dir/compile_commands.json
[[ -f $commands ]] || fail "$commands is missing"
carrying=$(grep -cF "$prefix/bin/inkwarden" "$commands" || true)
[[ $carrying -eq 0 ]] || fail "$carrying compile commands carry the installed path"

said=$(DESTDIR=$destdir cmake -P "$build_dir/uninstall_app.cmake" 2>&1 >/dev/null)
left=$(find "$destdir" -type f)
[[ -z $left ]] || fail "uninstall left:"$'\n'"$left"
for folder in "~/.config/inkwarden" "~/.local/share/inkwarden"; do
  grep -qF "$folder" <<<"$said" || fail "uninstall does not say that $folder stays: $said"
done
echo "app component: installed, valid, uninstalled"
