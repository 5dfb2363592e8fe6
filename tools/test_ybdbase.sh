#!/usr/bin/env bash
# The reader's command line: usage, exit codes and messages, both commands on the smallest files.
set -u
ybdbase=$1 dir=$2
rm -rf "$dir"; mkdir -p "$dir/folder"
fail=0
expect() {  # expect RC TEXT DESCRIPTION -- COMMAND...: exit RC, TEXT (a fixed string) in stdout or stderr
    local want=$1 text=$2 what=$3; shift 4
    "$@" >"$dir/out" 2>"$dir/err"; local rc=$?
    if [ "$rc" != "$want" ] || ! grep -qF -- "$text" "$dir/out" "$dir/err"; then
        echo "FAIL: $what: exit $rc (expected $want), expected text: $text"; cat "$dir/out" "$dir/err"; fail=1
    fi
}
item() {  # one 60-byte item: date index, then zero close, return, changes
    printf "$1\0\0\0"; head -c 56 /dev/zero
}
printf 'BDBY\0\0\0\0\0\0\0\0' >"$dir/empty.dat"           # no dates, no goods: valid
printf 'BDBX\0\0\0\0\0\0\0\0' >"$dir/magic.dat"
printf 'PK\3\4' >"$dir/zip.dat"                          # shorter than a header, and no base data file
printf 'BDB' >"$dir/cut.dat"                             # could be the start of one
printf 'BDBY\1\0\0\0\0\0\0\0' >"$dir/short.dat"           # one date announced, none there
# Two dates (20040101, 20040102), one head "SHHQ600000" with two items announced, one there.
{ printf 'BDBY\2\0\0\0\1\0\0\0SHHQ600000'; head -c 11 /dev/zero; printf '\0\0\0\0\2\0\0\0\xa5\xc9\x31\x01\xa6\xc9\x31\x01'
  item '\0'; } >"$dir/items.dat"
cp "$dir/items.dat" "$dir/whole.dat"; item '\1' >>"$dir/whole.dat"
# A huge date count: 50 million zero dates, each below 20040101 and none rising (sparse, nothing on disk).
printf 'BDBY\x80\xf0\xfa\x02\0\0\0\0' >"$dir/huge.dat"; truncate -s $((12 + 4 * 50000000)) "$dir/huge.dat"

expect 2 usage "no arguments" -- "$ybdbase"
expect 2 usage "unknown command" -- "$ybdbase" list "$dir/empty.dat"
expect 2 usage "dump with a stray option" -- "$ybdbase" dump "$dir/empty.dat" --codes X
expect 2 "$dir/none.dat: no such file" "missing file" -- "$ybdbase" info "$dir/none.dat"
expect 2 "$dir/folder: is a folder, not a file" "a folder" -- "$ybdbase" info "$dir/folder"
expect 2 "/dev/zero: not a regular file" "a device" -- "$ybdbase" info /dev/zero
expect 0 "violations: 0" "valid empty file" -- "$ybdbase" info "$dir/empty.dat"
expect 0 "violations: 0" "valid file" -- "$ybdbase" info "$dir/whole.dat"
for command in info dump; do
    expect 2 "$dir/magic.dat: not a base data file: magic \"BDBX\", expected \"BDBY\"" "$command: wrong magic" \
        -- "$ybdbase" $command "$dir/magic.dat"
    expect 2 "$dir/zip.dat: not a base data file: magic \"PK\\x03\\x04\"" "$command: a zip file" \
        -- "$ybdbase" $command "$dir/zip.dat"
    expect 2 "$dir/cut.dat: truncated: 12 bytes expected, 3 found" "$command: cut header" \
        -- "$ybdbase" $command "$dir/cut.dat"
    expect 2 "$dir/short.dat: truncated: 16 bytes expected, 12 found" "$command: truncated calendar" \
        -- "$ybdbase" $command "$dir/short.dat"
done
expect 1 "violation: truncated: 169 bytes expected, 109 found" "info: truncated items" -- "$ybdbase" info "$dir/items.dat"
expect 2 "$dir/items.dat: truncated: 169 bytes expected, 109 found" "dump: truncated items" \
    -- "$ybdbase" dump "$dir/items.dat"
[ -s "$dir/out" ] && { echo "FAIL: dump of a truncated file wrote rows"; fail=1; }
expect 1 "violation: ... and 99999949 more" "huge date count" -- "$ybdbase" info "$dir/huge.dat"
grep -qx 'violations: 99999999' "$dir/out" || { echo "FAIL: huge date count: not every violation counted"; fail=1; }
[ "$(grep -c '^violation: date' "$dir/out")" = 50 ] || { echo "FAIL: huge date count: not 50 shown"; fail=1; }

expect 0 "head,code" "dump of an empty file" -- "$ybdbase" dump "$dir/empty.dat"
[ "$(wc -l <"$dir/out")" = 1 ] || { echo "FAIL: dump of an empty file is not just the header"; fail=1; }
expect 0 "0,SHHQ600000,1,1,2004-01-02," "dump of one code" -- "$ybdbase" dump "$dir/whole.dat" --code SHHQ600000
expect 1 "$dir/whole.dat: no head has the code SHHQ000001" "dump of a code the file does not hold" \
    -- "$ybdbase" dump "$dir/whole.dat" --code SHHQ000001
[ -s "$dir/out" ] && { echo "FAIL: dump of a missing code wrote rows"; fail=1; }
exit $fail
