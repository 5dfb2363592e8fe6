#!/usr/bin/env bash
# Base data benchmark: command 2 over a market of GOODS x BARS daily bars (3,000 x 5,000), timed inside
# the host (--time --preload: from executing the command to its end). Each round runs, in turn:
#   product      qelhost --time --preload basedata (MinGW i686 under Wine)
#   split        bench/host_split: the same writer in one process with the host's market objects, once
#                against them and once against a tape of their answers (next to no cost): the plug-in's
#                own time, and the host's answers as the difference (i686 under Wine)
#   serve        bench/host_split serve: the host alone serving every series the writer reads once
#                (fetch, every bar's date, open, high and close, release; no writing), so no overlap hides it;
#                once more without --preload's views, each fetch making its series anew
#   loop         bench/basedata_loop: the same file from flat arrays by a loop made for it, items formed
#                in place in 1 MiB blocks, one WriteFile per block (i686 under Wine, and native)
#   loop, held   the i686 loop holding, before its clock starts, as much more memory as the host with the
#                market holds than the loop: what the same writing costs a process of the host's size
#   numpy        the same items computed by numpy and written with tofile
#   dd           a file of that size from /dev/zero, bs=1M, conv=fdatasync (on the build disk)
# Every other contender that writes (the split's tape, the loops, numpy) starts after a rest as long as
# the product's wait for its market in that round, not straight after another writer: this VM backs
# only the memory used of late (it hands free memory back to the hypervisor and reclaims page cache
# nobody read for a minute; a page handed back costs a fault when taken again), so a writer that follows
# another at once writes into pages still backed, which a user's run does not find. REST_S sets a rest
# of its own (0: none).
#   floor        bench/write_floor: the file's bytes alone, in the sink's blocks, holding as the held loop
#                does: what the file system and the VM take from any writer of this file
# That batch runs after a rest. BATCHES (default "host loaded") adds batches of the goal's contenders
# (product, loop i686, numpy, floor), each printed with its medians, the product's phases and goals:
#   host         each contender starts right after a host with the same market exited (qelhost
#                --preload info), the way a user's runs come: the memory it freed is just going back
#   loaded       two burners (busy shell loops, on this script's CPUs: run it under taskset -c to put
#                them on few) beside every contender, after rests as in the first batch
# Medians of ROUNDS rounds (5) are printed with the goals; every file is compared with the product's.
# MARKET=files (default): a folder of written bars (made once, kept under the build folder), which the
# host holds whole; numpy makes the same bars, so its file must agree too. MARKET=generated: the host's
# generate.txt market (no numpy or loop: they read the folder).
# Files go to OUT_DIR (default: a folder in /dev/shm when it has room), so disk writeback of one round
# does not slow the next; dd writes to the build disk with fdatasync either way. The product's first
# file, the baseline, is kept on the build disk and out of the page cache between its reads. The loop
# holding the host's memory shows the share of the product's time that falls on a process of the host's
# size. The memory handed back over the rounds is printed where the kernel counts it.
#   ROUNDS=5 [REST_S=S] bench/run_basedata.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/env.sh"
goods=${GOODS:-3000} bars=${BARS:-5000} kind=${MARKET:-files} rounds=${ROUNDS:-5}
work="$build/bench-basedata"
ybdbase="$build/native/tools/ybdbase"
for f in "$ybdbase" "$build/win32/qelhost.exe" "$build/win32/basedata_loop.exe" "$build/win32/host_split.exe" \
         "$build/win32/write_floor.exe"; do
    [ -x "$f" ] || { echo "build both trees first (scripts/setup): no $f" >&2; exit 2; }
done
rm -rf "$work"
mkdir -p "$work"
need_kb=$(( (goods * bars * 60 / 1024) * 3 ))
if [ -z "${OUT_DIR:-}" ] && [ -d /dev/shm ] && [ "$(df -Pk /dev/shm | awk 'NR == 2 { print $4 }')" -gt "$need_kb" ]; then
    OUT_DIR=/dev/shm/qel-bench-basedata-$$
