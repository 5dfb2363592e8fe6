#!/usr/bin/env bash
# Takes the README's pictures of qelhost show under Xvfb, in a prefix of its own that draws with
# Wine's X11 driver inside a virtual desktop (Wine draws the frames: Xvfb has no window manager):
#   main-window.png  the host's main window with the plug-in's two commands
#   dialog.png       the export dialog over it
#   message.png      OK with a data type the host does not know: the dialog's message
#   run.png          the dialog during a long run (20,000 securities), the bar a quarter along
# Into OUT_DIR, default build/screenshots/; `docs/screenshot.sh docs` retakes the tracked ones.
#   BUILD_DIR=... docs/screenshot.sh [OUT_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/env.sh"
out=$(realpath -m -- "${1:-$build/screenshots}")
prefix=$build/wineprefix-screenshot
size=1024x720
if [ -z "${QEL_SCREENSHOT_XVFB:-}" ]; then  # again, inside an X server of its own
    QEL_SCREENSHOT_XVFB=1 exec xvfb-run -a -s "-screen 0 ${size}x24" "$0" "$out"
fi
"$root/scripts/wineprefix" "$prefix" x11 "$size"
rm -rf "$prefix/drive_c/导出"  # C:\导出: the folder the pictures show, emptied of earlier runs
mkdir -p "$out" "$prefix/drive_c/导出"

work=$build/tmp/screenshot
rm -rf "$work"
mkdir -p "$work"
PYTHONPATH=$root/tests/e2e BUILD_DIR=$build python3 - "$work/small" "$work/large" <<'PY'
import sys, qeltest
m = qeltest.Market(sys.argv[1])
m.goods("SHHQ600000", "浦发银行").goods("SZHQ000001", "平安银行")
m.board("内地股市\\沪深A股", ["SHHQ600000", "SZHQ000001"])
m.group("沪深市场", ["SHHQ", "SZHQ"]).group("全部市场", ["SHHQ", "SZHQ"])
m.day("SHHQ600000", [(20240102, 1.0, 2.0, 0.5, 1.5, 100, 1000.0)])
m.write()
qeltest.generated_market(sys.argv[2], 2, 20001, 250, 0, 0)  # 20,000 securities, 250 days
PY

# home NAME BEGIN END BOARDS ARGS: a host folder whose settings file the dialog loads
home() {
    local dir=$work/home-$1
    mkdir -p "$dir/Quarvel/DataOutPut"
    printf '[DEFAULTBOARD]\r\nBeginDate=%s\r\nEndDate=%s\r\nDefaultBoards=%s\r\nDefaultArgs=%s\r\nDefaultFilePath=C:\\导出\r\n' \
        "$2" "$3" "$4" "$5" | iconv -f UTF-8 -t GBK >"$dir/Quarvel/DataOutPut/OutPutCfg.ini"
}
home dialog 2024/01/02 2024/06/28 '内地股市\沪深A股,' 'CLOSE,MA(5),MACD(12,26,9),'
home message 2024/01/02 2024/06/28 '内地股市\沪深A股,' 'CLOSE,MA5,'
home run 2023/10/06 2024/09/19 '内地股市\沪深A股,' 'CLOSE,MA(5),MACD(12,26,9),VOL,'

winpath() { printf 'Z:%s' "${1//\//\\}"; }
# scene PICTURE MARKET HOME [COMMAND [PRESS]]: one show run, pictured once its scene is set.
scene() {
    local ready=$work/$1.ready
    QELHOST_SHOW_COMMAND=${4:-} QELHOST_SHOW_PRESS=${5:-} QELHOST_SHOW_READY=$ready \
        cp936 wine "$build/win32/qelhost.exe" --market "$(winpath "$2")" --home "$(winpath "$3")\\" show \
        >"$work/$1.log" 2>&1 </dev/null &
    local pid=$!
    while [ ! -f "$ready" ] && kill -0 "$pid" 2>/dev/null; do sleep 0.1; done
    [ -f "$ready" ] || { echo "screenshot: $1: the scene was never set" >&2; cat "$work/$1.log" >&2; return 1; }
    sleep 0.5  # the X server draws what Wine sent
    import -window root -crop 800x600+0+0 +repage "$out/$1.png"
    touch "$ready.end"
    wait "$pid" || true
    echo "$out/$1.png ($(cat "$ready"))"
}
export WINEPREFIX=$prefix
scene main-window "$work/small" "$work/home-dialog"
scene dialog "$work/small" "$work/home-dialog" 1
scene message "$work/small" "$work/home-message" 1 1
scene run "$work/large" "$work/home-run" 1 1
wineserver -k || true  # this prefix's own desktop and services
