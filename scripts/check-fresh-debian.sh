#!/usr/bin/env bash
# Runs the README's `make install PREFIX=$HOME/.local` and `make test` in a pristine Debian 12
# root, as a new machine would: a root made with debootstrap (git, make, sudo and ca-certificates
# only) and clones of this checkout's committed HEAD in it. A normal user in group sudo installs
# first, which shows what building and running alone bring in; then `make test` runs as root, which
# adds what the tests need. CI's machine has everything installed already, so only this shows a
# step that install-deps.sh misses. Ends with what each make installed (packages, download, disk)
# and "N passed, F failed" from the tests' summary; the exit status is the first failing make's.
#
# Needs root (debootstrap, chroot, mounts) and the network. The host's local certificate
# authorities (/usr/local/share/ca-certificates, and NODE_EXTRA_CA_CERTS where set) go into the
# root, so that a machine behind a TLS-inspecting proxy reaches npm's registry from it too.
#
#   JOBS         parallel jobs of the build and the tests (default: all processors)
#   FRESH_ROOT   where the root is made (default: a new folder under /var/tmp); kept afterwards
#   MIRROR       the Debian mirror (default: http://deb.debian.org/debian)
set -euo pipefail

checkout="$(cd "$(dirname "$0")/.." && pwd)"
jobs="${JOBS:-$(nproc)}"
mirror="${MIRROR:-http://deb.debian.org/debian}"

if [[ $(id -u) -ne 0 ]]; then
  echo "check-fresh-debian: run as root (sudo $0): debootstrap and chroot need it" >&2
  exit 1
fi
if ! command -v debootstrap >/dev/null 2>&1; then
  echo "check-fresh-debian: installing debootstrap"
  DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends debootstrap >/dev/null
fi

root="${FRESH_ROOT:-$(mktemp -d /var/tmp/inkwarden-fresh.XXXXXX)}"
mkdir -p "$root"
# The root's own "/": mktemp makes it 0700, which keeps every user but root out of the whole tree.
chmod 755 "$root"
echo "check-fresh-debian: making a Debian 12 root in $root"
started=$SECONDS
debootstrap --include=git,make,sudo,ca-certificates bookworm "$root" "$mirror" >"$root.debootstrap.log" 2>&1 || {
  tail -20 "$root.debootstrap.log" >&2
  exit 1
}

# Name resolution and the host's local certificate authorities.
cp /etc/resolv.conf "$root/etc/resolv.conf"
cp /etc/hosts "$root/etc/hosts"
node_ca=
shopt -s nullglob
local_cas=(/usr/local/share/ca-certificates/*.crt)
shopt -u nullglob
if [[ ${#local_cas[@]} -gt 0 ]]; then
  cp "${local_cas[@]}" "$root/usr/local/share/ca-certificates/"
  chroot "$root" update-ca-certificates >/dev/null
fi
if [[ -n "${NODE_EXTRA_CA_CERTS:-}" && -f "$NODE_EXTRA_CA_CERTS" ]]; then
  cp "$NODE_EXTRA_CA_CERTS" "$root/usr/local/share/node-extra-ca-certs.pem"
  node_ca=/usr/local/share/node-extra-ca-certs.pem
fi

# A normal user in group sudo, as the README's reader is; sudo asks no password, since no one is
# there to type it.
user=jo
chroot "$root" id "$user" >/dev/null 2>&1 || chroot "$root" useradd --create-home --groups sudo --shell /bin/bash "$user"
echo "$user ALL=(ALL:ALL) NOPASSWD: ALL" >"$root/etc/sudoers.d/check-fresh-debian"
chmod 440 "$root/etc/sudoers.d/check-fresh-debian"

# The committed HEAD, as a clone from the project's repository would have it: one for the user,
# one for root. Run under sudo, git would refuse a checkout that belongs to the user who asked: a
# global configuration of this run's own allows it (one given with -c does not reach the clone's
# source).
git_home="$(mktemp -d)"
git config --file "$git_home/.gitconfig" safe.directory '*'
git=(env HOME="$git_home" git)
head="$("${git[@]}" -C "$checkout" rev-parse HEAD)"
for clone in "$root/root/inkwarden" "$root/home/$user/inkwarden"; do
  rm -rf "$clone"
  "${git[@]}" clone --quiet --no-local "$checkout" "$clone"
  "${git[@]}" -C "$clone" checkout --quiet --detach "$head"
done
chroot "$root" chown -R "$user:" "/home/$user/inkwarden"
rm -rf "$git_home"

# Runs a command in the root with a bare environment. The mounts live in a mount namespace of
# their own: they vanish with it, whatever happens.
in_root() {
  unshare --mount --propagation private --fork bash -c '
    set -e
    root="$1"; shift
    mount -t proc proc "$root/proc"
    mount --rbind /sys "$root/sys"
    mount --rbind /dev "$root/dev"
    exec chroot "$root" /usr/bin/env -i "$@"
  ' unshare "$root" PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 "$@"
}

echo "check-fresh-debian: running make install PREFIX=\$HOME/.local as $user on $head with JOBS=$jobs"
install_log="$root.make-install.log"
status=0
in_root runuser -u "$user" -- /usr/bin/env HOME="/home/$user" USER="$user" LOGNAME="$user" \
  bash -c 'cd ~/inkwarden && make install PREFIX="$HOME/.local" JOBS="$0"' "$jobs" >"$install_log" 2>&1 || status=$?
tail -5 "$install_log"
installed=("/home/$user/.local/bin/inkwarden" "/home/$user/.local/libexec/inkwarden"
  "/home/$user/.local/share/applications/org.inkwarden.Inkwarden.desktop"
  "/home/$user/.local/share/systemd/user/inkwarden-folders.service"
  "/home/$user/.config/systemd/user/default.target.wants/inkwarden-folders.service")
for file in "${installed[@]}"; do
  owner=$(chroot "$root" stat -c %U "$file" 2>/dev/null || true)
  if [[ $owner != "$user" ]]; then
    echo "check-fresh-debian: make install left no $file of $user's (log in $install_log)" >&2
    [[ $status -ne 0 ]] || status=1
  fi
done
[[ $status -eq 0 ]] || exit "$status"

echo "check-fresh-debian: running make test as root on $head with JOBS=$jobs"
log="$root.make-test.log"
in_root HOME=/root ${node_ca:+NODE_EXTRA_CA_CERTS=$node_ca} \
  bash -c 'cd /root/inkwarden && make test JOBS="$0"' "$jobs" >"$log" 2>&1 || status=$?

tail -40 "$log"
echo "check-fresh-debian: logs in $install_log and $log, $(((SECONDS - started) / 60)) min"
# install-deps.sh's "installing N packages: D to download, S of disk" for each make.
for step in "make install:$install_log" "make test:$log"; do
  echo "${step%%:*}: $(grep -h '^install-deps: installing' "${step#*:}" | sed 's/^install-deps: //' | paste -sd ';' || true)"
done
# ctest's "97% tests passed, 2 tests failed out of 931", as the counts themselves.
summary="$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -1 || true)"
if [[ -n "$summary" ]]; then
  failed="$(sed -E 's/.* ([0-9]+) tests? failed out of.*/\1/' <<<"$summary")"
  total="$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$summary")"
  echo "$((total - failed)) passed, $failed failed"
else
  echo "check-fresh-debian: make test stopped before the tests ran" >&2
  [[ $status -ne 0 ]] || status=1
fi
exit "$status"
