#!/usr/bin/env bash
# Enables (make install) or disables (make uninstall) Inkwarden's login service installed under
# PREFIX. Every user's manager (root's own included) runs a unit enabled with --global, so root
# enables it so only when the unit, the program it runs and the tmpfiles entry it applies, and every
# folder above each, are root's and writable by no one else: one in a folder a user can write (a
# PREFIX in a home under sudo) would let that user put their own entry or unit in its place.
# Otherwise it is the user's own: enabled for the user who asked (SUDO_USER), or refused.
#
#   login-unit.sh enable|disable PREFIX
set -euo pipefail

action="$1"
prefix="${2%/}"
name=inkwarden-folders.service
unit="$prefix/share/systemd/user/$name"
verb=$([[ $action == enable ]] && echo install || echo uninstall)

if ! command -v systemctl >/dev/null; then
  [[ $action == disable ]] || echo "make install: $name could not be enabled; Inkwarden makes its inbox when it runs"
  exit 0
fi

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

# A global enabling of this very unit, made by an earlier install whatever its folders.
global_link="$(readlink /etc/systemd/user/$name 2>/dev/null || true)"
asking_user=
if [[ $(id -u) -ne 0 ]]; then
  asking_user=self
elif [[ -n $unsafe && -n ${SUDO_USER:-} && $SUDO_USER != root ]]; then
  asking_user="$SUDO_USER"
fi

if [[ $action == disable ]]; then
  if [[ $(id -u) -eq 0 ]] && [[ -z $global_link || $global_link == "$unit" ]]; then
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
if [[ $(id -u) -eq 0 && $global_link == "$unit" ]]; then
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
