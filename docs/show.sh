#!/usr/bin/env bash
# Opens the simulated host's main window on this desktop ($DISPLAY) for a person to try the two
# commands: message boxes wait for your answer, and a finished export opens in Notepad. It runs in a
# prefix of its own that draws with Wine's X11 driver inside a virtual desktop window (the build's
# prefix draws nothing: it is for the tests). Arguments go to qelhost before the command.
#   BUILD_DIR=... docs/show.sh [--market DIR] [--home DIR]      SHOW_DESKTOP=WxH (default 1024x768)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/env.sh"
: "${DISPLAY:?no desktop: set DISPLAY, or use docs/screenshot.sh under Xvfb}"
export WINEPREFIX=$build/wineprefix-show
"$root/scripts/wineprefix" "$WINEPREFIX" x11 "${SHOW_DESKTOP:-1024x768}"
drive_d=${QEL_DRIVE_D:-$build/drive_d}
mkdir -p "$drive_d/tarvene"  # command 2 writes d:\tarvene\ybdbase.dat; the plug-in makes no folder there
winpath() { case "$1" in [A-Za-z]:*) printf '%s' "$1" ;; *) local p; p=$(realpath -m -- "$1"); printf 'Z:%s' "${p//\//\\}" ;; esac; }
args=()
while [ $# -gt 0 ]; do
    case "$1" in
        --market) args+=("$1" "$(winpath "$2")"); shift 2 ;;
        --home) args+=("$1" "$(winpath "$2")\\"); shift 2 ;;
        *) args+=("$1"); shift ;;
    esac
done
echo "show: drive D: is $drive_d (command 2 writes tarvene/ybdbase.dat there); close the main window to end" >&2
exec env LANG=zh_CN.UTF-8 LC_ALL=zh_CN.UTF-8 wine "$build/win32/qelhost.exe" "${args[@]}" show
