#!/usr/bin/env bash
# `make run` under sudo (uid 0 with SUDO_USER set) refuses before it installs or builds anything,
# with one line that says so; `make test` goes on as root. Stand-ins for id, cmake and ctest on
# PATH record what ran, so nothing is built or started.
set -euo pipefail

source_dir="$1"
fake="$(mktemp -d)"
trap 'rm -rf "$fake"' EXIT
for tool in cmake ctest; do
  printf '#!/bin/sh\necho "%s $*" >>"%s/ran"\n' "$tool" "$fake" >"$fake/$tool"
done
printf '#!/bin/sh\n[ "$1" = -u ] && { echo 0; exit 0; }\nexec /usr/bin/id "$@"\n' >"$fake/id"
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

[[ $failures -eq 0 ]] && echo "make run refuses under sudo; make test runs as root"
exit $((failures > 0))
