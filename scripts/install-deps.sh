#!/usr/bin/env bash
# Installs the Debian 12 packages that building, testing and running Inkwarden need, Node and npm
# among them (the tests' Node tools come after, from scripts/install-node-tools.sh, for the tests
# alone). Installs only what is missing and prints nothing when nothing is.
set -euo pipefail

packages=(
  # toolchain
  g++ cmake ninja-build pkg-config make
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # library
  libboost1.81-dev libboost-json1.81-dev libboost-url1.81-dev libssl-dev
  # the executables' allocator
  libmimalloc-dev
  # application
  qt6-base-dev qt6-pdf-dev qt6-svg-dev qt6-qpa-plugins qt6-image-formats-plugins
  libqpdf-dev libheif-dev libevdev-dev libicu-dev
  # tools the tests and benchmarks drive: PDF inspection, a virtual display
  qpdf xvfb xauth
  # checking the installed desktop entry
  desktop-file-utils
  # looking at the windows: screenshots and clicks on the virtual display
  imagemagick xdotool x11-utils curl python3
  fonts-urw-base35 fonts-dejavu-core
  # fuzzing (libFuzzer) and the host's load benchmark
  clang-16 libclang-rt-16-dev wrk
)

missing=()
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$package")
done
# npm fetches the pinned Node tools the tests drive. Debian's, unless an npm is there already: a
# Node from elsewhere brings its own, which Debian's package would replace.
command -v npm >/dev/null 2>&1 || missing+=(nodejs npm)
[[ ${#missing[@]} -eq 0 ]] && exit 0

if [[ $(id -u) -eq 0 ]]; then
  sudo=()
elif command -v sudo >/dev/null 2>&1; then
  sudo=(sudo)
else
  echo "install-deps: missing packages (${missing[*]}) and neither root nor sudo" >&2
  exit 1
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
