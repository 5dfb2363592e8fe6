#!/usr/bin/env bash
# Base data benchmark: command 2 over a market of GOODS x BARS daily bars (3,000 x 5,000), timed inside
# the host (--time --preload: from executing the command to its end), side by side with (a) the same
# items computed by numpy and written with tofile (its file compared with the writer's), (b) dd writing
# a file of that size (conv=fdatasync).
# MARKET=files (default): a folder of written bars (made once, kept under the build folder), which the
# host holds whole, so the figure is the plug-in's; numpy makes the same bars, so the two files must
# agree byte for byte. MARKET=generated: the host's generate.txt market (--preload holds it up to the
# host's budget; past that the host makes each series when asked, and the figure includes that).
# RUNS rounds (3) of all three in turn; the best of each is reported. Peak memory: the host's peak
# resident set with the command, against the same host running `info`.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/env.sh"
goods=${GOODS:-3000} bars=${BARS:-5000} kind=${MARKET:-files} runs=${RUNS:-3}
work="$build/bench-basedata"
ybdbase="$build/native/tools/ybdbase"
[ -x "$ybdbase" ] && [ -x "$build/win32/qelhost.exe" ] || { echo "build both trees first (scripts/setup)" >&2; exit 2; }
rm -rf "$work"
mkdir -p "$work/drive_d/tarvene"
case "$kind" in
    files)
        market="$build/bench-basedata-market-${goods}x$bars"
        if [ ! -f "$market/.complete" ]; then
            rm -rf "$market"
            echo "writing the benchmark market $market" >&2
            /usr/bin/python3 "$root/bench/basedata_market.py" "$goods" "$bars" "$market"
        fi ;;
    generated)
        market="$work/market"
        mkdir -p "$market"
        echo "7,$goods,$bars,0,0" >"$market/generate.txt" ;;
    *) echo "MARKET is files or generated" >&2; exit 2 ;;
esac
dat="$work/drive_d/tarvene/ybdbase.dat"

rate() {  # ITEMS BYTES SECONDS -> "items/s MB/s"
    awk -v i="$1" -v b="$2" -v s="$3" 'BEGIN { printf "%12.0f items/s %8.1f MB/s", i / s, b / s / 1e6 }'
}

# The host with the market but no command: its peak is the baseline for the writer's own memory.
/usr/bin/time -f %M -o "$work/rss-info" "$root/scripts/qelhost" --market "$market" --preload info \
    >/dev/null 2>"$work/info.err"

# Rounds of all three in turn, so a busy machine slows each alike; the best round of each counts.
for round in $(seq 1 "$runs"); do
    QEL_DRIVE_D="$work/drive_d" /usr/bin/time -f %M -o "$work/rss-run" \
        "$root/scripts/qelhost" --market "$market" --time --preload basedata >"$work/run.out" 2>"$work/run.err" ||
        { echo "qelhost basedata failed:" >&2; cat "$work/run.err" >&2; exit 1; }
    seconds=$(awk '/^elapsed/ { print $2 }' "$work/run.err")
    if [ "$round" = 1 ]; then
        "$ybdbase" info "$dat" >"$work/info.txt" || { grep '^violation' "$work/info.txt" >&2; exit 1; }
        items=$(awk '/^items:/ { print $2 }' "$work/info.txt")
        bytes=$(stat -c %s "$dat")
        rss_run=$(tail -n 1 "$work/rss-run")
        mb=$(( (bytes + 1048575) / 1048576 ))
        mv "$dat" "$work/writer.dat"
    fi
    rm -f "$dat"
    echo "$seconds" >>"$work/writer.s"

    read -r _ np_items _ np_bytes _ np_seconds < <(/usr/bin/python3 "$root/bench/basedata_numpy.py" "$goods" "$bars" "$work/numpy.dat")
    if [ "$round" = 1 ]; then  # numpy makes the files market's bars itself: the bytes must agree
        if [ "$kind" != files ]; then same="not compared (generated market)"
        elif cmp -s "$work/writer.dat" "$work/numpy.dat"; then same="identical"
        else same="DIFFERENT"; fi
        rm -f "$work/writer.dat"
    fi
    rm -f "$work/numpy.dat"
    echo "$np_seconds" >>"$work/numpy.s"

    /usr/bin/time -f %e -o "$work/dd-time" dd if=/dev/zero of="$work/dd.dat" bs=1M count=$mb conv=fdatasync 2>/dev/null
    dd_seconds=$(tail -n 1 "$work/dd-time")
    rm -f "$work/dd.dat"
    echo "$dd_seconds" >>"$work/dd.s"
    echo "round $round: writer $seconds s, numpy $np_seconds s, dd $dd_seconds s" >&2
done
best() { sort -g "$1" | head -n 1; }
seconds=$(best "$work/writer.s") np_seconds=$(best "$work/numpy.s") dd_seconds=$(best "$work/dd.s")
rss_info=$(tail -n 1 "$work/rss-info")

echo "base data benchmark: $goods securities x $bars daily bars ($kind market), $items items, $bytes bytes, best of $runs"
LC_ALL=C printf '%-44s %8.3f s %s\n' "OutputData in qelhost (--time --preload)" "$seconds" "$(rate "$items" "$bytes" "$seconds")"
LC_ALL=C printf '%-44s %8.3f s %s\n' "(a) numpy, same items, tofile" "$np_seconds" "$(rate "$np_items" "$np_bytes" "$np_seconds")"
LC_ALL=C printf '%-44s %8.3f s %s\n' "(b) dd bs=1M, $mb MiB, conv=fdatasync" "$dd_seconds" "$(rate "$items" "$((mb * 1048576))" "$dd_seconds")"
awk -v a="$seconds" -v n="$np_seconds" -v d="$dd_seconds" \
    'BEGIN { printf "writer / numpy %.2f, writer / dd %.2f (goal: < 1 and < 2)\n", a / n, a / d }'
echo "the writer's file and numpy's: $same"
echo "peak resident set: host running basedata $((rss_run / 1024)) MiB, host running info $((rss_info / 1024)) MiB (same market, preloaded)"
