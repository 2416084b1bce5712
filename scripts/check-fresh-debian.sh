#!/usr/bin/env bash
# Runs the README's `make test` in a pristine Debian 12 root, as a new machine would: a root made
# with debootstrap (git, make, sudo and ca-certificates only), a clone of this checkout's committed
# HEAD in it, and `make test` there as root. CI's machine has everything installed already, so only
# this shows a step that install-deps.sh misses. Ends with "N passed, F failed" from the tests'
# summary; the exit status is make's.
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

# The committed HEAD, as a clone from the project's repository would have it.
# Run under sudo, git would refuse a checkout that belongs to the user who asked: a global
# configuration of this run's own allows it (one given with -c does not reach the clone's source).
git_home="$(mktemp -d)"
git config --file "$git_home/.gitconfig" safe.directory '*'
git=(env HOME="$git_home" git)
head="$("${git[@]}" -C "$checkout" rev-parse HEAD)"
rm -rf "$root/root/inkwarden"
"${git[@]}" clone --quiet --no-local "$checkout" "$root/root/inkwarden"
"${git[@]}" -C "$root/root/inkwarden" checkout --quiet --detach "$head"
rm -rf "$git_home"
echo "check-fresh-debian: running make test on $head with JOBS=$jobs"

# The mounts live in a mount namespace of their own: they vanish with it, whatever happens.
log="$root.make-test.log"
status=0
unshare --mount --propagation private --fork bash -c '
  set -e
  root="$1"; shift
  mount -t proc proc "$root/proc"
  mount --rbind /sys "$root/sys"
  mount --rbind /dev "$root/dev"
  exec chroot "$root" /usr/bin/env -i "$@"
' unshare "$root" \
  HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
  ${node_ca:+NODE_EXTRA_CA_CERTS=$node_ca} \
  bash -c 'cd /root/inkwarden && make test JOBS="$0"' "$jobs" >"$log" 2>&1 || status=$?

tail -40 "$log"
echo "check-fresh-debian: log in $log, $(((SECONDS - started) / 60)) min"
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
