#!/usr/bin/env bash
# The settings' list readers over 1 MB of entries: the product's build under Wine, and the same
# source built natively with -O2 as the ceiling. Usage: bench/run_parse.sh [RUNS] (default 9)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/env.sh"
runs=${1:-9}
[ -x "$build/win32/parse_lists.exe" ] || { echo "run scripts/setup first" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "== Win32 (MinGW i686, Release, under Wine)"
"$root/scripts/wine-run" "$build/win32/parse_lists.exe" "$runs"
g++ -O2 -std=c++17 -finput-charset=UTF-8 -fexec-charset=CP936 -I"$root" -o "$work/parse_lists" \
    "$root/bench/parse_lists.cpp" "$root/export/settings.cpp" "$root/export/row_text.cpp" "$root/fw/cstring.cpp"
echo "== native (g++ -O2)"
"$work/parse_lists" "$runs"