fi
out=${OUT_DIR:-$work/out}
mkdir -p "$out/drive_d/tarvene"
burners=()
trap 'kill "${burners[@]}" 2>/dev/null || true; rm -rf "$out" "$work/baseline.dat"' EXIT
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
dat="$out/drive_d/tarvene/ybdbase.dat"
base="$work/baseline.dat"

winpath() { local p; p=$(realpath -m -- "$1"); printf 'Z:%s' "${p//\//\\}"; }
median() { sort -g "$1" | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# Ticks the hypervisor took from the CPUs this run may use (/proc/stat's steal), and how many those are:
# a VM whose CPUs are taken from it slows every contender, most those with threads that wait on each other.
cpus=$(awk '/^Cpus_allowed_list/ { n = split($2, r, ","); for (i = 1; i <= n; ++i) { split(r[i], b, "-");
       for (c = b[1]; c <= (b[2] == "" ? b[1] : b[2]); ++c) printf "cpu%d ", c } }' /proc/self/status)
stolen() { awk -v set=" $cpus" '$1 ~ /^cpu[0-9]/ && index(set, " " $1 " ") { s += $9 } END { print s + 0 }' /proc/stat; }
# KiB of free memory the kernel has handed back to the hypervisor since boot, where it counts them.
handed_back() { cat /sys/module/page_reporting/parameters/reported_kib 2>/dev/null || true; }
seconds_since() { awk -v a="$1" -v b="$(date +%s.%N)" 'BEGIN { print b - a }'; }
forget_base() { dd if="$base" iflag=nocache count=0 status=none; }  # its clean pages out of memory
rest() { sleep "$rest_s"; }
same_as_base() {  # FILE NAME: records a difference, removes the file
    if ! cmp -s "$base" "$1"; then echo "$2" >>"$work/different"; fi
    rm -f "$1"
    forget_base
}

# The product once: its seconds to DIR/product.s, its phases to DIR/phases, the host's output in
# $work/run.err; RSS_FILE, when set, gets its peak resident set.
product_run() {  # DIR
    QEL_DRIVE_D="$out/drive_d" /usr/bin/time -f %M -o "${RSS_FILE:-/dev/null}" \
        "$root/scripts/qelhost" --market "$market" --time --preload basedata >"$work/run.out" 2>"$work/run.err" ||
        { echo "qelhost basedata failed:" >&2; cat "$work/run.err" >&2; exit 1; }
    awk '/^elapsed/ { print $2 }' "$work/run.err" >>"$1/product.s"
    awk '/^phases/ { print $3, $5, $7, $9 }' "$work/run.err" >>"$1/phases"
}
# Contenders that write after the product, each adding its seconds to FILE. The i686 loop holds
# HOLD_MIB more when given; RSS_FILE, when set, gets its peak resident set.
loop_i686() {  # FILE [HOLD_MIB]
    local s
    read -r _ _ _ _ _ s < <(/usr/bin/time -f %M -o "${RSS_FILE:-/dev/null}" "$root/scripts/wine-run" \
        "$build/win32/basedata_loop.exe" "$(winpath "$market")" "$(winpath "$out/loop.dat")" ${2:+"$2"} | tr -d '\r')
    echo "$s" >>"$1"
}
numpy_run() {  # FILE
    local s
    read -r _ _ _ _ _ s < <(/usr/bin/python3 "$root/bench/basedata_numpy.py" "$goods" "$bars" "$out/numpy.dat")
    echo "$s" >>"$1"
}
floor_run() {  # FILE: the file's bytes alone, holding as the held loop; nothing to compare
    local s
    read -r _ _ _ s < <("$root/scripts/wine-run" "$build/win32/write_floor.exe" "$(winpath "$out/floor.dat")" \
        "$bytes" "$hold_mib" | tr -d '\r')
    echo "$s" >>"$1"
    rm -f "$out/floor.dat"
}

native_loop="$work/basedata_loop_native"
g++ -O2 -std=c++17 -msse2 -ffp-contract=off -finput-charset=UTF-8 -I"$root" -o "$native_loop" "$root/bench/basedata_loop.cpp"

