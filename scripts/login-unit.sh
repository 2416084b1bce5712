#!/usr/bin/env bash
# Enables (make install) or disables (make uninstall) Inkwarden's login service installed under
# PREFIX. Every user's manager (root's own included) runs a unit enabled with --global, so root
# enables it so only when the unit, the program it runs and the tmpfiles entry it applies, and every
# folder above each, are root's and writable by no one else: one in a folder a user can write (a
# PREFIX in a home under sudo) would let that user put their own entry or unit in its place.
# Otherwise it is the user's own: enabled for the user who asked (SUDO_USER), or refused.
# The same walk tells make who copies into PREFIX and removes from it (installer): under sudo, the
# user who asked when PREFIX is not root's alone, so that root never writes in, or follows a link
# in, a tree a user controls.
#
#   login-unit.sh enable|disable PREFIX [GLOBAL_UNITS]
#   login-unit.sh installer install|uninstall PREFIX
# GLOBAL_UNITS is where systemctl --global links units, /etc/systemd/user (a test's stand-in
# systemctl links elsewhere).
set -euo pipefail

action="$1"

# The first of the given paths, or of the folders above them (as given and as resolved), that is
# not root's or that anyone but root may write; nothing when all are root's alone.
not_roots_alone() {
  local path resolved walk owner mode
  for path in "$@"; do
    [[ $path == /* ]] || { echo "$path"; return; }
    resolved="$(realpath -e -- "$path" 2>/dev/null)" || { echo "$path"; return; }
    for walk in "$path" "$resolved"; do
      while :; do
        read -r owner mode < <(stat -L -c '%u %a' -- "$walk" 2>/dev/null || echo "? 777")
        if [[ $owner != 0 ]] || (((8#$mode & 8#022) != 0)); then
          echo "$walk"
          return
        fi
        [[ $walk == / ]] && break
        walk="$(dirname -- "$walk")"
      done
    done
  done
}

# Prints who copies into PREFIX: nothing for whoever runs make, or the user who asked under sudo.
# Refuses, in one line and with status 1, a PREFIX that make, CMake, the desktop entry's Exec and
# the unit's ExecStart cannot carry as it stands, a checkout the user who asked cannot build in, and
# root without sudo into a folder that is not root's alone.
installer() {
  local goal="$1" prefix="$2" existing unsafe owner build
  # Bytes from 0x80 up: names in other scripts than Latin.
  local LC_ALL=C carried=$'A-Za-z0-9/._+,:@=\x80-\xff-'
  if [[ $prefix != /* || $prefix == *[!$carried]* ]]; then
    echo "make $goal: PREFIX must be a full path made of letters, digits and / . _ - + , : @ = (no spaces), not \"$prefix\""
    exit 1
  fi
  [[ $(id -u) -eq 0 ]] || return 0
  local sudo_user="${SUDO_USER:-}"
  [[ $sudo_user != root ]] || sudo_user=
  if [[ -n $sudo_user ]]; then
    # The configure and the build run as the user who asked, in build/release of this checkout.
    build="$PWD/build/release"
    while [[ ! -e $build ]]; do build="$(dirname -- "$build")"; done
    if ! runuser -u "$sudo_user" -- test -r CMakePresets.json -a -w "$build"; then
      echo "make $goal: $sudo_user cannot build in $build (under sudo the build runs as $sudo_user): clone Inkwarden into a folder of $sudo_user's"
      exit 1
    fi
  fi
  # PREFIX may not exist yet: the nearest folder above it that does is where the copy writes.
  existing="$prefix"
  while [[ ! -e $existing ]]; do existing="$(dirname -- "$existing")"; done
  unsafe="$(not_roots_alone "$existing")"
  [[ -n $unsafe ]] || return 0
  if [[ -n $sudo_user ]]; then
    echo "$sudo_user"
    return 0
  fi
  owner="$(stat -L -c %U -- "$unsafe")"
  if [[ $owner != root ]]; then
    echo "make $goal: $unsafe is $owner's: run make $goal as $owner, not as root"
  else
    echo "make $goal: $unsafe is writable by others than root: run make $goal as the user it is for, not as root"
  fi
  exit 1
}

if [[ $action == installer ]]; then
  installer "$2" "$3"
  exit 0
fi

prefix="${2%/}"
global_units="${3:-/etc/systemd/user}"
name=inkwarden-folders.service
unit="$prefix/share/systemd/user/$name"

if ! command -v systemctl >/dev/null; then
  [[ $action == disable ]] || echo "make install: $name could not be enabled; Inkwarden makes its inbox when it runs"
  exit 0
fi

# The program the unit runs and the entry it applies: its ExecStart's first and last words.
exec_start=()
read -ra exec_start < <(sed -n 's/^ExecStart=//p' "$unit" 2>/dev/null) || true
[[ ${#exec_start[@]} -gt 0 ]] || exec_start=("")
unsafe="$(not_roots_alone "$unit" "${exec_start[0]}" "${exec_start[-1]}")"

# systemctl --user as another user reaches that user's manager through their runtime folder.
as_user() {
  local user="$1" uid
  shift
  uid="$(getent passwd "$user" | cut -d: -f3)"
  runuser -u "$user" -- env XDG_RUNTIME_DIR="/run/user/$uid" \
    DBUS_SESSION_BUS_ADDRESS="unix:path=/run/user/$uid/bus" "$@"
}

# Whether the unit enabled for every user is this PREFIX's own: its alias link (made where systemd
# would not find the unit by itself) or its wants link (all there is below /usr/local, on systemd's
# own path) names it. Another PREFIX's, an administrator's, stays enabled. Compared as written, with
# no link followed: a unit in a home that links to the administrator's is not theirs.
enabled_globally_here() {
  local link target
  for link in "$global_units/$name" "$global_units/default.target.wants/$name"; do
    target="$(readlink -- "$link")" || continue
    [[ $target == /* ]] || target="$(dirname -- "$link")/$target"
    [[ $(realpath -m -s -- "$target") == "$(realpath -m -s -- "$unit")" ]] && return 0
  done
  return 1
}

asking_user=
if [[ $(id -u) -ne 0 ]]; then
  asking_user=self
elif [[ -n $unsafe && -n ${SUDO_USER:-} && $SUDO_USER != root ]]; then
  asking_user="$SUDO_USER"
fi

if [[ $action == disable ]]; then
  if [[ $(id -u) -eq 0 ]] && enabled_globally_here; then
    systemctl --global disable "$name" 2>/dev/null || true
  fi
  case "$asking_user" in
    "") ;;
    self) systemctl --user disable "$name" 2>/dev/null || true ;;
    *) as_user "$asking_user" systemctl --user disable "$name" 2>/dev/null || true ;;
  esac
  exit 0
fi

if [[ $(id -u) -eq 0 && -z $unsafe ]]; then
  systemctl --global enable "$unit" ||
    echo "make install: $name could not be enabled; Inkwarden makes its inbox when it runs"
  exit 0
fi
if [[ $(id -u) -eq 0 ]] && enabled_globally_here; then
  systemctl --global disable "$name" 2>/dev/null || true
fi
case "$asking_user" in
  "")
    echo "make install: $name not enabled for every user: $unsafe is not root's alone (a user could replace what it runs); install to a folder of root's, such as /usr/local, or as the user"
    ;;
  self)
    systemctl --user enable "$unit" ||
      echo "make install: $name could not be enabled; Inkwarden makes its inbox when it runs"
    ;;
  *)
    if as_user "$asking_user" systemctl --user enable "$unit"; then
      echo "make install: $name enabled for $asking_user alone, not every user: $unsafe is not root's alone"
    else
      echo "make install: $name could not be enabled for $asking_user (their systemd user manager did not answer; run \`systemctl --user enable $unit\` as $asking_user); Inkwarden makes its inbox when it runs"
    fi
    ;;
esac
