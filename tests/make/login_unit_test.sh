#!/usr/bin/env bash
# make install enables the login service for every user only when the unit, the program it runs,
# the tmpfiles entry and every folder above them are root's alone; a PREFIX in a user's home under
# sudo enables it for that user alone, as that user; without sudo root refuses with a line; a user
# enables it for themselves. make uninstall undoes each, and leaves another PREFIX's enabling for
# every user alone. Needs root (it runs as a second user: nobody); a stand-in systemctl on PATH makes
# the links where systemctl would, as whoever runs it, in a scratch folder: global ones in global/
# (where the script is told to look), a user's in user-UID/.
set -euo pipefail

source_dir="$1"
[[ $(id -u) -eq 0 ]] || { echo "needs root"; exit 77; }
user=nobody
user_uid="$(getent passwd "$user" | cut -d: -f3)"

# Below /run: a folder of root's that no one else may write, as /usr/local is (/tmp is everyone's).
scratch="$(mktemp -d -p /run inkwarden-login-unit.XXXXXX)"
trap 'rm -rf "$scratch"' EXIT
chmod 755 "$scratch"
fake="$scratch/bin"
links="$scratch/links"
mkdir -p "$fake" "$links/user-$user_uid"
chown "$user" "$links/user-$user_uid"
cat >"$fake/systemctl" <<EOF
#!/bin/sh
scope="\$1" action="\$2" unit="\$3"
echo "\$(id -u) \${XDG_RUNTIME_DIR:-} systemctl \$*" >>"$links/ran"
case "\$scope" in
  --global) dir="$links/global" ;;
  --user) [ -n "\${FAKE_MANAGER_DOWN:-}" ] && exit 1; dir="$links/user-\$(id -u)" ;;
esac
name="\$(basename "\$unit")"
case "\$action" in
  enable) mkdir -p "\$dir/default.target.wants" && ln -sf "\$unit" "\$dir/\$name" &&
    ln -sf "\$unit" "\$dir/default.target.wants/\$name" ;;
  disable) rm -f "\$dir/\$name" "\$dir/default.target.wants/\$name" ;;
esac
EOF
# The script runs from a copy the second user can reach: the checkout may sit in root's own home.
script="$fake/login-unit.sh"
cp "$source_dir/scripts/login-unit.sh" "$script"
chmod -R a+rX "$scratch"
chmod 755 "$fake/systemctl" "$script"
chmod 1777 "$scratch"/links
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# A tree of root's (as /usr/local), and a home of the user's with .local in it, installed by root.
roots="$scratch/usr-local"
home="$scratch/home"
mkdir -p "$roots" "$home/.local" "$home/bin"
chown "$user" "$home"
cp /usr/bin/env "$home/bin/program"
install_unit() { # prefix, program, entry
  mkdir -p "$1/share/systemd/user" "$1/share/user-tmpfiles.d"
  echo "d %t/inkwarden 0700 - - -" >"$1/share/user-tmpfiles.d/inkwarden.conf"
  printf '[Service]\nType=oneshot\nExecStart=%s --user --create %s\n[Install]\nWantedBy=default.target\n' \
    "$2" "$3" >"$1/share/systemd/user/inkwarden-folders.service"
}
unit_of() { echo "$1/share/systemd/user/inkwarden-folders.service"; }

