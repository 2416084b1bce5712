#!/usr/bin/env bash
# make install and make uninstall under sudo (root with SUDO_USER) into the home of the user who
# asked copy and remove as that user: every file and folder made there is the user's, and a link
# the user's programs planted there leads root into no folder of its own. Root without sudo into a
# user's home, and sudo from a checkout the user cannot build in, refuse in one line before anything
# is built. Needs root (the second user is nobody). It runs the Makefile, its scripts and the
# application's install rules on a checkout of their own, the user's, whose two programs are small C
# ones; dpkg-query finds every package installed and systemctl succeeds, as stand-ins on PATH.
set -euo pipefail

source_dir="$1"
[[ $(id -u) -eq 0 ]] || { echo "needs root"; exit 77; }
user=nobody
# The makes here stand alone: a caller's `make test JOBS=4` would reach them through MAKEFLAGS.
unset MAKEFLAGS MFLAGS MAKELEVEL SUDO_USER

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
chmod 755 "$scratch"
fake="$scratch/bin"
mkdir "$fake"
printf '#!/bin/sh\nfor a; do case "$a" in -*) ;; *) printf "%%s\\tinstall ok installed\\n" "$a" ;; esac; done\n' \
  >"$fake/dpkg-query"
printf '#!/bin/sh\nexit 0\n' >"$fake/systemctl"
chmod 755 "$fake"/*

checkout="$scratch/checkout"
mkdir -p "$checkout/scripts" "$checkout/cmake" "$checkout/app/resources"
cp "$source_dir/Makefile" "$source_dir/CMakePresets.json" "$checkout/"
cp "$source_dir/scripts/login-unit.sh" "$source_dir/scripts/install-deps.sh" "$checkout/scripts/"
cp "$source_dir/cmake/app_install.cmake" "$checkout/cmake/"
cp "$source_dir"/app/resources/{inkwarden.desktop.in,inkwarden-folders.service.in,inkwarden.svg,inkwarden.tmpfiles.conf} \
  "$checkout/app/resources/"
cat >"$checkout/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.25)
project(inkwarden C)
include(GNUInstallDirs)
file(WRITE "${PROJECT_BINARY_DIR}/main.c" "int main(void) { return 0; }\n")
add_executable(inkwarden "${PROJECT_BINARY_DIR}/main.c")
add_executable(inkwarden_application "${PROJECT_BINARY_DIR}/main.c")
set_target_properties(inkwarden_application PROPERTIES
  OUTPUT_NAME inkwarden RUNTIME_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/libexec")
add_dependencies(inkwarden inkwarden_application)
include(cmake/app_install.cmake)
EOF
# The same checkout as root's own, where the user cannot build.
roots_checkout="$scratch/roots-checkout"
cp -r "$checkout" "$roots_checkout"
chown -R "$user" "$checkout"

home="$scratch/home"
prefix="$home/.local"
as_user() { runuser -u "$user" -- "$@"; }
# An empty home of the user's, and what the user's programs put there first.
fresh_home() {
  rm -rf "$home"
  mkdir -m 755 "$home"
  chown "$user" "$home"
  if [[ $# -gt 0 ]]; then
    as_user mkdir -p "$prefix/share"
  fi
  local link
  for link in "$@"; do
    as_user ln -s "$roots/${link#*:}" "$prefix/${link%%:*}"
  done
}

# Folders of root's where links in the home lead, as /etc/xdg/autostart, /etc/systemd and the
# administrator's /usr/local/bin and /usr/local/libexec would.
roots="$scratch/roots"
mkdir -p "$roots/autostart" "$roots/systemd/user" "$roots/bin" "$roots/libexec"
echo "root's own" | tee "$roots/bin/inkwarden" >"$roots/libexec/inkwarden"
roots_now() { find "$roots" -printf '%p %s %T@\n' | sort; }
roots_before="$(roots_now)"

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

log="$scratch/log"
mkdir "$log"
make_as() { # SUDO_USER (empty: root alone), checkout, target
  env PATH="$fake:$PATH" ${1:+SUDO_USER="$1"} make --no-print-directory -C "$2" "$3" PREFIX="$prefix" JOBS=2 \
    >"$log/out" 2>"$log/err"
}

# What is in the home that is not the user's, and how root's folders have changed.
not_users() { find "$home" ! -user "$user" -printf '%p %u\n'; }
roots_changed() { diff <(echo "$roots_before") <(roots_now) || true; }

# Refused in one line: root without sudo into the home, and sudo from a checkout of root's own.
# SUDO_USER | checkout | what it says
cases=(
  "|$checkout|make install: $home is $user's: run make install as $user, not as root"
  "$user|$roots_checkout|make install: $user cannot build in $roots_checkout (under sudo the build runs as $user): clone Inkwarden into a folder of $user's"
)
fresh_home
for case in "${cases[@]}"; do
  IFS='|' read -r sudo_user tree says <<<"$case"
  status=0
  make_as "$sudo_user" "$tree" install || status=$?
  [[ $status -ne 0 ]] || fail "make install (SUDO_USER=$sudo_user, $tree) went on"
  [[ $(wc -l <"$log/err") -eq 1 ]] && grep -qF "*** $says." "$log/err" ||
    fail "make install (SUDO_USER=$sudo_user, $tree) said: $(cat "$log/err")"
  [[ ! -e "$tree/build" && -z $(ls -A "$home") ]] || fail "make install (SUDO_USER=$sudo_user, $tree) built or installed"
done

# A home with no .local yet: every folder made on the way to the six files is the user's.
fresh_home
touch "$scratch/stamp"
make_as "$user" "$checkout" install || fail "make install into a home with no .local failed: $(cat "$log/err")"
installed="$(cd "$prefix" && find . ! -type d | sort | paste -sd ' ')"
wanted="./bin/inkwarden ./libexec/inkwarden ./share/applications/org.inkwarden.Inkwarden.desktop \
./share/icons/hicolor/scalable/apps/org.inkwarden.Inkwarden.svg ./share/systemd/user/inkwarden-folders.service \
./share/user-tmpfiles.d/inkwarden.conf"
[[ $installed == "$wanted" ]] || fail "make install installed: $installed"
[[ -z $(not_users) ]] || fail "make install made in the home what is not the user's: $(not_users)"
[[ -z $(find "$checkout" ! -user "$user") ]] || fail "make install left in the checkout: $(find "$checkout" ! -user "$user")"
# By change time: the copy keeps the times the files had in the build tree.
elsewhere="$(find "$scratch" -cnewer "$scratch/stamp" ! -path "$prefix" ! -path "$prefix/*" ! -path "$home" \
  ! -path "$checkout" ! -path "$checkout/build" ! -path "$checkout/build/*" ! -path "$log" ! -path "$log/*")"
[[ -z $elsewhere ]] || fail "make install wrote outside PREFIX: $elsewhere"
make_as "$user" "$checkout" uninstall || fail "make uninstall failed: $(cat "$log/err")"
[[ -z $(find "$prefix" ! -type d) ]] || fail "make uninstall left: $(find "$prefix" ! -type d)"
[[ -z $(not_users) ]] || fail "make uninstall left in the home what is not the user's: $(not_users)"

# Links a program of the user planted lead the copy into no folder of root's, nor the removal.
fresh_home share/applications:autostart share/systemd:systemd
make_as "$user" "$checkout" install || true
[[ -z $(roots_changed) ]] || fail "make install wrote through the user's links: $(roots_changed)"
[[ -z $(not_users) ]] || fail "make install made in the home what is not the user's: $(not_users)"
fresh_home bin:bin libexec:libexec
status=0
make_as "$user" "$checkout" uninstall || status=$?
[[ -z $(roots_changed) ]] || fail "make uninstall removed through the user's links: $(roots_changed)"
# What it could not remove is told, and the uninstall fails: never "Removing" alone.
[[ $status -ne 0 ]] && grep -qF "Could not remove $prefix/bin/inkwarden" "$log/err" &&
  grep -qF "Could not remove $prefix/libexec/inkwarden" "$log/err" ||
  fail "make uninstall through the user's links did not say what it left: $(cat "$log/err")"

[[ $failures -eq 0 ]] && echo "under sudo make install and make uninstall copy and remove in a home as its user"
exit $((failures > 0))
