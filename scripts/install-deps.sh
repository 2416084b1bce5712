#!/usr/bin/env bash
# Installs the Debian 12 packages that a make target needs, by groups:
#   app    building and running the application (make run, make install)
#   test   the tests and the tools they drive, Node and npm among them (make test, make asan; the
#          tests' Node tools come after, from scripts/install-node-tools.sh)
#   bench  the benchmarks and the host's load generator (make bench, make bench-*)
#   fuzz   clang 16 and its libFuzzer (make fuzz)
# `install-deps.sh app test` installs both. Installs only what is missing and prints nothing when
# nothing is; otherwise says how many packages and how much disk that takes, then shows apt's own
# progress.
set -euo pipefail

app=(
  # toolchain
  g++ cmake ninja-build pkg-config make
  # library
  libboost1.81-dev libboost-json1.81-dev libboost-url1.81-dev libssl-dev
  # the executables' allocator
  libmimalloc-dev
  # application, with the display and image plugins it runs with
  qt6-base-dev qt6-pdf-dev qt6-svg-dev qt6-qpa-plugins qt6-image-formats-plugins
  libqpdf-dev libheif-dev libevdev-dev libicu-dev
)
test=(
  libgtest-dev libgmock-dev
  # PDF inspection, a virtual display
  qpdf xvfb xauth
  # checking the installed desktop entry, and the folders its tmpfiles entry makes at login
  desktop-file-utils systemd
  # looking at the windows: screenshots and clicks on the virtual display
  imagemagick xdotool x11-utils curl python3
  fonts-urw-base35 fonts-dejavu-core
)
bench=(libbenchmark-dev wrk stress-ng)
fuzz=(clang-16 libclang-rt-16-dev)

[[ $# -gt 0 ]] || set -- app
packages=()
for group in "$@"; do
  case "$group" in
    app) packages+=("${app[@]}") ;;
    test) packages+=("${test[@]}") ;;
    bench) packages+=("${bench[@]}") ;;
    fuzz) packages+=("${fuzz[@]}") ;;
    *) echo "install-deps: no group \"$group\" (app, test, bench, fuzz)" >&2; exit 2 ;;
  esac
done

# One dpkg-query for them all (one each costs a tenth of a second, seconds for the lot): it lists
# each package it knows with its state; one it does not know is missing.
declare -A installed=()
while IFS=$'\t' read -r name status; do
  if [[ "$status" == "install ok installed" ]]; then installed[$name]=1; fi
done < <(dpkg-query -W -f='${Package}\t${Status}\n' "${packages[@]}" 2>/dev/null || true)
missing=()
for package in "${packages[@]}"; do
  [[ -n "${installed[$package]:-}" ]] || missing+=("$package")
done
# npm fetches the pinned Node tools the tests drive. Debian's, unless an npm is there already: a
# Node from elsewhere brings its own, which Debian's package would replace.
if [[ " $* " == *" test "* ]]; then
  command -v npm >/dev/null 2>&1 || missing+=(nodejs npm)
fi
[[ ${#missing[@]} -eq 0 ]] && exit 0

if [[ $(id -u) -eq 0 ]]; then
  sudo=()
elif command -v sudo >/dev/null 2>&1; then
  sudo=(sudo)
else
  echo "install-deps: missing packages (${missing[*]}) and neither root nor sudo" >&2
  exit 1
fi

apt=("${sudo[@]}" env LC_ALL=C DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600)
echo "install-deps: for $*, missing ${missing[*]}"
"${apt[@]}" update -qq
# apt's own reckoning, before anything is fetched: its count of new packages and of megabytes.
plan=$("${apt[@]}" install --no-install-recommends --assume-no "${missing[@]}" 2>/dev/null || true)
count=$(sed -n 's/.* \([0-9][0-9]*\) newly installed.*/\1/p' <<<"$plan")
download=$(sed -n 's/^Need to get \(.*\) of archives\./\1/p' <<<"$plan")
disk=$(sed -n 's/^After this operation, \(.*\) of additional disk space will be used\./\1/p' <<<"$plan")
echo "install-deps: installing ${count:-the} packages: ${download:-nothing} to download, ${disk:-no more} of disk"
"${apt[@]}" install -y --no-install-recommends "${missing[@]}"
