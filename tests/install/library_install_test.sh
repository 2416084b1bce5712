#!/usr/bin/env bash
# The MCP library as another program's developer meets it: configured without the application,
# with the application's dependencies (Qt, qpdf, ICU, libheif, libevdev, mimalloc) hidden from
# CMake and pkg-config, and installed into a prefix of its own; then the examples are built
# against that prefix alone, once through the CMake package and once through pkg-config, and run.
#
#   library_install_test.sh <source dir> <project build dir> <library build dir> <work dir>
#                           <generator> <build type> <compiler launcher> <C++ flags>
#                           <linker flags for executables>
#
# The project's own build has compiled the library already. Configured alone, the library must
# compile every source with the very command the project's build used: then its objects and
# archives are those the project built, which are installed from the library's own build tree
# rather than compiled a second time.
set -euo pipefail

source_dir=$1 project_build_dir=$2 build_dir=$3 work_dir=$4 generator=$5 build_type=$6 launcher=$7 cxx_flags=$8
linker_flags=$9
prefix=$work_dir/prefix
jobs=$(nproc)
common=(-G "$generator" -DCMAKE_BUILD_TYPE="$build_type" -DCMAKE_CXX_COMPILER_LAUNCHER="$launcher"
        -DCMAKE_CXX_FLAGS="$cxx_flags" -DCMAKE_EXE_LINKER_FLAGS="$linker_flags")

fail() { echo "library_install_test: $*" >&2; exit 1; }

# Each configure starts from an empty cache (the examples' objects stay: `cmake --fresh` would drop
# them).
rm -rf "$prefix" "$work_dir/no-pkg-config" "$build_dir"
rm -f "$work_dir"/examples-*/CMakeCache.txt
mkdir -p "$work_dir/no-pkg-config"

# A REQUIRED find of a disabled package fails the configure, so this proves none is looked for.
PKG_CONFIG_LIBDIR=$work_dir/no-pkg-config cmake --no-warn-unused-cli -S "$source_dir" -B "$build_dir" "${common[@]}" \
  -DCMAKE_INSTALL_PREFIX="$prefix" -DINKWARDEN_BUILD_APP=OFF -DINKWARDEN_BUILD_TESTS=OFF \
  -DINKWARDEN_BUILD_BENCH=OFF -DINKWARDEN_BUILD_FUZZ=OFF \
  -DCMAKE_DISABLE_FIND_PACKAGE_Qt6=ON -DCMAKE_DISABLE_FIND_PACKAGE_qpdf=ON -DCMAKE_DISABLE_FIND_PACKAGE_ICU=ON \
  -DCMAKE_DISABLE_FIND_PACKAGE_libheif=ON -DCMAKE_DISABLE_FIND_PACKAGE_mimalloc=ON \
  -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON >/dev/null

# The same sources, each with the same command as in the project's build, and nothing else.
python3 - "$build_dir/compile_commands.json" "$project_build_dir/compile_commands.json" <<'PYTHON' ||
import json, sys
alone, project = (json.load(open(path)) for path in sys.argv[1:])
commands = {entry["file"]: entry["command"] for entry in project}
differing = [entry["file"] for entry in alone if commands.get(entry["file"]) != entry["command"]]
for file in differing[:5]:
    print(file, file=sys.stderr)
sys.exit(1 if differing or not alone else 0)
PYTHON
  fail "configured alone, the library compiles the sources above otherwise than in $project_build_dir"
# The archives its install copies, taken from the project's build at the same place in its tree.
archives=$(sed -n 's/.*TYPE STATIC_LIBRARY FILES "\([^"]*\)".*/\1/p' "$build_dir/cmake_install.cmake")
[[ -n $archives ]] || fail "configured alone, the library installs no archive"
for archive in $archives; do
  cp "$project_build_dir/${archive#"$build_dir"/}" "$archive" || fail "the project's build made no ${archive#"$build_dir"/}"
done
cmake --install "$build_dir" --component library >/dev/null

# Only the library: no application, and every header an installed header includes is installed.
[[ ! -e $prefix/bin ]] || fail "the library component installed $(ls "$prefix/bin")"
include_root=$prefix/include/inkwarden
while IFS= read -r header; do
  while IFS= read -r included; do
    [[ -f $include_root/$included ]] || fail "${header#"$include_root"/} includes $included, which is not installed"
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$header")
done < <(find "$include_root" -name '*.hpp')

# Examples from the prefix alone: no package registry, no other search path.
cmake -S "$source_dir/examples" -B "$work_dir/examples-cmake" "${common[@]}" \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF >/dev/null
cmake --build "$work_dir/examples-cmake" -j "$jobs"
pkg_config_dir=$(dirname "$(find "$prefix" -name inkwarden-mcp.pc)")
PKG_CONFIG_PATH=$pkg_config_dir cmake -S "$source_dir/examples" -B "$work_dir/examples-pkg-config" \
  "${common[@]}" -DEXAMPLES_WITH_PKG_CONFIG=ON -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF >/dev/null
cmake --build "$work_dir/examples-pkg-config" -j "$jobs"

# The client of one build starts the stdio server of the other.
output=$("$work_dir/examples-cmake/client" "$work_dir/examples-pkg-config/stdio_server")
echo "$output"
expected="connected to example-stdio-server
tool add: Adds two integers
tool summarize: Summarises a text with the client's model
add 2 3 = 5
summarize = A request of 13 words."
[[ $output == "$expected" ]] || fail "the client printed something else than:"$'\n'"$expected"

# The HTTP server opens a session for an "initialize".
server_output=$work_dir/http_server.out
"$work_dir/examples-cmake/http_server" 0 >"$server_output" &
server=$!
trap 'kill $server 2>/dev/null || true' EXIT
for _ in $(seq 100); do
  grep -q listening "$server_output" && break
  sleep 0.1
done
url=$(sed -n 's/^listening on //p' "$server_output")
[[ -n $url ]] || fail "the HTTP server did not start"
headers=$(curl -sS -D - -o /dev/null --max-time 20 "$url" -H 'Content-Type: application/json' \
  -H 'Accept: application/json, text/event-stream' \
  --data '{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"curl","version":"1"}}}')
grep -qi '^mcp-session-id: ' <<<"$headers" || fail "the HTTP server opened no session:"$'\n'"$headers"
echo "HTTP server: session opened"
