#!/usr/bin/env bash
# Export benchmark. Three cases through the real dialog and worker (qelhost export), timed inside the
# host with --time (executing command 1 -> the finish message); each round runs every contender in turn:
#   daily     3,000 x 250 daily bars, CLOSE,MA(5),MACD(12,26,9),VOL, with --preload; beside it
#             pandas  DataFrame.to_csv(float_format="%.6f") of the same table,
#             loop    a minimal std::to_chars loop over the same rows with one buffered stream, MinGW i686
#                     under Wine, and native (the ceiling),
#             split   bench/host_split: the export run in one process with the host's market objects, once
#                     against them and once against a tape of their answers (next to no cost): the
#                     plug-in's own time, and the host's answers as the difference (i686 under Wine)
#             reserve the same export with 3,700 MiB of the host's address space taken (--reserve-mb 3700):
#                     the memory relief runs; the same file, its time against the product's, series fetched
#   intraday  300 x 67 days of one-minute bars, same entries, --preload; the loop and the split beside it
#   scale     5,300 x 22 days of one-minute bars (~28 M rows), series loaded lazily, relief by the host's
#             figure; then relief forced after every day (--memory 0x60000000): same SHA-256
#   on disk   daily and intraday once more with the file in a folder of DISK_DIR (default: under build/):
#             the product flushes its file before it names it, which costs nothing on tmpfs; the loops
#             and pandas do not flush
# Medians of ROUNDS rounds (5) with the goals; every file is compared with the product's first.
# Peak memory is the host process's peak resident set (/usr/bin/time %M). Files go to OUT_DIR (default:
# a folder in /dev/shm when it has room), so disk writeback of one round does not slow the next.
#   CASES="daily intraday scale" ROUNDS=5 bench/run_export.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/env.sh"
cases=${CASES:-daily intraday scale} rounds=${ROUNDS:-5}
work="$build/bench-export"
entries="CLOSE,MA(5),MACD(12,26,9),VOL,"
for f in "$build/win32/qelhost.exe" "$build/win32/export_loop.exe" "$build/win32/host_split.exe"; do
    [ -x "$f" ] || { echo "build the win32 tree first (scripts/setup): no $f" >&2; exit 2; }
done
rm -rf "$work"
mkdir -p "$work"
if [ -z "${OUT_DIR:-}" ] && [ -d /dev/shm ] && [ "$(df -Pk /dev/shm | awk 'NR == 2 { print $4 }')" -gt 8000000 ]; then
    OUT_DIR=/dev/shm/qel-bench-export-$$
fi
out=${OUT_DIR:-$work/out}
disk=${DISK_DIR:-$work}/qel-bench-export-disk-$$
mkdir -p "$out" "$disk"
trap 'rm -rf "$out" "$disk"' EXIT

