#!/usr/bin/env bash
# The reader's command line: usage, exit codes, and both commands on the smallest files.
set -u
ybdbase=$1 dir=$2
mkdir -p "$dir"
fail=0
expect() {  # expect RC DESCRIPTION -- COMMAND...
    local want=$1 what=$2; shift 3
    "$@" >"$dir/out" 2>"$dir/err"; local rc=$?
    if [ "$rc" != "$want" ]; then
        echo "FAIL: $what: exit $rc, expected $want"; cat "$dir/out" "$dir/err"; fail=1
    fi
}
printf 'BDBY\0\0\0\0\0\0\0\0' >"$dir/empty.dat"           # no dates, no goods: valid
printf 'BDBX\0\0\0\0\0\0\0\0' >"$dir/magic.dat"           # wrong magic: a violation
printf 'BDBY\1\0\0\0\0\0\0\0' >"$dir/short.dat"           # one date announced, none there
expect 2 "no arguments" -- "$ybdbase"
expect 2 "unknown command" -- "$ybdbase" list "$dir/empty.dat"
expect 2 "missing file" -- "$ybdbase" info "$dir/none.dat"
expect 0 "valid empty file" -- "$ybdbase" info "$dir/empty.dat"
grep -q '^violations: 0$' "$dir/out" || { echo "FAIL: no 'violations: 0'"; fail=1; }
expect 1 "wrong magic" -- "$ybdbase" info "$dir/magic.dat"
grep -q 'magic is not BDBY' "$dir/out" || { echo "FAIL: magic violation not named"; fail=1; }
expect 2 "truncated calendar" -- "$ybdbase" info "$dir/short.dat"
expect 0 "dump of an empty file" -- "$ybdbase" dump "$dir/empty.dat" --code SHHQ000001
[ "$(wc -l <"$dir/out")" = 1 ] || { echo "FAIL: dump of an empty file is not just the header"; fail=1; }
expect 2 "dump with a stray option" -- "$ybdbase" dump "$dir/empty.dat" --codes X
exit $fail