# The host with the market but no command: its peak is the baseline for the writer's own memory.
/usr/bin/time -f %M -o "$work/rss-info" "$root/scripts/qelhost" --market "$market" --preload info \
    >/dev/null 2>"$work/info.err"
: >"$work/different"

steal0=$(stolen) back0=$(handed_back) start=$(date +%s.%N)
for round in $(seq 1 "$rounds"); do
    began=$(date +%s.%N)
    RSS_FILE="$work/rss-run" product_run "$work"
    # The product's wait before its command: the whole run less the command's own time.
    rest_s=${REST_S:-$(awk -v w="$(seconds_since "$began")" -v e="$(tail -n 1 "$work/product.s")" \
                           'BEGIN { printf "%.1f", (w > e ? w - e : 0) }')}
    echo "$rest_s" >>"$work/rest.s"
    awk '/^ui-cpu/ { print $2 }' "$work/run.err" >>"$work/ui-cpu.s"
    if [ "$round" = 1 ]; then
        "$ybdbase" info "$dat" >"$work/info.txt" || { grep '^violation' "$work/info.txt" >&2; exit 1; }
        items=$(awk '/^items:/ { print $2 }' "$work/info.txt")
        bytes=$(stat -c %s "$dat")
        rss_run=$(tail -n 1 "$work/rss-run")
        mb=$(( (bytes + 1048575) / 1048576 ))
        dd if="$dat" of="$base" bs=4M conv=fsync status=none
        rm -f "$dat"
        forget_base
    else
        same_as_base "$dat" "product (round $round)"
    fi

    rest_ms=$(awk -v s="$rest_s" 'BEGIN { print int(s * 1000) }')
    read -r _ run _ replay _ host _ same _ as_base < <(QEL_BENCH_REST_MS=$rest_ms "$root/scripts/wine-run" \
        "$build/win32/host_split.exe" \
        basedata "$(winpath "$market")" "$(winpath "$out/split.dat")" "$(winpath "$base")" | tr -d '\r')
    echo "$run" >>"$work/split-run.s"; echo "$replay" >>"$work/split-replay.s"; echo "$host" >>"$work/split-host.s"
    [ "$same" = yes ] || echo "split: replay against run (round $round)" >>"$work/different"
    [ "$as_base" = yes ] || echo "split (round $round)" >>"$work/different"
    forget_base

    read -r _ s _ _ _ _ < <("$root/scripts/wine-run" "$build/win32/host_split.exe" serve "$(winpath "$market")" |
        tr -d '\r')
    echo "$s" >>"$work/serve.s"
    read -r _ s _ _ _ _ < <("$root/scripts/wine-run" "$build/win32/host_split.exe" serve "$(winpath "$market")" \
        copies | tr -d '\r')
    echo "$s" >>"$work/serve-copies.s"

    if [ "$kind" = files ]; then
        rest
        RSS_FILE="$work/rss-loop" loop_i686 "$work/loop-win32.s"
        same_as_base "$out/loop.dat" "loop i686 (round $round)"
        if [ "$round" = 1 ]; then  # the host's peak with the market less the loop's own
            hold_mib=$(awk -v h="$(tail -n 1 "$work/rss-info")" -v l="$(tail -n 1 "$work/rss-loop")" \
                           'BEGIN { print (h > l ? int((h - l) / 1024) : 0) }')
        fi
        rest
        loop_i686 "$work/loop-held.s" "$hold_mib"
        same_as_base "$out/loop.dat" "loop i686 holding the host's memory (round $round)"
        rest
        read -r _ _ _ _ _ s < <("$native_loop" "$market" "$out/loop.dat")
        echo "$s" >>"$work/loop-native.s"
        same_as_base "$out/loop.dat" "loop native (round $round)"
        rest
        numpy_run "$work/numpy.s"
        same_as_base "$out/numpy.dat" "numpy (round $round)"
        rest
        floor_run "$work/floor.s"
    fi

    /usr/bin/time -f %e -o "$work/dd-time" dd if=/dev/zero of="$work/dd.dat" bs=1M count=$mb conv=fdatasync 2>/dev/null
    tail -n 1 "$work/dd-time" >>"$work/dd.s"
    rm -f "$work/dd.dat"
    echo "round $round: product $(tail -n 1 "$work/product.s") s" >&2