# What the links are now: "global OWNER" or "user-UID OWNER" for each link to the unit made, in order.
links_made() {
  local link
  for link in "$links"/*/default.target.wants/inkwarden-folders.service; do
    [[ -L $link ]] || continue
    [[ $(readlink "$link") == "$1" && -L "$(dirname "$(dirname "$link")")/inkwarden-folders.service" ]] ||
      fail "a link elsewhere: $link -> $(readlink "$link")"
    echo "$(basename "$(dirname "$(dirname "$link")")") $(stat -c %u "$link")"
  done | sort | paste -sd, -
}

run() { # who (root, or the user), SUDO_USER, prefix, action
  local who="$1" sudo_user="$2" prefix="$3" action="$4"
  local as=()
  [[ $who == root ]] || as=(runuser -u "$user" --)
  "${as[@]}" env PATH="$fake:$PATH" SUDO_USER="$sudo_user" ${FAKE_MANAGER_DOWN:+FAKE_MANAGER_DOWN=1} \
    "$script" "$action" "$prefix" "$links/global" >"$scratch/out" 2>&1 || fail "$action ($who, SUDO_USER=$sudo_user, $prefix) failed"
}

tmpfiles="$(command -v systemd-tmpfiles || echo /usr/bin/env)"
# name | who runs it | SUDO_USER | prefix | program the unit runs | its entry | links wanted | what it says
cases=(
  "root installs to a folder of root's|root|$user|$roots|$tmpfiles|$roots/share/user-tmpfiles.d/inkwarden.conf|global 0|"
  "root installs to root's alone, no sudo|root||$roots|$tmpfiles|$roots/share/user-tmpfiles.d/inkwarden.conf|global 0|"
  "sudo install to the user's home|root|$user|$home/.local|$tmpfiles|$home/.local/share/user-tmpfiles.d/inkwarden.conf|user-$user_uid $user_uid|enabled for $user alone, not every user: $home is not root's alone"
  "root installs to a user's home, no sudo|root||$home/.local|$tmpfiles|$home/.local/share/user-tmpfiles.d/inkwarden.conf||not enabled for every user: $home is not root's alone"
  "the user installs to their home|$user||$home/.local|$tmpfiles|$home/.local/share/user-tmpfiles.d/inkwarden.conf|user-$user_uid $user_uid|"
  "the unit runs a program in a user's folder|root|$user|$roots|$home/bin/program|$roots/share/user-tmpfiles.d/inkwarden.conf|user-$user_uid $user_uid|enabled for $user alone, not every user: $home is not root's alone"
  "the unit applies an entry in a user's folder|root||$roots|$tmpfiles|$home/.local/share/user-tmpfiles.d/inkwarden.conf||not enabled for every user: $home is not root's alone"
)
for case in "${cases[@]}"; do
  IFS='|' read -r name who sudo_user prefix program entry wanted says <<<"$case"
  rm -rf "$links/global" "$links/user-$user_uid/"* "$roots"/* "$home/.local"/*
  install -m 666 /dev/null "$links/ran"
  install_unit "$roots" "$tmpfiles" "$roots/share/user-tmpfiles.d/inkwarden.conf"
  install_unit "$home/.local" "$tmpfiles" "$home/.local/share/user-tmpfiles.d/inkwarden.conf"
  install_unit "$prefix" "$program" "$entry"
  run "$who" "$sudo_user" "$prefix" enable
  got="$(links_made "$(unit_of "$prefix")")"
  [[ $got == "$wanted" ]] || fail "$name: links made: '$got', not '$wanted'"
  if [[ -n $says ]]; then
    [[ $(wc -l <"$scratch/out") -eq 1 ]] && grep -qF "$says" "$scratch/out" || fail "$name: said $(cat "$scratch/out")"
  else
    [[ ! -s "$scratch/out" ]] || fail "$name: said $(cat "$scratch/out")"
  fi
  # The user's manager is reached through the user's own runtime folder.
  if [[ $wanted == user-* && $who == root ]]; then
    grep -q "^$user_uid /run/user/$user_uid systemctl --user enable" "$links/ran" ||
      fail "$name: the user's manager was asked as: $(cat "$links/ran")"
  fi
  run "$who" "$sudo_user" "$prefix" disable
  got="$(links_made "$(unit_of "$prefix")")"
  [[ -z $got ]] || fail "$name: uninstall left $got"
done

# A user's uninstall leaves an administrator's enabling alone, and the administrator's own uninstall
# ends it: below /usr/local systemd finds the unit on its own path, so a wants link is all there is;
# elsewhere an alias link leads to the unit too. A unit in the home that links to the
# administrator's is still not the administrator's.
wants="$links/global/default.target.wants/inkwarden-folders.service"
alias="$links/global/inkwarden-folders.service"
# name | links the administrator's enabling made | SUDO_USER of root's uninstall | prefix | the home's unit | whether it stays
cases=(
  "a user's uninstall, the unit on systemd's path|wants|$user|$home/.local|file|stays"
  "a user's uninstall, the unit elsewhere|wants alias|$user|$home/.local|file|stays"
  "a user's uninstall, their unit a link to the administrator's|wants|$user|$home/.local|link|stays"
  "the administrator's uninstall, the unit on systemd's path|wants||$roots|file|ends"
  "the administrator's uninstall, the unit elsewhere|wants alias||$roots|file|ends"
)
for case in "${cases[@]}"; do
  IFS='|' read -r name made sudo_user prefix home_unit wanted <<<"$case"
  rm -rf "$links/global" "$links/user-$user_uid/"* "$roots"/* "$home/.local"/*
  install_unit "$roots" "$tmpfiles" "$roots/share/user-tmpfiles.d/inkwarden.conf"
  install_unit "$home/.local" "$tmpfiles" "$home/.local/share/user-tmpfiles.d/inkwarden.conf"
  [[ $home_unit == file ]] || ln -sf "$(unit_of "$roots")" "$(unit_of "$home/.local")"
  mkdir -p "$(dirname "$wants")"
  for link in $made; do
    ln -s "$(unit_of "$roots")" "${!link}"
  done
  run root "$sudo_user" "$prefix" disable
  left=""
  for link in wants alias; do
    [[ -L ${!link} ]] && left+="${left:+ }$link"
  done
  [[ $left == "$([[ $wanted == stays ]] && echo "$made")" ]] || fail "$name: the links left: '$left'"
done

# When the user's manager does not answer, install says so in one line and still succeeds.
rm -rf "$links/user-$user_uid/"*
install -m 666 /dev/null "$links/ran"
FAKE_MANAGER_DOWN=1 run root "$user" "$home/.local" enable
[[ -z $(links_made "$(unit_of "$home/.local")") ]] || fail "a link made where the manager did not answer"
[[ $(wc -l <"$scratch/out") -eq 1 ]] && grep -qF "could not be enabled for $user" "$scratch/out" &&
  grep -qF "systemctl --user enable $(unit_of "$home/.local")\` as $user" "$scratch/out" ||
  fail "where the manager did not answer, install said: $(cat "$scratch/out")"

[[ $failures -eq 0 ]] && echo "the login service is enabled for every user only from root's folders, else for the user"
exit $((failures > 0))