winpath() { local p; p=$(realpath -m -- "$1"); printf 'Z:%s' "${p//\//\\}"; }
median() { sort -g "$1" | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
megabytes() { awk '{ v = $1 } END { printf "%.0f", v / 1024 }' "$1"; }  # /usr/bin/time %M (KB) in MB
rate() { awk -v r="$1" -v s="$2" 'BEGIN { printf "%10.0f rows/s", r / s }'; }  # ROWS SECONDS
row() { LC_ALL=C printf '  %-44s %7.3f s %s\n' "$1" "$2" "$(rate "$3" "$2")"; }  # NAME SECONDS ROWS
goal() {  # TEXT VALUE RELATION LIMIT
    awk -v t="$1" -v v="$2" -v r="$3" -v l="$4" \
        'BEGIN { ok = r == "<=" ? v <= l : v >= l; printf "  goal %-44s %8.2f (%s %s) %s\n", t, v, r, l, ok ? "met" : "NOT MET" }'
}
: >"$work/different"
differs() { echo "$1" >>"$work/different"; }

# export_run NAME GENERATE PERIOD FROM TO [HOST OPTIONS...]: one run into $dest (default $out); sets file,
# seconds, rows, peak_mb
export_run() {
    local name=$1 generate=$2 period=$3 from=$4 to=$5 into=${dest:-$out}
    shift 5
    local dir="$work/$name"
    mkdir -p "$dir/market" "$dir/home"
    rm -rf "${into:?}/$name"
    mkdir -p "$into/$name"
    echo "$generate" >"$dir/market/generate.txt"
    QEL_OPEN_LOG="$dir/opened.txt" /usr/bin/time -f %M -o "$dir/rss" \
        "$root/scripts/qelhost" --market "$dir/market" --home "$dir/home" "$@" --time export \
        --period "$period" --from "$from" --to "$to" --boards '内地股市\沪深A股,' --args "$entries" \
        --folder "$into/$name" --type .csv >"$dir/run.out" 2>"$dir/run.err" ||
        { echo "qelhost export ($name) failed:" >&2; cat "$dir/run.err" >&2; exit 1; }
    file=$(ls "$into/$name"/*.csv)
    seconds=$(awk '/^elapsed/ { print $2 }' "$dir/run.err")
    ui_cpu=$(awk '/^ui-cpu/ { print $2 }' "$dir/run.err") dispatching=$(awk '/^ui-cpu/ { print $4 }' "$dir/run.err")
    fetches=$(awk '/^series handed out/ { sub(",", "", $4); print $4 }' "$dir/run.err")
    phases=$(awk '/^phases/ { print $3, $5, $7 }' "$dir/run.err")
    rows=$(( $(wc -l <"$file") - 1 ))
    peak_mb=$(megabytes "$dir/rss")
}

# split NAME TYPE PARAMETER FROM TO: the host/plug-in split of the same export; appends to NAME-split-*.s
split() {
    local name=$1 dir="$out/$1-split"
    rm -rf "$dir"
    mkdir -p "$dir"
    read -r _ run _ replay _ host _ same _ as_base < <("$root/scripts/wine-run" "$build/win32/host_split.exe" export \
        "$(winpath "$work/$name/market")" "$2" "$3" "$4" "$5" "$entries" "$(winpath "$dir")" \
        "$(winpath "$out/$name.baseline")" | tr -d '\r')
    echo "$run" >>"$work/$name-split-run.s"; echo "$replay" >>"$work/$name-split-replay.s"
    echo "$host" >>"$work/$name-split-host.s"
    [ "$same" = yes ] || differs "$name split: replay against run"
    [ "$as_base" = yes ] || differs "$name split"
    rm -rf "$dir"
}

# loop NAME: the to_chars loop over the product's file, i686 and native; appends to NAME-loop-*.s
loop() {
    local name=$1
    "$root/scripts/wine-run" "$build/win32/export_loop.exe" "$(winpath "$out/$name.baseline")" \
        "$(winpath "$out/loop.csv")" | tr -d '\r' | awk '{ print $6 }' >>"$work/$name-loop-win32.s"
    cmp -s "$out/$name.baseline" "$out/loop.csv" || differs "$name loop i686"
    "$work/export_loop_native" "$out/$name.baseline" "$out/loop.csv" | awk '{ print $6 }' >>"$work/$name-loop-native.s"
    cmp -s "$out/$name.baseline" "$out/loop.csv" || differs "$name loop native"
    rm -f "$out/loop.csv"
}

# product NAME ROUND: keeps the first round's file as the baseline, compares the others with it
product() {
    echo "$seconds" >>"$work/$1-product.s"
    echo "$ui_cpu" >>"$work/$1-ui.s"; echo "$dispatching" >>"$work/$1-dispatching.s"
    local open ok run
    read -r open ok run <<<"$phases"
    echo "$open" >>"$work/$1-open.s"; echo "$ok" >>"$work/$1-ok.s"; echo "$run" >>"$work/$1-run.s"
    if [ "$2" = 1 ]; then mv "$file" "$out/$1.baseline"; bytes=$(stat -c %s "$out/$1.baseline")
    else cmp -s "$out/$1.baseline" "$file" || differs "$1 product (round $2)"; rm -f "$file"; fi
}

header() { echo "$1; median of $rounds rounds, contenders in turn; nproc $(nproc), load $(cut -d' ' -f1-3 /proc/loadavg)"; }
# on_disk NAME ROUND GENERATE PERIOD FROM TO [HOST OPTIONS...]: the product's run with its file on disk;
# appends to NAME-disk.s and compares the file with the baseline
on_disk() {
    local name=$1 round=$2 product_peak=$peak_mb
    shift 2
    dest=$disk export_run "$name-disk" "$@"
    echo "$seconds" >>"$work/$name-disk.s"
    cmp -s "$out/$name.baseline" "$file" || differs "$name on disk (round $round)"
    rm -f "$file"
    peak_mb=$product_peak
}
disk_row() {  # NAME ROWS: the product on disk, and what it costs beside the product on tmpfs
    local d p
    d=$(median "$work/$1-disk.s") p=$(median "$work/$1-product.s")
    row "product, file on disk ($(df -PT "$disk" | awk 'NR == 2 { print $2 }'), flushed)" "$d" "$2"
    LC_ALL=C printf '  %-44s %7.3f s (%.2fx the product on tmpfs)\n' "the disk's share, its flush included" \
        "$(awk -v a="$d" -v b="$p" 'BEGIN { print a - b }')" "$(awk -v a="$d" -v b="$p" 'BEGIN { print a / b }')"
}
phase_row() {  # NAME: the product's time by phase, each the median of its own
    LC_ALL=C printf '  %-44s %7.3f / %.3f / %.3f s\n' "product: dialog open / OK / to the finish" \
        "$(median "$work/$1-open.s")" "$(median "$work/$1-ok.s")" "$(median "$work/$1-run.s")"
}
ui_row() {  # NAME: the user-interface thread's CPU over the run, and what dispatching the dialog's messages took
    LC_ALL=C printf '  %-44s %7.3f s (dispatching the dialog'"'"'s messages %.3f s, the serve loop the rest)\n' \
        "the host's user-interface thread's CPU" "$(median "$work/$1-ui.s")" "$(median "$work/$1-dispatching.s")"
}
split_rows() {  # NAME ROWS
    row "split: the run against the host's objects" "$(median "$work/$1-split-run.s")" "$2"
    row "split: against a tape (the plug-in's own)" "$(median "$work/$1-split-replay.s")" "$2"
    LC_ALL=C printf '  %-44s %7.3f s\n' "split: inside the host's answers (difference)" "$(median "$work/$1-split-host.s")"
}

g++ -O2 -std=c++17 -o "$work/export_loop_native" "$root/bench/export_loop.cpp"
echo "files written to $(case "$out" in /dev/shm/*) echo "tmpfs (/dev/shm)";; *) echo "$out";; esac)"
for c in $cases; do
    case $c in
    daily)
        for round in $(seq "$rounds"); do
            export_run daily "1,3001,250,0,0" 日线 2023-10-06 2024-09-19 --preload  # the bars' own range
            product daily "$round"
            read -r _ pr _ pv _ ps _ same < <(/usr/bin/python3 "$root/bench/export_pandas.py" "$out/daily.baseline" "$out/pandas.csv")
            echo "$ps" >>"$work/daily-pandas.s"
            [ "$same" = yes ] || differs "daily pandas"
            rm -f "$out/pandas.csv"
            loop daily
            split daily 0 1 20231006 20240919
            product_s=$(tail -n 1 "$work/daily-product.s")
            on_disk daily "$round" "1,3001,250,0,0" 日线 2023-10-06 2024-09-19 --preload
            export_run reserve "1,3001,250,0,0" 日线 2023-10-06 2024-09-19 --preload --reserve-mb 3700
            echo "$seconds" >>"$work/reserve.s"; echo "$fetches" >>"$work/reserve-fetches.n"
            cmp -s "$out/daily.baseline" "$file" || differs "daily reserve (round $round)"
            rm -f "$file"
            echo "daily round $round: product $product_s s, on disk $(tail -n 1 "$work/daily-disk.s") s, reserved $seconds s ($fetches series fetched)" >&2
        done
        /usr/bin/time -f %M -o "$work/rss-info" "$root/scripts/qelhost" --market "$work/daily/market" \
            --home "$work/daily/home" --preload info >/dev/null 2>&1
        p=$(median "$work/daily-product.s") pa=$(median "$work/daily-pandas.s")
        lw=$(median "$work/daily-loop-win32.s") own=$(median "$work/daily-split-replay.s")
        header "daily 3,000 x 250, $entries ($rows rows, $bytes bytes)"
        row "product (qelhost --preload --time, i686/Wine)" "$p" "$rows"
        phase_row daily
        ui_row daily
        disk_row daily "$rows"
        split_rows daily "$rows"
        rs=$(median "$work/reserve.s")
        row "the same with --reserve-mb 3700" "$rs" "$rows"
        echo "  series fetched: $(median "$work/reserve-fetches.n") with the reservation (of 3,000 securities)"
        row "pandas to_csv" "$pa" "$rows"
        row "to_chars loop i686/Wine" "$lw" "$rows"
        row "to_chars loop native (ceiling)" "$(median "$work/daily-loop-native.s")" "$rows"
        echo "  peak $peak_mb MB (the host with the market, no run: $(megabytes "$work/rss-info") MB)"
        goal "product / loop i686" "$(awk -v a="$p" -v b="$lw" 'BEGIN { print a / b }')" "<=" 0.75
        goal "pandas / product" "$(awk -v a="$p" -v b="$pa" 'BEGIN { print b / a }')" ">=" 10
        goal "reserved 3,700 MiB / product" "$(awk -v a="$rs" -v b="$p" 'BEGIN { print a / b }')" "<=" 1.5
        goal "the plug-in's own (split, tape) / loop i686" "$(awk -v a="$own" -v b="$lw" 'BEGIN { print a / b }')" "<=" 1.1
        awk -v p="$p" -v r="$(median "$work/daily-split-run.s")" -v o="$own" \
            'BEGIN { printf "  of the run'"'"'s time, inside the host %.0f %%, the plug-in'"'"'s own %.0f %%\n", 100 * (r - o) / r, 100 * o / r }'
        ;;
    intraday)
        for round in $(seq "$rounds"); do
            export_run intraday "2,301,67,67,240" 1分钟 2024-06-19 2024-09-19 --preload
            product intraday "$round"
            loop intraday
            split intraday 1 1 20240619 20240919
            on_disk intraday "$round" "2,301,67,67,240" 1分钟 2024-06-19 2024-09-19 --preload
            echo "intraday round $round: product $(tail -n 1 "$work/intraday-product.s") s, on disk $seconds s" >&2
        done
        p=$(median "$work/intraday-product.s")
        header "intraday 300 x 67 days of one-minute bars ($rows rows, $bytes bytes)"
        row "product (qelhost --preload --time, i686/Wine)" "$p" "$rows"
        phase_row intraday
        ui_row intraday
        disk_row intraday "$rows"
        split_rows intraday "$rows"
        row "to_chars loop i686/Wine, same rows" "$(median "$work/intraday-loop-win32.s")" "$rows"
        row "to_chars loop native (ceiling)" "$(median "$work/intraday-loop-native.s")" "$rows"
        echo "  peak $peak_mb MB"
        goal "product rows/s (millions)" "$(awk -v r="$rows" -v s="$p" 'BEGIN { print r / s / 1e6 }')" ">=" 5
        rm -f "$out/intraday.baseline"
        ;;
    scale)
        for round in $(seq "$rounds"); do
            export_run scale "3,5301,30,22,240" 1分钟 2024-08-21 2024-09-19
            echo "$seconds" >>"$work/scale-lazy.s"; echo "$peak_mb" >>"$work/scale-lazy.mb"
            hash=$(sha256sum <"$file" | cut -c1-64); bytes=$(stat -c %s "$file"); rm -f "$file"
            [ "$round" = 1 ] && first=$hash
            [ "$hash" = "$first" ] || differs "scale lazy (round $round)"
            export_run scale "3,5301,30,22,240" 1分钟 2024-08-21 2024-09-19 --memory 1610612736
            echo "$seconds" >>"$work/scale-forced.s"; echo "$peak_mb" >>"$work/scale-forced.mb"
            forced=$(sha256sum <"$file" | cut -c1-64); rm -f "$file"
            [ "$forced" = "$first" ] || differs "scale forced (round $round)"
            echo "scale round $round: lazy $(tail -n 1 "$work/scale-lazy.s") s, forced $seconds s" >&2
        done
        lazy=$(median "$work/scale-lazy.s") forced_s=$(median "$work/scale-forced.s")
        header "scale 5,300 x 22 days of one-minute bars ($rows rows, $bytes bytes), series loaded lazily"
        row "relief by the host's figure" "$lazy" "$rows"
        row "relief after every day (--memory 0x60000000)" "$forced_s" "$rows"
        echo "  peak $(median "$work/scale-lazy.mb") MB lazy, $(median "$work/scale-forced.mb") MB forced; sha256 $first"
        goal "forced relief / lazy" "$(awk -v a="$forced_s" -v b="$lazy" 'BEGIN { print a / b }')" "<=" 2
        ;;
    *) echo "unknown case $c" >&2; exit 2 ;;
    esac
done
if [ -s "$work/different" ]; then
    echo "files DIFFERENT from the product's first: $(paste -sd, "$work/different")"
else
    echo "every file byte-identical to the product's first (the product's rounds, pandas, the loops, the split; scale by SHA-256)"
fi