done

# A batch of the goal's contenders into $work/BATCH/: host or loaded (see the top).
run_batch() {
    local b=$1 dir="$work/$1" round k
    mkdir -p "$dir"
    if [ "$b" = loaded ]; then
        for k in 1 2; do sh -c 'while :; do :; done' & burners+=($!); done
    fi
    before() {
        if [ "$b" = host ]; then "$root/scripts/qelhost" --market "$market" --preload info >/dev/null 2>&1; else rest; fi
    }
    for round in $(seq 1 "$rounds"); do
        before
        product_run "$dir"
        same_as_base "$dat" "product, $b batch (round $round)"
        if [ "$kind" = files ]; then
            before
            loop_i686 "$dir/loop.s"
            same_as_base "$out/loop.dat" "loop i686, $b batch (round $round)"
            before
            numpy_run "$dir/numpy.s"
            same_as_base "$out/numpy.dat" "numpy, $b batch (round $round)"
            before
            floor_run "$dir/floor.s"
        fi
        echo "$b batch, round $round: product $(tail -n 1 "$dir/product.s") s" >&2
    done
    if [ "${#burners[@]}" -gt 0 ]; then kill "${burners[@]}"; wait "${burners[@]}" 2>/dev/null || true; burners=(); fi
}
batches=${BATCHES-host loaded}
for b in $batches; do
    case "$b" in host|loaded) run_batch "$b" ;; *) echo "BATCHES holds host and loaded: not $b" >&2; exit 2 ;; esac
done

p=$(median "$work/product.s") dd_s=$(median "$work/dd.s") back1=$(handed_back)
steal=$(awk -v t="$(($(stolen) - steal0))" -v hz="$(getconf CLK_TCK)" -v n="$(wc -w <<<"$cpus")" \
            -v s="$(seconds_since "$start")" 'BEGIN { printf "%.1f", 100 * t / hz / n / s }')
rss_info=$(tail -n 1 "$work/rss-info")
rate() {  # SECONDS -> "items/s MB/s"
    awk -v i="$items" -v b="$bytes" -v s="$1" 'BEGIN { printf "%11.0f items/s %7.1f MB/s", i / s, b / s / 1e6 }'
}
row() { LC_ALL=C printf '  %-46s %7.3f s %s\n' "$1" "$2" "$(rate "$2")"; }
phases() {  # FILE of "calendar heads items finish" lines -> their medians
    local k out=""
    for k in 1 2 3 4; do awk -v k=$k '{ print $k }' "$1" >"$work/phase.col"; out="$out $(median "$work/phase.col")"; done
    read -r c h i f <<<"$out"
    LC_ALL=C printf '  %-46s calendar %.3f, heads %.3f, items %.3f, finish %.3f s\n' \
        "the product's phases (as the host sees its calls)" "$c" "$h" "$i" "$f"
}
goal() {  # TEXT VALUE LIMIT: "met" when VALUE <= LIMIT
    awk -v t="$1" -v v="$2" -v l="$3" 'BEGIN { printf "  goal %-44s %6.2f (<= %s) %s\n", t, v, l, v <= l ? "met" : "NOT MET" }'
}

