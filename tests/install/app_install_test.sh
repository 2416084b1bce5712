#!/usr/bin/env bash
# The application's "app" component, installed below a DESTDIR from this build tree as
# `make install` installs it: the executable and the application it runs, a desktop entry that
# desktop-file-validate passes and that starts the installed executable, its icon in the hicolor
# theme, and the user tmpfiles entry with the user service that applies it alone at login; nothing
# of the library.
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
$root/share/systemd/user/inkwarden-folders.service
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
# The service applies the installed entry and nothing else: run as it is written (the entry read
# below DESTDIR), it makes the private folders in a session folder.
unit=$root/share/systemd/user/inkwarden-folders.service
start=$(sed -n 's/^ExecStart=//p' "$unit")
# The program by its full path in the system's own folders, which make install checks are root's.
[[ $start =~ ^(/usr)?/bin/systemd-tmpfiles\ --user\ --create\ (.*)$ &&
  ${BASH_REMATCH[2]} == "$prefix/share/user-tmpfiles.d/inkwarden.conf" ]] || fail "the service runs: $start"
grep -qx "WantedBy=default.target" "$unit" || fail "the service starts at no login"
if command -v systemd-tmpfiles >/dev/null; then
  session=$3/session
  rm -rf "$session" && mkdir -m 0700 "$session"
  XDG_RUNTIME_DIR=$session ${start/$prefix/$root} || fail "the service's command failed"
  for folder in inkwarden inkwarden/inbox inkwarden/signatures; do
    [[ $(stat -c %a "$session/$folder" 2>/dev/null) == 700 ]] || fail "the service made no private $folder"
  done
fi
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
