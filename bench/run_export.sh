#!/usr/bin/env bash
# Export benchmark. Three cases through the real dialog and worker (qelhost export), timed inside the
# host with --time (executing command 1 -> the finish message):
#   daily     3,000 x 250 daily bars, CLOSE,MA(5),MACD(12,26,9),VOL, with --preload; beside it
#             (a) pandas DataFrame.to_csv(float_format="%.6f") of the same table and
#             (b) a minimal std::to_chars loop with one buffered stream, MinGW i686 under Wine, and native
#   intraday  300 x 67 days of one-minute bars, same entries, --preload
#   scale     5,300 x 22 days of one-minute bars (~28 M rows), series loaded lazily, relief by the host's
#             figure; then again with relief forced after every day (--memory 0x60000000): same SHA-256
# Peak memory is the host process's peak resident set (/usr/bin/time %M).
#   CASES="daily intraday scale" ROUNDS=3 bench/run_export.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/env.sh"
cases=${CASES:-daily intraday scale} rounds=${ROUNDS:-3}
work="$build/bench-export"
entries="CLOSE,MA(5),MACD(12,26,9),VOL,"
[ -x "$build/win32/qelhost.exe" ] && [ -x "$build/win32/export_loop.exe" ] ||
    { echo "build the win32 tree first (scripts/setup)" >&2; exit 2; }
mkdir -p "$work"

winpath() { local p; p=$(realpath -m -- "$1"); printf 'Z:%s' "${p//\//\\}"; }

rate() {  # ROWS VALUES SECONDS
    awk -v r="$1" -v v="$2" -v s="$3" 'BEGIN { printf "%11.0f rows/s %12.0f values/s", r / s, v / s }'
}

megabytes() {  # FILE: the peak of /usr/bin/time %M (kilobytes) in MB
    awk '{ v = $1 } END { printf "%.0f", v / 1024 }' "$1"
}

# export NAME GENERATE PERIOD FROM TO [HOST OPTIONS...]: one run; sets file, seconds, rows, peak_mb
export_run() {
    local name=$1 generate=$2 period=$3 from=$4 to=$5
    shift 5
    local dir="$work/$name"
    rm -rf "$dir"
    mkdir -p "$dir/market" "$dir/out" "$dir/home"
    echo "$generate" >"$dir/market/generate.txt"
    QEL_OPEN_LOG="$dir/opened.txt" /usr/bin/time -f %M -o "$dir/rss" \
        "$root/scripts/qelhost" --market "$dir/market" --home "$dir/home" "$@" --time export \
        --period "$period" --from "$from" --to "$to" --boards '内地股市\沪深A股,' --args "$entries" \
        --folder "$dir/out" --type .csv >"$dir/run.out" 2>"$dir/run.err" ||
        { echo "qelhost export ($name) failed:" >&2; cat "$dir/run.err" >&2; exit 1; }
    file=$(ls "$dir"/out/*.csv)
    seconds=$(awk '/^elapsed/ { print $2 }' "$dir/run.err")
    rows=$(( $(wc -l <"$file") - 1 ))
    peak_mb=$(megabytes "$dir/rss")
}

for c in $cases; do
    case $c in
    daily)
        # Rounds of product, pandas and the loops in turn, best of each, so a busy machine hurts all alike.
        best() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b + 0 < a + 0) ? b : a }'; }
        bp="" bpa="" bl="" bn=""
        g++ -O2 -std=c++17 -o "$work/export_loop_native" "$root/bench/export_loop.cpp"
        for round in $(seq "$rounds"); do
            export_run daily "1,3001,250,0,0" 日线 2023-10-06 2024-09-19 --preload  # the bars' own range
            bp=$(best "$bp" "$seconds")
            read -r _ pr _ pv _ ps _ same < <(/usr/bin/python3 "$root/bench/export_pandas.py" "$file" "$work/pandas.csv")
            bpa=$(best "$bpa" "$ps")
            "$root/scripts/wine-run" "$build/win32/export_loop.exe" "$(winpath "$file")" \
                "$(winpath "$work/loop-win32.csv")" >"$work/loop-win32.txt"
            read -r _ lr _ lv _ ls < <(tr -d '\r' <"$work/loop-win32.txt")
            bl=$(best "$bl" "$ls")
            read -r _ nr _ nv _ ns < <("$work/export_loop_native" "$file" "$work/loop-native.csv")
            bn=$(best "$bn" "$ns")
        done
        values=$((rows * 4))
        echo "daily 3,000 x 250, $entries  ($rows rows, $(stat -c %s "$file") bytes), best of $rounds rounds"
        /usr/bin/time -f %M -o "$work/rss-info" "$root/scripts/qelhost" --market "$work/daily/market" \
            --home "$work/daily/home" --preload info >/dev/null 2>&1
        printf '  product   %8.3f s %s  peak %s MB (the host with the market, no run: %s MB)\n' "$bp" \
            "$(rate $rows $values $bp)" "$peak_mb" "$(megabytes "$work/rss-info")"
        printf '  (a) pandas %7.3f s %s  same bytes: %s\n' "$bpa" "$(rate $pr $pv $bpa)" "$same"
        printf '  (b) loop i686/Wine %7.3f s %s  same bytes: %s\n' "$bl" "$(rate $lr $lv $bl)" \
            "$(cmp -s "$file" "$work/loop-win32.csv" && echo yes || echo no)"
        printf '  (b) loop native (ceiling) %7.3f s %s\n' "$bn" "$(rate $nr $nv $bn)"
        awk -v p="$bp" -v a="$bpa" -v b="$bl" \
            'BEGIN { printf "  product vs pandas: %.1fx faster; product / loop i686: %.2fx the time\n", a / p, p / b }'
        rm -f "$work/pandas.csv" "$work/loop-win32.csv" "$work/loop-native.csv"
        ;;
    intraday)
        export_run intraday "2,301,67,67,240" 1分钟 2024-06-19 2024-09-19 --preload
        values=$((rows * 4))
        echo "intraday 300 x 67 days of one-minute bars ($rows rows, $(stat -c %s "$file") bytes)"
        printf '  product   %8.3f s %s  peak %s MB\n' "$seconds" "$(rate $rows $values $seconds)" "$peak_mb"
        rm -f "$file"
        ;;
    scale)
        export_run scale "3,5301,30,22,240" 1分钟 2024-08-21 2024-09-19
        values=$((rows * 4))
        hash=$(sha256sum <"$file" | cut -c1-64)
        bytes=$(stat -c %s "$file")
        rm -f "$file"
        echo "scale 5,300 x 22 days of one-minute bars ($rows rows, $bytes bytes), lazy series"
        printf '  relief by the figure   %8.3f s %s  peak %s MB\n' "$seconds" "$(rate $rows $values $seconds)" "$peak_mb"
        export_run scale-forced "3,5301,30,22,240" 1分钟 2024-08-21 2024-09-19 --memory 1610612736
        forced=$(sha256sum <"$file" | cut -c1-64)
        rm -f "$file"
        printf '  relief after every day %8.3f s %s  peak %s MB\n' "$seconds" "$(rate $rows $((rows * 4)) $seconds)" "$peak_mb"
        echo "  sha256 $hash / $forced: $([ "$hash" = "$forced" ] && echo equal || echo DIFFERENT)"
        ;;
    *) echo "unknown case $c" >&2; exit 2 ;;
    esac
done
