#!/usr/bin/env bash
# Takes docs/dialog.png: the host's main window and the export dialog under Xvfb, drawn by Wine's
# X11 driver in a copy of the build's prefix (the prefix itself keeps the null driver for tests).
#   BUILD_DIR=... docs/screenshot.sh [OUT.png]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
. "$root/scripts/env.sh"
out=${1:-$here/dialog.png}
x11=$build/wineprefix-x11
if [ ! -f "$x11/.qel-x11" ]; then
    rm -rf "$x11"
    cp -a "$WINEPREFIX" "$x11"
    WINEPREFIX=$x11 wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d x11 /f >/dev/null 2>&1
    # A virtual desktop: Wine draws the title bars itself, with no window manager under Xvfb.
    WINEPREFIX=$x11 wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f >/dev/null 2>&1
    WINEPREFIX=$x11 wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 1024x720 /f >/dev/null 2>&1
    WINEPREFIX=$x11 wineserver -w
    touch "$x11/.qel-x11"
fi

work=$build/tmp/screenshot
rm -rf "$work"
mkdir -p "$work/out" "$work/home/Quarvel/DataOutPut"
PYTHONPATH=$root/tests/e2e BUILD_DIR=$build python3 - "$work/market" <<'PY'
import sys, qeltest
m = qeltest.Market(sys.argv[1])
m.goods("SHHQ600000", "浦发银行").goods("SZHQ000001", "平安银行")
m.board("内地股市\\沪深A股", ["SHHQ600000", "SZHQ000001"])
m.group("沪深市场", ["SHHQ", "SZHQ"]).group("全部市场", ["SHHQ", "SZHQ"])
m.day("SHHQ600000", [(20240102, 1.0, 2.0, 0.5, 1.5, 100, 1000.0)])
m.write()
PY
winout="Z:${work//\//\\}\\out"
printf '[DEFAULTBOARD]\r\nBeginDate=2024/01/02\r\nEndDate=2024/06/28\r\nDefaultBoards=内地股市\\沪深A股,\r\nDefaultArgs=CLOSE,MA(5),MACD(12,26,9),\r\nDefaultFilePath=%s\r\n' "$winout" |
    iconv -f UTF-8 -t GBK > "$work/home/Quarvel/DataOutPut/OutPutCfg.ini"

winpath() { printf 'Z:%s' "${1//\//\\}"; }
export WINEPREFIX=$x11
xvfb-run -a -s "-screen 0 1024x720x24" bash -c '
    QELHOST_SHOW_COMMAND=1 wine "$0" --market "$1" --home "$2\\" show >"$4/show.log" 2>&1 </dev/null &
    for i in $(seq 1 120); do
        sleep 0.5
        xwininfo -root -tree 2>/dev/null | grep -q "Wine desktop\|\"qelhost\"" && break
    done
    sleep 4
    import -window root "$3"
    wineserver -k || true
    wait || true
' "$build/win32/qelhost.exe" "$(winpath "$work/market")" "$(winpath "$work/home")" "$out" "$work"
echo "$out"