echo "base data: $goods securities x $bars daily bars ($kind market), $items items, $bytes bytes;" \
     "median of $rounds rounds, contenders in turn; nproc $(nproc), load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "  files written to $(case "$out" in /dev/shm/*) echo "tmpfs (/dev/shm)";; *) echo "$out";; esac)"
row "product: OutputData in qelhost (i686/Wine)" "$p"
phases "$work/phases"
row "split: the writer against the host's objects" "$(median "$work/split-run.s")"
row "split: against a tape (the plug-in's own)" "$(median "$work/split-replay.s")"
LC_ALL=C printf '  %-46s %7.3f s\n' "split: inside the host's answers (difference)" "$(median "$work/split-host.s")"
row "serve: the host alone, every series once" "$(median "$work/serve.s")"
row "serve: the same, a copy made per fetch" "$(median "$work/serve-copies.s")"
LC_ALL=C printf '  %-46s %7.3f s (command 2 runs on it: its reading and forming)\n' \
    "the host's user-interface thread's CPU" "$(median "$work/ui-cpu.s")"
if [ "$kind" = files ]; then
    lw=$(median "$work/loop-win32.s") ln=$(median "$work/loop-native.s") np=$(median "$work/numpy.s")
    row "loop i686/Wine, 1 MiB WriteFile blocks" "$lw"
    row "the same holding $hold_mib MiB more (as the host)" "$(median "$work/loop-held.s")"
    row "loop native (ceiling)" "$ln"
    row "numpy, same items, tofile" "$np"
    row "floor: the bytes alone, holding as the host" "$(median "$work/floor.s")"
fi
row "dd bs=1M, $mb MiB, conv=fdatasync (build disk)" "$dd_s"
echo "  the rest before each contender that writes after the product: $(median "$work/rest.s") s" \
     "($([ -n "${REST_S:-}" ] && echo "REST_S" || echo "the product's own wait for the market, each round"))"
echo "  the CPUs' time taken by the hypervisor over the rounds: $steal % (steal in /proc/stat, $(wc -w <<<"$cpus") CPUs)"
if [ -n "$back0" ] && [ -n "$back1" ]; then
    echo "  free memory handed back to the hypervisor over the rounds:" \
         "$(awk -v k="$((back1 - back0))" 'BEGIN { printf "%.1f", k / 1048576 }') GiB" \
         "(taken again, each page costs a fault)"
fi
if [ "$kind" = files ]; then
    goal "product / loop i686" "$(awk -v a="$p" -v b="$lw" 'BEGIN { print a / b }')" 1.0
    goal "product / numpy" "$(awk -v a="$p" -v b="$np" 'BEGIN { print a / b }')" 0.4
    goal "serve (the host alone) / loop i686" "$(awk -v a="$(median "$work/serve.s")" -v b="$lw" 'BEGIN { print a / b }')" 0.2
    awk -v a="$(median "$work/split-replay.s")" -v b="$lw" \
        'BEGIN { printf "  the plug-in'"'"'s own time / loop i686: %.2f\n", a / b }'
    awk -v a="$p" -v b="$(median "$work/loop-held.s")" \
        'BEGIN { printf "  product / loop i686 holding as much as the host: %.2f\n", a / b }'
fi
for b in $batches; do
    dir="$work/$b" bp=$(median "$work/$b/product.s")
    case "$b" in
        host) echo "batch after another host (each contender started as a host with the market exited), $rounds rounds:" ;;
        loaded) echo "batch loaded (two burners on this script's CPUs beside every contender), $rounds rounds:" ;;
    esac
    row "product" "$bp"
    phases "$dir/phases"
    if [ "$kind" = files ]; then
        bl=$(median "$dir/loop.s") bn=$(median "$dir/numpy.s")
        row "loop i686/Wine" "$bl"
        row "numpy" "$bn"
        row "floor: the bytes alone, holding as the host" "$(median "$dir/floor.s")"
        goal "product / loop i686" "$(awk -v a="$bp" -v b="$bl" 'BEGIN { print a / b }')" 1.0
        goal "product / numpy" "$(awk -v a="$bp" -v b="$bn" 'BEGIN { print a / b }')" 0.4
    fi
done
if [ -s "$work/different" ]; then
    echo "  files DIFFERENT from the product's first: $(paste -sd, "$work/different")"
else
    echo "  every file byte-identical to the product's first ($([ "$kind" = files ] && echo "product, split, loops, numpy" || echo "product, split"))"
fi
echo "  peak resident set: host running basedata $((rss_run / 1024)) MiB, host running info $((rss_info / 1024)) MiB (same market, preloaded)"
