#!/usr/bin/env bash
# `make run` under sudo (uid 0 with SUDO_USER set) refuses before it installs or builds anything,
# with one line that says so, and goes on as a user or as root alone; `make test` goes on as root;
# `make install` takes PREFIX to the configure step and, under sudo, builds as the user who asked,
# and copies as that user where PREFIX is not root's alone; a PREFIX it could not carry is refused
# in one line; make install asks for no package that only the tests, benchmarks or fuzzing need.
# Stand-ins for id, runuser, cmake, ctest and dpkg-query on PATH record what ran, and what would
# start or install is only listed (make -n), so nothing is built, started or installed.
set -euo pipefail

source_dir="$1"
# The makes here stand alone: a caller's `make test JOBS=4` would reach them through MAKEFLAGS.
unset MAKEFLAGS MFLAGS MAKELEVEL
fake="$(mktemp -d)"
trap 'rm -rf "$fake"' EXIT
for tool in cmake ctest; do
  printf '#!/bin/sh\necho "%s $*" >>"%s/ran"\n' "$tool" "$fake" >"$fake/$tool"
done
# systemctl says no, as where no user manager answers: what asked is on record.
printf '#!/bin/sh\necho "systemctl $*" >>"%s/ran"\nexit 1\n' "$fake" >"$fake/systemctl"
printf '#!/bin/sh\n[ "$1" = -u ] && { echo "${FAKE_UID:-0}"; exit 0; }\nexec /usr/bin/id "$@"\n' >"$fake/id"
# runuser runs what it is given as whoever runs the test (make -n runs only make's own checks).
printf '#!/bin/sh\n[ "$1" = -u ] && shift 3\nexec "$@"\n' >"$fake/runuser"
# install-deps.sh finds every package installed, and what asked is on record.
# It is asked for them all at once, and answers a line for each.
printf '#!/bin/sh\necho "dpkg-query call" >>"%s/calls"\nfor a; do case "$a" in -*) ;; *) echo "dpkg-query asked $a" >>"%s/ran"; printf "%%s\\tinstall ok installed\\n" "$a" ;; esac; done\n' "$fake" "$fake" >"$fake/dpkg-query"
chmod +x "$fake"/*
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

status=0
PATH="$fake:$PATH" SUDO_USER=jo make --no-print-directory -C "$source_dir" run >"$fake/out" 2>"$fake/err" || status=$?
[[ $status -ne 0 ]] || fail "make run under sudo succeeded"
[[ $(wc -l <"$fake/err") -eq 1 ]] || fail "make run under sudo said more than one line: $(cat "$fake/err")"
grep -q "make run: run it as yourself, not with sudo" "$fake/err" || fail "make run under sudo said: $(cat "$fake/err")"
[[ ! -s "$fake/out" ]] || fail "make run under sudo printed: $(cat "$fake/out")"
[[ ! -e "$fake/ran" ]] || fail "make run under sudo went on to: $(cat "$fake/ran")"

# As root, with or without sudo, the tests run (CI, a fresh machine).
for sudo_user in jo ""; do
  rm -f "$fake/ran"
  status=0
  PATH="$fake:$PATH" SUDO_USER="$sudo_user" make --no-print-directory -C "$source_dir" test >"$fake/out" 2>&1 || status=$?
  [[ $status -eq 0 ]] || fail "make test as root (SUDO_USER=$sudo_user) failed: $(cat "$fake/out")"
  grep -q "^ctest --preset dev" "$fake/ran" 2>/dev/null || fail "make test as root (SUDO_USER=$sudo_user) ran no tests"
done

# Not under sudo, make run builds and starts the application: as a user, or as root alone.
for who in "FAKE_UID=1000 SUDO_USER=" "FAKE_UID=1000 SUDO_USER=jo" "FAKE_UID=0 SUDO_USER="; do
  status=0
  env PATH="$fake:$PATH" $who make -n --no-print-directory -C "$source_dir" run >"$fake/out" 2>&1 || status=$?
  [[ $status -eq 0 ]] || fail "make run ($who) refused: $(cat "$fake/out")"
  grep -q "^cmake --build --preset release .*--target inkwarden" "$fake/out" || fail "make run ($who) builds nothing"
  grep -q "build/release/inkwarden$" "$fake/out" || fail "make run ($who) starts nothing: $(cat "$fake/out")"
done

# make install: PREFIX reaches the configure step, since the installed path is compiled in, and the
# app's component alone is installed.
# A folder anyone may write, as a home is not root's alone.
shared="$fake/shared"
mkdir -m 1777 "$shared"
make_lines() { # target, prefix, then who
  local target="$1" prefix="$2"
  shift 2
  env PATH="$fake:$PATH" JOBS=4 "$@" make -n --no-print-directory -C "$source_dir" "$target" PREFIX="$prefix" 2>&1 |
    grep -E "cmake|runuser|chown" || true
}
build_lines() { # prefix, who runs the build
  echo "${2:-}cmake --preset release -DINKWARDEN_BUILD_BENCH=OFF -DCMAKE_INSTALL_PREFIX=$1 >/dev/null"
  echo "${2:-}cmake --build --preset release -j 4 --target inkwarden"
}
# Under sudo the build is the asking user's, so the clone holds no tree that user cannot write; the
# copy too where PREFIX is not root's alone, so that root follows no link a user put there.
as_jo="runuser -u jo -- "
# who | prefix | what make install runs | what make uninstall runs after the configure
cases=(
  "FAKE_UID=1000 SUDO_USER=|/opt/ink|$(build_lines /opt/ink)
cmake --install build/release --component app|cmake -P build/release/uninstall_app.cmake"
  "FAKE_UID=0 SUDO_USER=jo|/opt/ink|$(build_lines /opt/ink "$as_jo")
cmake --install build/release --component app
chown jo: build/release/install_manifest_app.txt|cmake -P build/release/uninstall_app.cmake"
  "FAKE_UID=0 SUDO_USER=jo|$shared/ink|$(build_lines "$shared/ink" "$as_jo")
${as_jo}cmake --install build/release --component app|${as_jo}cmake -P build/release/uninstall_app.cmake"
)
for case in "${cases[@]}"; do
  IFS='|' read -r -d '' who prefix installs uninstalls <<<"$case" || true
  uninstalls="$(head -1 <<<"$installs")"$'\n'"${uninstalls%$'\n'}"
  for target in install uninstall; do
    wanted="${target}s"
    got="$(make_lines "$target" "$prefix" $who)"
    [[ $got == "${!wanted}" ]] || fail "make $target PREFIX=$prefix ($who) ran:"$'\n'"$got"
  done
done

# A PREFIX that make, CMake, the desktop entry or the unit could not carry as it stands is refused
# in one line before anything is installed or built; so is one that is not a full path. Each by make
# install as a user, the first by every target and user.
refused=("$fake/my apps" "$fake/tab"$'\t' "$fake/line"$'\n'"break" 'relative/ink' "$fake/\$HOME" "$fake/#ink"
  "$fake/a;b" "$fake/it's" "$fake/back\\slash" "$fake/%t" "$fake/~ink" "$fake/*")
runs=()
for prefix in "${refused[@]}"; do
  runs+=("install|FAKE_UID=1000 SUDO_USER=|$prefix")
done
for run in "uninstall|FAKE_UID=1000 SUDO_USER=" "install|FAKE_UID=0 SUDO_USER=jo" "uninstall|FAKE_UID=0 SUDO_USER=jo"; do
  runs+=("$run|${refused[0]}")
done
for run in "${runs[@]}"; do
  IFS='|' read -r -d '' target who prefix <<<"$run" || true
  prefix="${prefix%$'\n'}"
  rm -f "$fake/ran"
  status=0
  env PATH="$fake:$PATH" $who make --no-print-directory -C "$source_dir" "$target" PREFIX="$prefix" \
    >"$fake/out" 2>"$fake/err" || status=$?
  said="make $target ($who) PREFIX=$(printf %q "$prefix")"
  [[ $status -ne 0 ]] || fail "$said succeeded"
  [[ $(wc -l <"$fake/err") -eq 1 ]] &&
    grep -qF "*** make $target: PREFIX must be a full path made of letters, digits and" "$fake/err" ||
    fail "$said said: $(cat "$fake/err")"
  [[ ! -s "$fake/out" && ! -e "$fake/ran" ]] || fail "$said went on to: $(cat "$fake/out" "$fake/ran" 2>/dev/null)"
done
# What it may hold: letters (in any script), digits and these marks.
for prefix in "$fake/Programme-für_ink+2,x:y@z=1.0"; do
  got="$(make_lines install "$prefix" FAKE_UID=1000 SUDO_USER=)"
  grep -qxF "cmake --install build/release --component app" <<<"$got" || fail "make install PREFIX=$prefix ran: $got"
done

# Inkwarden's own service that makes the private folders at login is enabled (and disabled) by
# login-unit.sh with the installed PREFIX (tests/make/login_unit_test.sh shows for whom); when
# systemctl cannot, make install still succeeds and says so.
unit=/opt/ink/share/systemd/user/inkwarden-folders.service
for target in "install:enable" "uninstall:disable"; do
  for who in "FAKE_UID=1000 SUDO_USER=" "FAKE_UID=0 SUDO_USER=jo" "FAKE_UID=0 SUDO_USER="; do
    got="$(env PATH="$fake:$PATH" $who make -n --no-print-directory -C "$source_dir" "${target%:*}" PREFIX=/opt/ink 2>&1 |
      grep "login-unit.sh" || true)"
    [[ "$got" == "./scripts/login-unit.sh ${target#*:} /opt/ink" ]] || fail "make ${target%:*} ($who) ran: $got"
  done
done
rm -f "$fake/ran"
status=0
env PATH="$fake:$PATH" FAKE_UID=1000 SUDO_USER= make --no-print-directory -C "$source_dir" install PREFIX=/opt/ink \
  >"$fake/out" 2>&1 || status=$?
[[ $status -eq 0 ]] || fail "make install failed where systemctl did: $(cat "$fake/out")"
grep -qx "systemctl --user enable $unit" "$fake/ran" || fail "make install enabled nothing"
grep -q "could not be enabled; Inkwarden makes its inbox when it runs" "$fake/out" ||
  fail "make install did not say that systemctl failed: $(cat "$fake/out")"

# What each target asks install-deps.sh for: make install only what building and running the
# application needs, make test what the tests need besides.
asked() {
  rm -f "$fake/ran"
  env PATH="$fake:$PATH" FAKE_UID=1000 SUDO_USER= make --no-print-directory -C "$source_dir" "$@" >"$fake/out" 2>&1 ||
    fail "make $* failed: $(cat "$fake/out")"
  sed -n 's/^dpkg-query .* //p' "$fake/ran" 2>/dev/null | sort -u
}
for target in install test; do
  packages=$(asked "$target" PREFIX=/opt/ink)
  grep -qx qt6-base-dev <<<"$packages" || fail "make $target asks for no Qt: $packages"
  for tests_only in libgtest-dev xvfb imagemagick clang-16 wrk libbenchmark-dev; do
    asked_for=$(grep -cx "$tests_only" <<<"$packages" || true)
    case "$target:$tests_only" in
      test:libgtest-dev | test:xvfb | test:imagemagick) wanted=1 ;;
      *) wanted=0 ;;
    esac
    [[ $asked_for -eq $wanted ]] || fail "make $target asks for $tests_only $asked_for times, not $wanted"
  done
done

# make run with nothing to do starts at once: install-deps.sh asks dpkg-query once for every
# package, and the build tree is configured only while it has none (a second configure costs
# seconds; the build configures again by itself when a CMakeLists.txt changed).
rm -f "$fake/calls"
PATH="$fake:$PATH" "$source_dir/scripts/install-deps.sh" app test >"$fake/out" 2>&1 || fail "install-deps.sh failed: $(cat "$fake/out")"
[[ $(wc -l <"$fake/calls") -eq 1 ]] || fail "install-deps.sh asked dpkg-query $(wc -l <"$fake/calls") times"
tree="$fake/tree"
mkdir -p "$tree"
cp "$source_dir/Makefile" "$tree/"
for built in no yes; do
  [[ $built == yes ]] && mkdir -p "$tree/build/release" && touch "$tree/build/release/build.ninja"
  env PATH="$fake:$PATH" FAKE_UID=1000 SUDO_USER= make -n --no-print-directory -C "$tree" run >"$fake/out" 2>&1 ||
    fail "make run (build tree: $built) refused: $(cat "$fake/out")"
  configures=$(grep -c "^cmake --preset release" "$fake/out" || true)
  [[ $configures -eq $([[ $built == yes ]] && echo 0 || echo 1) ]] ||
    fail "make run with a build tree: $built configures $configures times: $(cat "$fake/out")"
done

[[ $failures -eq 0 ]] && echo "make run refuses under sudo alone; make test runs as root; make install builds as the user"
exit $((failures > 0))
